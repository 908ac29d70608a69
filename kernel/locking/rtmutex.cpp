// Priority-inheritance mutexes. Lock order: a lock's wait_lock (always
// with interrupts disabled, since pi_lock is also taken from scheduler
// paths with interrupts off), then a task's pi_lock. The chain walk holds
// at most one of each and only try-locks a wait_lock while it holds a
// pi_lock. Tasks on a chain are pinned by references across the gaps.
#include <arch/paravirt.h>
#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/hrtimer.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/rtmutex.h>
#include <orvek/sched.h>
#include <orvek/trace/lock.h>

#define MAX_RT_PRIO 100
#define DEFAULT_PRIO 120

enum rtmutex_chainwalk {
	RT_MUTEX_MIN_CHAINWALK,
	RT_MUTEX_FULL_CHAINWALK,
};

extern "C" {
int max_lock_depth = 1024;
}

static inline bool rt_or_dl_prio(int prio)
{
	return prio < MAX_RT_PRIO;
}

static inline bool dl_prio(int prio)
{
	return prio < 0;
}

// Every non-real-time task waits at one priority, so they queue in FIFO
// order among themselves.
static inline int __waiter_prio(struct task_struct *task)
{
	return rt_or_dl_prio(task->prio) ? task->prio : DEFAULT_PRIO;
}

static inline struct rt_waiter_node task_to_waiter_node(struct task_struct *p)
{
	struct rt_waiter_node n = {};
	n.prio = __waiter_prio(p);
	n.deadline = p->dl.deadline;
	return n;
}

static inline void waiter_update_prio(struct rt_mutex_waiter *waiter, struct task_struct *task)
{
	waiter->tree.prio = __waiter_prio(task);
	waiter->tree.deadline = task->dl.deadline;
}

static inline void waiter_clone_prio(struct rt_mutex_waiter *waiter)
{
	waiter->pi_tree.prio = waiter->tree.prio;
	waiter->pi_tree.deadline = waiter->tree.deadline;
}

static inline bool rt_waiter_node_less(const struct rt_waiter_node *left, const struct rt_waiter_node *right)
{
	if (left->prio < right->prio)
		return true;
	if (dl_prio(left->prio) && left->prio == right->prio)
		return (s64)(left->deadline - right->deadline) < 0;
	return false;
}

static inline bool rt_waiter_node_equal(const struct rt_waiter_node *left, const struct rt_waiter_node *right)
{
	if (left->prio != right->prio)
		return false;
	if (dl_prio(left->prio))
		return left->deadline == right->deadline;
	return true;
}

// ---- the owner word ----

static inline struct task_struct *rt_mutex_owner(struct rt_mutex_base *lock)
{
	return (struct task_struct *)((unsigned long)READ_ONCE(lock->owner) & ~RT_MUTEX_HAS_WAITERS);
}

static inline bool rt_mutex_has_waiters(struct rt_mutex_base *lock) __no_thread_safety_analysis
{
	return lock->waiters.rb_root.rb_node != nullptr;
}

