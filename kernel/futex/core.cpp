// Futex keys, the global hash of waiter queues, queueing primitives,
// fault-free access to the user word, timeouts and the PI-state objects.
//
// Bucket locks are plain spinlocks taken in process context; the user word
// is only read or exchanged under them with page faults disabled, and any
// fault is resolved after every lock has been dropped.
#include <arch/thread_info.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/highmem.h>
#include <orvek/init.h>
#include <orvek/memblock.h>
#include <orvek/mm_types.h>
#include <orvek/printk.h>
#include <orvek/rhashtable.h>
#include <orvek/sched/task.h>
#include <orvek/slab.h>
#include <orvek/task_state.h>

#include "futex.h"

// Written once by futex_init; read without locks afterwards.
static struct {
	struct futex_hash_bucket *queues;
	unsigned long hashsize;
} __futex_data;

extern "C" {

unsigned long futex_hashsize(void)
{
	return __futex_data.hashsize;
}

struct futex_hash_bucket *futex_hash(union futex_key *key)
{
	u32 hash = jhash2((const u32 *)key, offsetof(typeof(key->both), offset) / 4, key->both.offset);
	return &__futex_data.queues[hash & (__futex_data.hashsize - 1)];
}

// Shared keys: the page behind the word names the futex. Only anonymous
// pages can be named so far; file pages need the page cache's inode
// sequence numbers and are refused with -EFAULT until it exists.
static int get_futex_key_shared(unsigned long address, union futex_key *key, enum futex_access rw)
{
	struct page *page;
	bool ro = false;
	int err;

	err = get_user_pages_fast(address, 1, FOLL_WRITE, &page);
	if (err == -EFAULT && rw == FUTEX_READ) {
		err = get_user_pages_fast(address, 1, 0, &page);
		ro = true;
	}
	if (err < 0)
		return err;
	if (err == 0)
		return -EFAULT;

	struct page *head = page;
	if (head->compound_head & 1)
		head = (struct page *)(head->compound_head - 1);
	unsigned long mapping = (unsigned long)READ_ONCE(head->mapping);
	// Bit 0 of mapping marks an anonymous page.
	if (mapping & 1) {
		put_page(page);
		if (ro)
			return -EFAULT;
		key->both.offset |= FUT_OFF_MMSHARED;
		key->private_.mm = current->mm;
		key->private_.address = address;
		return 0;
	}
	put_page(page);
	return -EFAULT;
}

int get_futex_key(u32 __user *uaddr, bool fshared, union futex_key *key, enum futex_access rw)
{
	unsigned long address = (unsigned long)uaddr;

	*key = FUTEX_KEY_INIT;
	key->both.offset = (unsigned int)(address % PAGE_SIZE);
	if (unlikely(address % sizeof(u32)))
		return -EINVAL;
	address -= key->both.offset;
	if (unlikely(!access_ok(uaddr, sizeof(u32))))
		return -EFAULT;
	if (!fshared) {
		key->private_.mm = current->mm;
		key->private_.address = address;
		return 0;
	}
	return get_futex_key_shared(address, key, rw);
}

// The waiter count goes up before the lock is taken, so a waker that
// reads it without the lock cannot miss this waiter.
struct futex_hash_bucket *futex_q_lock(struct futex_q *q) __no_thread_safety_analysis
{
	struct futex_hash_bucket *hb = futex_hash(&q->key);

	futex_hb_waiters_inc(hb);
	q->lock_ptr = &hb->lock;
	spin_lock(&hb->lock);
	return hb;
}

void futex_q_unlock(struct futex_hash_bucket *hb) __no_thread_safety_analysis
{
	spin_unlock(&hb->lock);
	futex_hb_waiters_dec(hb);
}

// Real-time waiters sort by priority; every other waiter shares priority
// 100 behind them, in arrival order.
void __futex_queue(struct futex_q *q, struct futex_hash_bucket *hb) __no_thread_safety_analysis
{
	int prio = min(current->normal_prio, 100);

	plist_node_init(&q->list, prio);
	plist_add(&q->list, &hb->chain);
	q->task = current;
}

void __futex_unqueue(struct futex_q *q) __no_thread_safety_analysis
{
	if (WARN_ON_ONCE(!q->lock_ptr || plist_node_empty(&q->list)))
		return;
	struct futex_hash_bucket *hb = container_of(q->lock_ptr, struct futex_hash_bucket, lock);
	plist_del(&q->list, &hb->chain);
	futex_hb_waiters_dec(hb);
}

int futex_unqueue(struct futex_q *q) __no_thread_safety_analysis
{
	spinlock_t *lock_ptr;
	int ret = 0;

retry:
	lock_ptr = READ_ONCE(q->lock_ptr);
	if (lock_ptr) {
		spin_lock(lock_ptr);
		// A requeue may have moved q to another bucket meanwhile.
		if (unlikely(lock_ptr != q->lock_ptr)) {
			spin_unlock(lock_ptr);
			goto retry;
		}
		__futex_unqueue(q);
		BUG_ON(q->pi_state);
		spin_unlock(lock_ptr);
		ret = 1;
	}
	return ret;
}

void futex_unqueue_pi(struct futex_q *q)
{
	BUG_ON(!q->pi_state);
	__futex_unqueue(q);
	put_pi_state(q->pi_state);
	q->pi_state = nullptr;
}

struct futex_q *futex_top_waiter(struct futex_hash_bucket *hb, union futex_key *key) __no_thread_safety_analysis
{
	struct futex_q *q;

	plist_for_each_entry(q, &hb->chain, list) {
		if (futex_match(&q->key, key))
			return q;
	}
	return nullptr;
}

int futex_get_value_locked(u32 *dest, u32 __user *from)
{
	u32 v = 0;

	pagefault_disable();
	int ret = get_user(v, from);
	pagefault_enable();
	*dest = v;
	return ret ? -EFAULT : 0;
}

int futex_cmpxchg_value_locked(u32 *curval, u32 __user *uaddr, u32 uval, u32 newval)
{
	pagefault_disable();
	int ret = futex_atomic_cmpxchg_inatomic(curval, uaddr, uval, newval);
	pagefault_enable();
	return ret;
}

// Faults the word's page in for writing with no futex lock held. The
// address-space fault service (fixup_user_fault) decides; without it the
// word stays unwritable and the caller gets -EFAULT.
int fault_in_user_writeable(u32 __user *uaddr)
{
	if (!access_ok(uaddr, sizeof(u32)))
		return -EFAULT;
	if (!fault_in_safe_writeable((const char __user *)uaddr, sizeof(u32)))
		return 0;
	return -EFAULT;
}

u64 futex_timer_slack(void)
{
	return current->timer_slack_ns;
}

bool futex_signal_pending(void)
{
	unsigned long flags = __atomic_load_n(&current->thread_info.flags, __ATOMIC_RELAXED);
	return flags & (_TIF_SIGNAL_PENDING | _TIF_SIGNAL_NOTIFY);
}

struct hrtimer_sleeper *futex_setup_timer(ktime_t *time, struct hrtimer_sleeper *timeout, int flags, u64 range_ns)
{
	if (!time)
		return nullptr;
	hrtimer_init_sleeper(timeout, (flags & FLAGS_CLOCKRT) ? CLOCK_REALTIME : CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_set_expires_range_ns(&timeout->timer, *time, range_ns);
	return timeout;
}

void futex_cancel_timer(struct hrtimer_sleeper *timeout)
{
	if (timeout)
		hrtimer_cancel(&timeout->timer);
}

// -EBUSY comes with a referenced owner that is running its exit cleanup:
// wait for the cleanup to end. -EAGAIN without a task is the ordinary
// retry of a changed word and needs no waiting; any other pairing is a
// caller's bug.
void wait_for_owner_exiting(int ret, struct task_struct *exiting)
{
	if (ret != -EBUSY) {
		WARN_ON_ONCE(exiting);
		return;
	}
	if (WARN_ON_ONCE(!exiting))
		return;
	mutex_lock(&exiting->futex_exit_mutex);
	mutex_unlock(&exiting->futex_exit_mutex);
	put_task_struct(exiting);
}

// ---- PI state objects ----

int refill_pi_state_cache(void)
{
	if (likely(current->pi_state_cache))
		return 0;
	struct futex_pi_state *ps = (struct futex_pi_state *)kzalloc(sizeof(*ps), GFP_KERNEL);
	if (!ps)
		return -ENOMEM;
	INIT_LIST_HEAD(&ps->list);
	refcount_set(&ps->refcount, 1);
	ps->key = FUTEX_KEY_INIT;
	current->pi_state_cache = ps;
	return 0;
}

static struct futex_pi_state *alloc_pi_state(void)
{
	struct futex_pi_state *ps = current->pi_state_cache;

	WARN_ON(!ps);
	current->pi_state_cache = nullptr;
	return ps;
}

void get_pi_state(struct futex_pi_state *pi_state)
{
	WARN_ON_ONCE(!refcount_inc_not_zero(&pi_state->refcount));
}

void pi_state_update_owner(struct futex_pi_state *pi_state, struct task_struct *new_owner)
	__no_thread_safety_analysis
{
	struct task_struct *old_owner = pi_state->owner;

	if (old_owner) {
		raw_spin_lock(&old_owner->pi_lock);
		WARN_ON(list_empty(&pi_state->list));
		list_del_init(&pi_state->list);
		raw_spin_unlock(&old_owner->pi_lock);
	}
	if (new_owner) {
		raw_spin_lock(&new_owner->pi_lock);
		WARN_ON(!list_empty(&pi_state->list));
		list_add(&pi_state->list, &new_owner->pi_state_list);
		pi_state->owner = new_owner;
		raw_spin_unlock(&new_owner->pi_lock);
	}
}

void put_pi_state(struct futex_pi_state *pi_state) __no_thread_safety_analysis
{
	if (!pi_state)
		return;
	if (!refcount_dec_and_test(&pi_state->refcount))
		return;
	if (pi_state->owner) {
		unsigned long flags;
		raw_spin_lock_irqsave(&pi_state->pi_mutex.wait_lock, flags);
		pi_state_update_owner(pi_state, nullptr);
		rt_mutex_proxy_unlock(&pi_state->pi_mutex);
		raw_spin_unlock_irqrestore(&pi_state->pi_mutex.wait_lock, flags);
	}
	if (current->pi_state_cache) {
		kfree(pi_state);
	} else {
		pi_state->owner = nullptr;
		refcount_set(&pi_state->refcount, 1);
		current->pi_state_cache = pi_state;
	}
}

// A new PI state for a contended futex whose owner is owner: its mutex is
// locked by proxy for the owner. Bucket lock and owner->pi_lock held.
static void __attach_to_pi_owner(struct task_struct *owner, union futex_key *key, struct futex_pi_state **ps)
{
	struct futex_pi_state *pi_state = alloc_pi_state();

	rt_mutex_init_proxy_locked(&pi_state->pi_mutex, owner);
	pi_state->key = *key;
	WARN_ON(!list_empty(&pi_state->list));
	list_add(&pi_state->list, &owner->pi_state_list);
	pi_state->owner = owner;
	*ps = pi_state;
}

static pid_t futex_vpid(struct task_struct *p)
{
	return __task_pid_nr_ns(p, PIDTYPE_PID, nullptr);
}

// Attach to the state a queued waiter already holds. Bucket lock held.
static int attach_to_pi_state(u32 __user *uaddr, u32 uval, struct futex_pi_state *pi_state,
			      struct futex_pi_state **ps) __no_thread_safety_analysis
{
	pid_t pid = (pid_t)(uval & FUTEX_TID_MASK);
	u32 uval2;
	int ret;

	if (unlikely(!pi_state))
		return -EINVAL;
	raw_spin_lock_irq(&pi_state->pi_mutex.wait_lock);
	if (futex_get_value_locked(&uval2, uaddr)) {
		ret = -EFAULT;
		goto out;
	}
	if (uval != uval2) {
		ret = -EAGAIN;
		goto out;
	}
	if (uval & FUTEX_OWNER_DIED) {
		if (!pi_state->owner) {
			// The owner died and left the state: only a word the
			// next owner has not claimed yet is consistent.
			if (pid) {
				ret = -EINVAL;
				goto out;
			}
			goto accept;
		}
		if (!pid)
			goto accept;
	} else if (!pi_state->owner) {
		ret = -EINVAL;
		goto out;
	}
	if (pid != futex_vpid(pi_state->owner)) {
		ret = -EINVAL;
		goto out;
	}
accept:
	get_pi_state(pi_state);
	raw_spin_unlock_irq(&pi_state->pi_mutex.wait_lock);
	*ps = pi_state;
	return 0;
out:
	raw_spin_unlock_irq(&pi_state->pi_mutex.wait_lock);
	return ret;
}

// The owner named by the word is gone or going.
static int handle_exit_race(u32 __user *uaddr, u32 uval, struct task_struct *tsk)
{
	u32 uval2;

	if (tsk && tsk->futex_state != FUTEX_STATE_DEAD)
		return -EBUSY;
	if (futex_get_value_locked(&uval2, uaddr))
		return -EFAULT;
	if (uval2 != uval)
		return -EAGAIN;
	return -ESRCH;
}

static int attach_to_pi_owner(u32 __user *uaddr, u32 uval, union futex_key *key, struct futex_pi_state **ps,
			      struct task_struct **exiting) __no_thread_safety_analysis
{
	pid_t pid = (pid_t)(uval & FUTEX_TID_MASK);
	struct task_struct *p;

	if (!pid)
		return -EAGAIN;
	p = find_get_task_by_vpid(pid);
	if (!p)
		return handle_exit_race(uaddr, uval, nullptr);
	if (unlikely(p->flags & PF_KTHREAD)) {
		put_task_struct(p);
		return -EPERM;
	}
	raw_spin_lock_irq(&p->pi_lock);
	if (unlikely(p->futex_state != FUTEX_STATE_OK)) {
		int ret = handle_exit_race(uaddr, uval, p);
		raw_spin_unlock_irq(&p->pi_lock);
		if (ret == -EBUSY)
			*exiting = p;
		else
			put_task_struct(p);
		return ret;
	}
	__attach_to_pi_owner(p, key, ps);
	raw_spin_unlock_irq(&p->pi_lock);
	put_task_struct(p);
	return 0;
}

static int lock_pi_update_atomic(u32 __user *uaddr, u32 uval, u32 newval)
{
	u32 curval;

	if (unlikely(futex_cmpxchg_value_locked(&curval, uaddr, uval, newval)))
		return -EFAULT;
	return curval != uval ? -EAGAIN : 0;
}

int futex_lock_pi_atomic(u32 __user *uaddr, struct futex_hash_bucket *hb, union futex_key *key,
			 struct futex_pi_state **ps, struct task_struct *task, struct task_struct **exiting,
			 int set_waiters) __no_thread_safety_analysis
{
	u32 uval, newval, vpid = (u32)futex_vpid(task);
	struct futex_q *top_waiter;
	int ret;

	if (futex_get_value_locked(&uval, uaddr))
		return -EFAULT;
	if (unlikely((uval & FUTEX_TID_MASK) == vpid))
		return -EDEADLK;

	top_waiter = futex_top_waiter(hb, key);
	if (top_waiter)
		return attach_to_pi_state(uaddr, uval, top_waiter->pi_state, ps);

	if (!(uval & FUTEX_TID_MASK)) {
		newval = futex_pi_lock_value(uval, vpid, set_waiters);
		ret = lock_pi_update_atomic(uaddr, uval, newval);
		if (ret)
			return ret;
		if (set_waiters) {
			raw_spin_lock_irq(&task->pi_lock);
			__attach_to_pi_owner(task, key, ps);
			raw_spin_unlock_irq(&task->pi_lock);
		}
		return 1;
	}

	newval = uval | FUTEX_WAITERS;
	ret = lock_pi_update_atomic(uaddr, uval, newval);
	if (ret)
		return ret;
	return attach_to_pi_owner(uaddr, newval, key, ps, exiting);
}

// Moves the PI state (and the user word) to the task that really owns the
// mutex. Bucket lock q->lock_ptr and pi_mutex.wait_lock held; both are
// dropped only around fault handling, after which the owner is checked
// again.
static int __fixup_pi_state_owner(u32 __user *uaddr, struct futex_q *q, struct task_struct *argowner)
	__no_thread_safety_analysis
{
	struct futex_pi_state *pi_state = q->pi_state;
	struct task_struct *oldowner, *newowner;
	u32 uval, curval, newval, newtid;
	int err = 0;

	oldowner = pi_state->owner;

retry:
	if (!argowner) {
		if (oldowner != current)
			return 0;
		if (__rt_mutex_futex_trylock(&pi_state->pi_mutex))
			return 1;
		newowner = futex_rt_owner(&pi_state->pi_mutex);
		if (unlikely(!newowner)) {
			err = -EAGAIN;
			goto handle_err;
		}
	} else {
		WARN_ON_ONCE(argowner != current);
		if (oldowner == current)
			return 1;
		newowner = argowner;
	}

	newtid = (u32)futex_vpid(newowner);
	if (futex_get_value_locked(&uval, uaddr))
		goto handle_fault;
	for (;;) {
		newval = futex_pi_fixup_value(uval, newtid, !pi_state->owner);
		if (futex_cmpxchg_value_locked(&curval, uaddr, uval, newval))
			goto handle_fault;
		if (curval == uval)
			break;
		uval = curval;
	}
	pi_state_update_owner(pi_state, newowner);
	return argowner == current;

handle_fault:
	err = -EFAULT;
handle_err:
	raw_spin_unlock_irq(&pi_state->pi_mutex.wait_lock);
	spin_unlock(q->lock_ptr);
	switch (err) {
	case -EFAULT:
		err = fault_in_user_writeable(uaddr);
		break;
	case -EAGAIN:
		cond_resched();
		err = 0;
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	spin_lock(q->lock_ptr);
	raw_spin_lock_irq(&pi_state->pi_mutex.wait_lock);
	if (pi_state->owner != oldowner)
		return argowner == current;
	if (!err)
		goto retry;
	// The word cannot be written: keep the kernel's view consistent.
	pi_state_update_owner(pi_state, futex_rt_owner(&pi_state->pi_mutex));
	return err;
}

static int fixup_pi_state_owner(u32 __user *uaddr, struct futex_q *q, struct task_struct *argowner)
	__no_thread_safety_analysis
{
	struct futex_pi_state *pi_state = q->pi_state;

	raw_spin_lock_irq(&pi_state->pi_mutex.wait_lock);
	int ret = __fixup_pi_state_owner(uaddr, q, argowner);
	raw_spin_unlock_irq(&pi_state->pi_mutex.wait_lock);
	return ret;
}

int fixup_pi_owner(u32 __user *uaddr, struct futex_q *q, int locked)
{
	if (locked) {
		if (q->pi_state->owner != current)
			return fixup_pi_state_owner(uaddr, q, current);
		return 1;
	}
	if (q->pi_state->owner == current)
		return fixup_pi_state_owner(uaddr, q, nullptr);
	if (WARN_ON_ONCE(futex_rt_owner(&q->pi_state->pi_mutex) == current))
		return fixup_pi_state_owner(uaddr, q, current);
	return 0;
}

} // extern "C"

// The table scales with the CPUs: 256 buckets each, a power of two.
static int __init futex_init(void)
{
	unsigned long n = 256 * (unsigned long)num_possible_cpus();
	unsigned long hashsize = n <= 1 ? 1 : 1UL << (64 - __builtin_clzl(n - 1));
	unsigned int order;

	__futex_data.queues = (struct futex_hash_bucket *)alloc_large_system_hash(
		"futex", sizeof(struct futex_hash_bucket), hashsize, 0, 0, &order, nullptr, hashsize, hashsize);
	hashsize = 1UL << order;
	for (unsigned long i = 0; i < hashsize; i++) {
		struct futex_hash_bucket *hb = &__futex_data.queues[i];
		atomic_set(&hb->waiters, 0);
		spin_lock_init(&hb->lock);
		plist_head_init(&hb->chain);
	}
	__futex_data.hashsize = hashsize;
	return 0;
}
core_initcall(futex_init);