static inline bool rt_mutex_cmpxchg(struct rt_mutex_base *lock, struct task_struct *old, struct task_struct *n)
{
	return __atomic_compare_exchange_n(&lock->owner, &old, n, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

static inline void rt_mutex_set_owner(struct rt_mutex_base *lock, struct task_struct *owner)
{
	unsigned long val = (unsigned long)owner;
	if (rt_mutex_has_waiters(lock))
		val |= RT_MUTEX_HAS_WAITERS;
	(void)__atomic_exchange_n(&lock->owner, (struct task_struct *)val, __ATOMIC_ACQUIRE);
}

// Forces every concurrent fast path into the slow path.
static inline void mark_rt_mutex_waiters(struct rt_mutex_base *lock)
{
	struct task_struct *owner = READ_ONCE(lock->owner);
	while (!rt_mutex_cmpxchg(lock, owner, (struct task_struct *)((unsigned long)owner | RT_MUTEX_HAS_WAITERS)))
		owner = READ_ONCE(lock->owner);
}

static inline void clear_rt_mutex_waiters(struct rt_mutex_base *lock)
{
	WRITE_ONCE(lock->owner, (struct task_struct *)((unsigned long)lock->owner & ~RT_MUTEX_HAS_WAITERS));
}

static inline void fixup_rt_mutex_waiters(struct rt_mutex_base *lock)
{
	unsigned long owner = (unsigned long)READ_ONCE(lock->owner);
	if (rt_mutex_has_waiters(lock) || !(owner & RT_MUTEX_HAS_WAITERS))
		return;
	(void)__atomic_exchange_n(&lock->owner, (struct task_struct *)(owner & ~RT_MUTEX_HAS_WAITERS), __ATOMIC_ACQUIRE);
}

// ---- the waiter trees ----

static void rt_mutex_enqueue(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter) __no_thread_safety_analysis
{
	struct rb_node **link = &lock->waiters.rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		struct rt_mutex_waiter *entry = rb_entry(parent, struct rt_mutex_waiter, tree.entry);
		if (rt_waiter_node_less(&waiter->tree, &entry->tree)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&waiter->tree.entry, parent, link);
	rb_insert_color_cached(&waiter->tree.entry, &lock->waiters, leftmost);
}

static void rt_mutex_dequeue(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter) __no_thread_safety_analysis
{
	if (RB_EMPTY_NODE(&waiter->tree.entry))
		return;
	rb_erase_cached(&waiter->tree.entry, &lock->waiters);
	RB_CLEAR_NODE(&waiter->tree.entry);
}

static void rt_mutex_enqueue_pi(struct task_struct *task, struct rt_mutex_waiter *waiter) __no_thread_safety_analysis
{
	struct rb_node **link = &task->pi_waiters.rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		struct rt_mutex_waiter *entry = rb_entry(parent, struct rt_mutex_waiter, pi_tree.entry);
		if (rt_waiter_node_less(&waiter->pi_tree, &entry->pi_tree)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&waiter->pi_tree.entry, parent, link);
	rb_insert_color_cached(&waiter->pi_tree.entry, &task->pi_waiters, leftmost);
}

static void rt_mutex_dequeue_pi(struct task_struct *task, struct rt_mutex_waiter *waiter) __no_thread_safety_analysis
{
	if (RB_EMPTY_NODE(&waiter->pi_tree.entry))
		return;
	rb_erase_cached(&waiter->pi_tree.entry, &task->pi_waiters);
	RB_CLEAR_NODE(&waiter->pi_tree.entry);
}

static inline struct rt_mutex_waiter *rt_mutex_top_waiter(struct rt_mutex_base *lock) __no_thread_safety_analysis
{
	struct rb_node *leftmost = rb_first_cached(&lock->waiters);
	return leftmost ? rb_entry(leftmost, struct rt_mutex_waiter, tree.entry) : nullptr;
}

static inline bool task_has_pi_waiters(struct task_struct *p) __no_thread_safety_analysis
{
	return p->pi_waiters.rb_root.rb_node != nullptr;
}

static inline struct rt_mutex_waiter *task_top_pi_waiter(struct task_struct *p) __no_thread_safety_analysis
{
	return rb_entry(rb_first_cached(&p->pi_waiters), struct rt_mutex_waiter, pi_tree.entry);
}

static inline struct rt_mutex_base *task_blocked_on_lock(struct task_struct *p) __no_thread_safety_analysis
{
	return p->pi_blocked_on ? p->pi_blocked_on->lock : nullptr;
}

// Boosts p to its top pi waiter's priority, or back to its own.
static void rt_mutex_adjust_prio(struct task_struct *p)
{
	struct task_struct *pi_task = task_has_pi_waiters(p) ? task_top_pi_waiter(p)->task : nullptr;
	rt_mutex_setprio(p, pi_task);
}

extern "C" void rt_mutex_init_waiter(struct rt_mutex_waiter *waiter)
{
	*waiter = {};
	RB_CLEAR_NODE(&waiter->tree.entry);
	RB_CLEAR_NODE(&waiter->pi_tree.entry);
	waiter->wake_state = TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE;
}

// ---- taking the lock ----

// Holding wait_lock. waiter is null for a trylock.
static bool try_to_take_rt_mutex(struct rt_mutex_base *lock, struct task_struct *task, struct rt_mutex_waiter *waiter)
	__no_thread_safety_analysis
{
	mark_rt_mutex_waiters(lock);
	if (rt_mutex_owner(lock))
		return false;

	if (waiter) {
		struct rt_mutex_waiter *top_waiter = rt_mutex_top_waiter(lock);
		// Only the top waiter, or one that sorts strictly ahead of it.
		if (waiter != top_waiter && !rt_waiter_node_less(&waiter->tree, &top_waiter->tree))
			return false;
		rt_mutex_dequeue(lock, waiter);
	} else if (rt_mutex_has_waiters(lock)) {
		struct rt_waiter_node me = task_to_waiter_node(task);
		if (!rt_waiter_node_less(&me, &rt_mutex_top_waiter(lock)->tree))
			return false;
	} else {
		goto takeit;
	}

	raw_spin_lock(&task->pi_lock);
	task->pi_blocked_on = nullptr;
	if (rt_mutex_has_waiters(lock))
		rt_mutex_enqueue_pi(task, rt_mutex_top_waiter(lock));
	raw_spin_unlock(&task->pi_lock);
takeit:
	rt_mutex_set_owner(lock, task);
	return true;
}

// Walks the chain of owners blocked on locks from task (referenced by the
// caller), requeueing each blocked task's waiter at its new priority and
// adjusting each owner's boost. Called without any lock held.
static int rt_mutex_adjust_prio_chain(struct task_struct *task, enum rtmutex_chainwalk chwalk,
				      struct rt_mutex_base *orig_lock, struct rt_mutex_base *next_lock,
				      struct rt_mutex_waiter *orig_waiter, struct task_struct *top_task)
	__no_thread_safety_analysis // hand-over-hand locking along the chain
{
	struct rt_mutex_waiter *waiter, *top_waiter = orig_waiter;
	struct rt_mutex_waiter *prerequeue_top_waiter;
	struct rt_mutex_base *lock;
	bool detect_deadlock = chwalk == RT_MUTEX_FULL_CHAINWALK;
	bool requeue = true;
	int ret = 0, depth = 0;

again:
	if (++depth > max_lock_depth) {
		static int prev_max;
		if (prev_max != max_lock_depth) {
			prev_max = max_lock_depth;
			printk(KERN_WARNING "Maximum lock depth %d reached task: %s (%d)\n", max_lock_depth,
			       top_task->comm, task_pid_nr(top_task));
		}
		put_task_struct(task);
		return -EDEADLK;
	}
retry:
	raw_spin_lock_irq(&task->pi_lock);
	waiter = task->pi_blocked_on;
	if (!waiter)
		goto out_unlock_pi;
	if (orig_waiter && !rt_mutex_owner(orig_lock))
		goto out_unlock_pi;
	if (next_lock != waiter->lock)
		goto out_unlock_pi;
	if (top_waiter) {
		if (!task_has_pi_waiters(task))
			goto out_unlock_pi;
		if (top_waiter != task_top_pi_waiter(task)) {
			if (!detect_deadlock)
				goto out_unlock_pi;
			requeue = false;
		}
	}
	{
		struct rt_waiter_node now = task_to_waiter_node(task);
		if (rt_waiter_node_equal(&waiter->tree, &now)) {
			if (!detect_deadlock)
				goto out_unlock_pi;
			requeue = false;
		}
	}

	lock = waiter->lock;
	if (!raw_spin_trylock(&lock->wait_lock)) {
		raw_spin_unlock_irq(&task->pi_lock);
		cpu_relax();
		goto retry;
	}
	if (lock == orig_lock || rt_mutex_owner(lock) == top_task) {
		ret = -EDEADLK;
		raw_spin_unlock(&lock->wait_lock);
		goto out_unlock_pi;
	}

	if (!requeue) {
		raw_spin_unlock(&task->pi_lock);
		put_task_struct(task);
		if (!rt_mutex_owner(lock)) {
			raw_spin_unlock_irq(&lock->wait_lock);
			return 0;
		}
		task = rt_mutex_owner(lock);
		get_task_struct(task);
		raw_spin_lock(&task->pi_lock);
		next_lock = task_blocked_on_lock(task);
		top_waiter = rt_mutex_top_waiter(lock);
		raw_spin_unlock(&task->pi_lock);
		raw_spin_unlock_irq(&lock->wait_lock);
		if (!next_lock)
			goto out_put_task;
		goto again;
	}

	prerequeue_top_waiter = rt_mutex_top_waiter(lock);
	rt_mutex_dequeue(lock, waiter);
	waiter_update_prio(waiter, task);
	rt_mutex_enqueue(lock, waiter);
	raw_spin_unlock(&task->pi_lock);
	put_task_struct(task);

	if (!rt_mutex_owner(lock)) {
		top_waiter = rt_mutex_top_waiter(lock);
		if (prerequeue_top_waiter != top_waiter)
			wake_up_state(top_waiter->task, top_waiter->wake_state);
		raw_spin_unlock_irq(&lock->wait_lock);
		return 0;
	}

	task = rt_mutex_owner(lock);
	get_task_struct(task);
	raw_spin_lock(&task->pi_lock);
	if (waiter == rt_mutex_top_waiter(lock)) {
		rt_mutex_dequeue_pi(task, prerequeue_top_waiter);
		waiter_clone_prio(waiter);
		rt_mutex_enqueue_pi(task, waiter);
		rt_mutex_adjust_prio(task);
	} else if (prerequeue_top_waiter == waiter) {
		rt_mutex_dequeue_pi(task, waiter);
		waiter = rt_mutex_top_waiter(lock);
		waiter_clone_prio(waiter);
		rt_mutex_enqueue_pi(task, waiter);
		rt_mutex_adjust_prio(task);
	}
	next_lock = task_blocked_on_lock(task);
	top_waiter = rt_mutex_top_waiter(lock);
	raw_spin_unlock(&task->pi_lock);
	raw_spin_unlock_irq(&lock->wait_lock);

	if (!next_lock)
		goto out_put_task;
	if (!detect_deadlock && waiter != top_waiter)
		goto out_put_task;
	goto again;

out_unlock_pi:
	raw_spin_unlock_irq(&task->pi_lock);
out_put_task:
	put_task_struct(task);
	return ret;
}

// Holding wait_lock; drops it around a chain walk.
static int task_blocks_on_rt_mutex(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter,
				   struct task_struct *task, enum rtmutex_chainwalk chwalk) __no_thread_safety_analysis
{
	struct task_struct *owner = rt_mutex_owner(lock);
	struct rt_mutex_waiter *top_waiter = waiter;
	struct rt_mutex_base *next_lock;
	bool chain_walk = false;
	int res;

	if (owner == task)
		return -EDEADLK;

	raw_spin_lock(&task->pi_lock);
	waiter->task = task;
	waiter->lock = lock;
	waiter_update_prio(waiter, task);
	waiter_clone_prio(waiter);
	if (rt_mutex_has_waiters(lock))
		top_waiter = rt_mutex_top_waiter(lock);
	rt_mutex_enqueue(lock, waiter);
	task->pi_blocked_on = waiter;
	raw_spin_unlock(&task->pi_lock);

	if (!owner)
		return 0;

	raw_spin_lock(&owner->pi_lock);
	if (waiter == rt_mutex_top_waiter(lock)) {
		rt_mutex_dequeue_pi(owner, top_waiter);
		rt_mutex_enqueue_pi(owner, waiter);
		rt_mutex_adjust_prio(owner);
		if (owner->pi_blocked_on)
			chain_walk = true;
	} else if (chwalk == RT_MUTEX_FULL_CHAINWALK) {
		chain_walk = true;
	}
	next_lock = task_blocked_on_lock(owner);
	raw_spin_unlock(&owner->pi_lock);

	if (!chain_walk || !next_lock)
		return 0;

	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	res = rt_mutex_adjust_prio_chain(owner, chwalk, lock, next_lock, waiter, task);
	raw_spin_lock_irq(&lock->wait_lock);
	return res;
}

// Holding wait_lock: the waiter leaves without the lock.
static void remove_waiter(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter) __no_thread_safety_analysis
{
	bool is_top_waiter = waiter == rt_mutex_top_waiter(lock);
	struct task_struct *owner = rt_mutex_owner(lock);
	struct task_struct *me = waiter->task;
	struct rt_mutex_base *next_lock;

	raw_spin_lock(&me->pi_lock);
	rt_mutex_dequeue(lock, waiter);
	me->pi_blocked_on = nullptr;
	raw_spin_unlock(&me->pi_lock);

	if (!owner || !is_top_waiter)
		return;

	raw_spin_lock(&owner->pi_lock);
	rt_mutex_dequeue_pi(owner, waiter);
	if (rt_mutex_has_waiters(lock))
		rt_mutex_enqueue_pi(owner, rt_mutex_top_waiter(lock));
	rt_mutex_adjust_prio(owner);
	next_lock = task_blocked_on_lock(owner);
	raw_spin_unlock(&owner->pi_lock);

	if (!next_lock)
		return;
	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	rt_mutex_adjust_prio_chain(owner, RT_MUTEX_MIN_CHAINWALK, lock, next_lock, nullptr, me);
	raw_spin_lock_irq(&lock->wait_lock);
}

static inline bool owner_on_cpu(struct task_struct *owner)
{
	return task_on_cpu(owner) && !pv_vcpu_is_preempted(task_cpu(owner));
}

static bool rtmutex_spin_on_owner(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter,
				  struct task_struct *owner)
{
	bool res = true;

	rcu_read_lock();
	for (;;) {
		if (owner != rt_mutex_owner(lock))
			break;
		if (!owner_on_cpu(owner) || need_resched() || rt_mutex_top_waiter(lock) != waiter) {
			res = false;
			break;
		}
		cpu_relax();
	}
	rcu_read_unlock();
	return res;
}

static int rt_mutex_slowlock_block(struct rt_mutex_base *lock, long state, struct hrtimer_sleeper *timeout,
				   struct rt_mutex_waiter *waiter)
	__no_thread_safety_analysis // drops and retakes wait_lock around each sleep
{
	int ret = 0;

	for (;;) {
		struct task_struct *owner;

		if (try_to_take_rt_mutex(lock, current, waiter))
			break;
		if (timeout && !READ_ONCE(timeout->task)) {
			ret = -ETIMEDOUT;
			break;
		}
		if (signal_pending_state(state, current)) {
			ret = -EINTR;
			break;
		}
		owner = waiter == rt_mutex_top_waiter(lock) ? rt_mutex_owner(lock) : nullptr;
		raw_spin_unlock_irq(&lock->wait_lock);
		if (!owner || !rtmutex_spin_on_owner(lock, waiter, owner))
			schedule();
		raw_spin_lock_irq(&lock->wait_lock);
		set_current_state(state);
	}
	__set_current_state(TASK_RUNNING);
	return ret;
}

// Only a minimal chain walk can find a deadlock here: the chain came back
// to a lock this task holds. The task can never get the lock; park it.
static void rt_mutex_handle_deadlock(int res, enum rtmutex_chainwalk chwalk, struct rt_mutex_base *lock)
	__no_thread_safety_analysis
{
	if (res != -EDEADLK || chwalk == RT_MUTEX_FULL_CHAINWALK)
		return;
	raw_spin_unlock_irq(&lock->wait_lock);
	WARN(1, "rtmutex deadlock detected\n");
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	}
}

static int __rt_mutex_slowlock(struct rt_mutex_base *lock, long state, enum rtmutex_chainwalk chwalk,
			       struct rt_mutex_waiter *waiter) __no_thread_safety_analysis
{
	int ret;

	if (try_to_take_rt_mutex(lock, current, nullptr))
		return 0;
	set_current_state(state);
	trace_contention_begin(lock, LCB_F_RT);
	ret = task_blocks_on_rt_mutex(lock, waiter, current, chwalk);
	if (likely(!ret))
		ret = rt_mutex_slowlock_block(lock, state, nullptr, waiter);
	if (unlikely(ret)) {
		__set_current_state(TASK_RUNNING);
		remove_waiter(lock, waiter);
		rt_mutex_handle_deadlock(ret, chwalk, lock);
	}
	fixup_rt_mutex_waiters(lock);
	trace_contention_end(lock, ret);
	return ret;
}

static int rt_mutex_slowlock(struct rt_mutex_base *lock, long state) __no_thread_safety_analysis
{
	struct rt_mutex_waiter waiter;
	unsigned long flags;
	int ret;

	rt_mutex_init_waiter(&waiter);
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	ret = __rt_mutex_slowlock(lock, state, RT_MUTEX_MIN_CHAINWALK, &waiter);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

static int __rt_mutex_lock(struct rt_mutex_base *lock, long state)
{
	might_resched();
	if (likely(rt_mutex_cmpxchg(lock, nullptr, current)))
		return 0;
	return rt_mutex_slowlock(lock, state);
}

// ---- releasing ----

// With no waiters: drop wait_lock, then release unless a locker raced in.
static bool unlock_rt_mutex_safe(struct rt_mutex_base *lock, unsigned long flags) __no_thread_safety_analysis
{
	struct task_struct *owner = rt_mutex_owner(lock);
	clear_rt_mutex_waiters(lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return __atomic_compare_exchange_n(&lock->owner, &owner, (struct task_struct *)nullptr, false,
					   __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

// Deboosts before the wake-up, with preemption disabled until the wake-up
// is issued.
static void mark_wakeup_next_waiter(struct wake_q_head *wqh, struct rt_mutex_base *lock) __no_thread_safety_analysis
{
	struct rt_mutex_waiter *waiter;

	raw_spin_lock(&current->pi_lock);
	waiter = rt_mutex_top_waiter(lock);
	rt_mutex_dequeue_pi(current, waiter);
	rt_mutex_adjust_prio(current);
	WRITE_ONCE(lock->owner, (struct task_struct *)RT_MUTEX_HAS_WAITERS);
	preempt_disable();
	wake_q_add(wqh, waiter->task);
	raw_spin_unlock(&current->pi_lock);
}

static void rt_mutex_slowunlock(struct rt_mutex_base *lock) __no_thread_safety_analysis
{
	DEFINE_WAKE_Q(wqh);
	unsigned long flags;

	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	while (!rt_mutex_has_waiters(lock)) {
		if (unlock_rt_mutex_safe(lock, flags))
			return;
		raw_spin_lock_irqsave(&lock->wait_lock, flags);
	}
	mark_wakeup_next_waiter(&wqh, lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	wake_up_q(&wqh);
	preempt_enable();
}

extern "C" {

void rt_mutex_base_init(struct rt_mutex_base *rtb) __no_thread_safety_analysis
{
	raw_spin_lock_init(&rtb->wait_lock);
	rtb->waiters = RB_ROOT_CACHED;
	rtb->owner = nullptr;
}

void __rt_mutex_init(struct rt_mutex *lock, const char *name, struct lock_class_key *key)
{
	(void)name;
	(void)key;
	rt_mutex_base_init(&lock->rtmutex);
}

void rt_mutex_lock(struct rt_mutex *lock) __no_thread_safety_analysis
{
	__rt_mutex_lock(&lock->rtmutex, TASK_UNINTERRUPTIBLE);
}

int rt_mutex_lock_interruptible(struct rt_mutex *lock) __no_thread_safety_analysis
{
	return __rt_mutex_lock(&lock->rtmutex, TASK_INTERRUPTIBLE);
}

int rt_mutex_lock_killable(struct rt_mutex *lock) __no_thread_safety_analysis
{
	return __rt_mutex_lock(&lock->rtmutex, TASK_KILLABLE);
}

int rt_mutex_trylock(struct rt_mutex *lock) __no_thread_safety_analysis
{
	struct rt_mutex_base *rtb = &lock->rtmutex;
	unsigned long flags;
	int ret;

	if (likely(rt_mutex_cmpxchg(rtb, nullptr, current)))
		return 1;
	if (rt_mutex_owner(rtb))
		return 0;
	raw_spin_lock_irqsave(&rtb->wait_lock, flags);
	ret = try_to_take_rt_mutex(rtb, current, nullptr);
	fixup_rt_mutex_waiters(rtb);
	raw_spin_unlock_irqrestore(&rtb->wait_lock, flags);
	return ret;
}

void rt_mutex_unlock(struct rt_mutex *lock) __no_thread_safety_analysis
{
	struct task_struct *curr = current;
	if (likely(__atomic_compare_exchange_n(&lock->rtmutex.owner, &curr, (struct task_struct *)nullptr, false,
					       __ATOMIC_RELEASE, __ATOMIC_RELAXED)))
		return;
	rt_mutex_slowunlock(&lock->rtmutex);
}

void rt_mutex_adjust_pi(struct task_struct *task) __no_thread_safety_analysis
{
	struct rt_mutex_waiter *waiter;
	struct rt_mutex_base *next_lock;
	unsigned long flags;

	raw_spin_lock_irqsave(&task->pi_lock, flags);
	waiter = task->pi_blocked_on;
	struct rt_waiter_node now = task_to_waiter_node(task);
	if (!waiter || rt_waiter_node_equal(&waiter->tree, &now)) {
		raw_spin_unlock_irqrestore(&task->pi_lock, flags);
		return;
	}
	next_lock = waiter->lock;
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);
	get_task_struct(task);
	rt_mutex_adjust_prio_chain(task, RT_MUTEX_MIN_CHAINWALK, nullptr, next_lock, nullptr, task);
}

// ---- the futex priority-inheritance protocol ----

int __rt_mutex_futex_trylock(struct rt_mutex_base *lock) __no_thread_safety_analysis
{
	return try_to_take_rt_mutex(lock, current, nullptr);
}

int rt_mutex_futex_trylock(struct rt_mutex_base *lock) __no_thread_safety_analysis
{
	unsigned long flags;
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	int ret = try_to_take_rt_mutex(lock, current, nullptr);
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

// Holding wait_lock. True when a waiter was marked and the caller must
// call rt_mutex_postunlock.
bool __rt_mutex_futex_unlock(struct rt_mutex_base *lock, struct wake_q_head *wqh) __no_thread_safety_analysis
{
	if (!rt_mutex_has_waiters(lock)) {
		lock->owner = nullptr;
		return false;
	}
	mark_wakeup_next_waiter(wqh, lock);
	return true;
}

void rt_mutex_futex_unlock(struct rt_mutex_base *lock) __no_thread_safety_analysis
{
	DEFINE_WAKE_Q(wqh);
	unsigned long flags;
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	bool postunlock = __rt_mutex_futex_unlock(lock, &wqh);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	if (postunlock)
		rt_mutex_postunlock(&wqh);
}

void rt_mutex_postunlock(struct wake_q_head *wqh)
{
	wake_up_q(wqh);
	preempt_enable();
}

void rt_mutex_init_proxy_locked(struct rt_mutex_base *lock, struct task_struct *proxy_owner)
{
	rt_mutex_base_init(lock);
	(void)__atomic_exchange_n(&lock->owner, proxy_owner, __ATOMIC_ACQUIRE);
}

void rt_mutex_proxy_unlock(struct rt_mutex_base *lock) __no_thread_safety_analysis
{
	WRITE_ONCE(lock->owner, rt_mutex_has_waiters(lock) ? (struct task_struct *)RT_MUTEX_HAS_WAITERS : nullptr);
}

int __rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter, struct task_struct *task)
	__no_thread_safety_analysis
{
	if (try_to_take_rt_mutex(lock, task, nullptr))
		return 1;
	int ret = task_blocks_on_rt_mutex(lock, waiter, task, RT_MUTEX_FULL_CHAINWALK);
	// The lock lost its owner meanwhile: the caller retries.
	if (ret && !rt_mutex_owner(lock))
		ret = 0;
	return ret;
}

int rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter, struct task_struct *task)
	__no_thread_safety_analysis
{
	raw_spin_lock_irq(&lock->wait_lock);
	int ret = __rt_mutex_start_proxy_lock(lock, waiter, task);
	if (unlikely(ret < 0))
		remove_waiter(lock, waiter);
	raw_spin_unlock_irq(&lock->wait_lock);
	return ret;
}

int rt_mutex_wait_proxy_lock(struct rt_mutex_base *lock, struct hrtimer_sleeper *to, struct rt_mutex_waiter *waiter)
	__no_thread_safety_analysis
{
	raw_spin_lock_irq(&lock->wait_lock);
	set_current_state(TASK_INTERRUPTIBLE);
	int ret = rt_mutex_slowlock_block(lock, TASK_INTERRUPTIBLE, to, waiter);
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irq(&lock->wait_lock);
	return ret;
}

// After a failed wait: true when the waiter was removed (the lock is not
// held); false when the lock was handed to it meanwhile.
bool rt_mutex_cleanup_proxy_lock(struct rt_mutex_base *lock, struct rt_mutex_waiter *waiter)
	__no_thread_safety_analysis
{
	bool cleanup = false;

	raw_spin_lock_irq(&lock->wait_lock);
	// Also re-sets the has-waiters bit after a futex unlock left no owner.
	try_to_take_rt_mutex(lock, current, waiter);
	if (rt_mutex_owner(lock) != current) {
		remove_waiter(lock, waiter);
		cleanup = true;
	}
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irq(&lock->wait_lock);
	return cleanup;
}

} // extern "C"
