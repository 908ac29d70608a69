// Robust lists and PI-state release when a task exits or execs: futexes
// the task still owns are marked FUTEX_OWNER_DIED and one waiter of each
// is woken; PI states it owns are given up so the next waiter can take
// the mutex and repair the word.
//
// The cleanup runs in the task itself with futex_exit_mutex held; PI
// lockers read futex_state under the task's pi_lock and wait on the mutex
// while it is EXITING.
#include <orvek/bug.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/pid.h>
#include <orvek/ptrace.h>
#include <orvek/rcupdate.h>
#include <orvek/rwsem.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>

#include "futex.h"

// Marks one futex of the dying task curr. 0 to go on, -1 to end the walk.
static int handle_futex_death(u32 __user *uaddr, struct task_struct *curr, bool pi, bool pending_op)
{
	u32 uval, nval, mval;
	pid_t owner;
	int err;

	if ((unsigned long)uaddr % sizeof(u32))
		return -1;
retry:
	if (get_user(uval, uaddr))
		return -1;
	owner = (pid_t)(uval & FUTEX_TID_MASK);
	if (owner != __task_pid_nr_ns(curr, PIDTYPE_PID, nullptr)) {
		// The task may have released the word in user space and died
		// before waking anyone.
		if (pending_op && !pi && futex_death_wakes_pending(uval))
			futex_wake(uaddr, FLAGS_SHARED, 1, FUTEX_BITSET_MATCH_ANY);
		return 0;
	}

	mval = futex_death_value(uval);
	err = futex_cmpxchg_value_locked(&nval, uaddr, uval, mval);
	if (err) {
		switch (err) {
		case -EFAULT:
			if (fault_in_user_writeable(uaddr))
				return -1;
			goto retry;
		case -EAGAIN:
			cond_resched();
			goto retry;
		default:
			WARN_ON_ONCE(1);
			return err;
		}
	}
	if (nval != uval)
		goto retry;
	// PI futexes are woken through their PI state.
	if (!pi && (uval & FUTEX_WAITERS))
		futex_wake(uaddr, FLAGS_SHARED, 1, FUTEX_BITSET_MATCH_ANY);
	return 0;
}

// Reads a list pointer and splits off its PI bit.
static int fetch_robust_entry(unsigned long *entry, const unsigned long __user *head, bool compat, bool *pi)
{
	unsigned long v;

	if (compat) {
		u32 v32;
		if (get_user(v32, (const u32 __user *)head))
			return -EFAULT;
		v = v32;
	} else if (get_user(v, head)) {
		return -EFAULT;
	}
	*entry = v & ~1UL;
	*pi = v & 1;
	return 0;
}

static u32 __user *futex_uaddr(unsigned long entry, long futex_offset, bool compat)
{
	unsigned long base = entry + (unsigned long)futex_offset;
	if (compat)
		base &= 0xffffffffUL;
	return (u32 __user *)base;
}

// Walks one robust list (64-bit or 32-bit layout), at most
// ROBUST_LIST_LIMIT entries, the pending entry last and once.
static void exit_robust_list(struct task_struct *curr, unsigned long head, bool compat)
{
	unsigned long entry, next_entry, pending;
	bool pi, pip, next_pi = false;
	unsigned int limit = ROBUST_LIST_LIMIT;
	long futex_offset;
	int rc;

	unsigned long list_field = head;
	unsigned long off_field = head + (compat ? 4 : 8);
	unsigned long pending_field = head + (compat ? 8 : 16);

	if (fetch_robust_entry(&entry, (const unsigned long __user *)list_field, compat, &pi))
		return;
	if (compat) {
		s32 off32;
		if (get_user(off32, (const s32 __user *)off_field))
			return;
		futex_offset = off32;
	} else if (get_user(futex_offset, (const long __user *)off_field)) {
		return;
	}
	if (fetch_robust_entry(&pending, (const unsigned long __user *)pending_field, compat, &pip))
		return;

	next_entry = 0;
	while (entry != list_field) {
		rc = fetch_robust_entry(&next_entry, (const unsigned long __user *)entry, compat, &next_pi);
		if (entry != pending) {
			if (handle_futex_death(futex_uaddr(entry, futex_offset, compat), curr, pi, false))
				return;
		}
		if (rc)
			return;
		entry = next_entry;
		pi = next_pi;
		if (!--limit)
			break;
		cond_resched();
	}
	if (pending)
		handle_futex_death(futex_uaddr(pending, futex_offset, compat), curr, pip, true);
}

// Gives up every PI state tsk owns; the next waiter of each finds the
// owner gone and repairs the word.
static void exit_pi_state_list(struct task_struct *curr) __no_thread_safety_analysis
{
	struct list_head *head = &curr->pi_state_list;
	struct futex_pi_state *pi_state;
	struct futex_hash_bucket *hb;
	union futex_key key = FUTEX_KEY_INIT;

	raw_spin_lock_irq(&curr->pi_lock);
	while (!list_empty(head)) {
		pi_state = list_first_entry(head, struct futex_pi_state, list);
		key = pi_state->key;
		hb = futex_hash(&key);

		// A waiter is freeing this state: let it finish.
		if (!refcount_inc_not_zero(&pi_state->refcount)) {
			raw_spin_unlock_irq(&curr->pi_lock);
			cpu_relax();
			raw_spin_lock_irq(&curr->pi_lock);
			continue;
		}
		raw_spin_unlock_irq(&curr->pi_lock);

		spin_lock(&hb->lock);
		raw_spin_lock_irq(&pi_state->pi_mutex.wait_lock);
		raw_spin_lock(&curr->pi_lock);
		if (head->next != &pi_state->list) {
			raw_spin_unlock(&pi_state->pi_mutex.wait_lock);
			spin_unlock(&hb->lock);
			put_pi_state(pi_state);
			continue;
		}
		WARN_ON(pi_state->owner != curr);
		WARN_ON(list_empty(&pi_state->list));
		list_del_init(&pi_state->list);
		pi_state->owner = nullptr;

		raw_spin_unlock(&curr->pi_lock);
		raw_spin_unlock_irq(&pi_state->pi_mutex.wait_lock);
		spin_unlock(&hb->lock);

		rt_mutex_futex_unlock(&pi_state->pi_mutex);
		put_pi_state(pi_state);

		raw_spin_lock_irq(&curr->pi_lock);
	}
	raw_spin_unlock_irq(&curr->pi_lock);
}

static void futex_cleanup(struct task_struct *tsk)
{
	if (unlikely(tsk->robust_list)) {
		exit_robust_list(tsk, (unsigned long)tsk->robust_list, false);
		tsk->robust_list = nullptr;
	}
	if (unlikely(tsk->compat_robust_list)) {
		exit_robust_list(tsk, (unsigned long)tsk->compat_robust_list, true);
		tsk->compat_robust_list = nullptr;
	}
	if (unlikely(!list_empty(&tsk->pi_state_list)))
		exit_pi_state_list(tsk);
}

static void futex_cleanup_begin(struct task_struct *tsk) __no_thread_safety_analysis
{
	mutex_lock(&tsk->futex_exit_mutex);
	raw_spin_lock_irq(&tsk->pi_lock);
	tsk->futex_state = FUTEX_STATE_EXITING;
	raw_spin_unlock_irq(&tsk->pi_lock);
}

static void futex_cleanup_end(struct task_struct *tsk, unsigned int state) __no_thread_safety_analysis
{
	tsk->futex_state = state;
	mutex_unlock(&tsk->futex_exit_mutex);
}

extern "C" {

void futex_init_task(struct task_struct *tsk)
{
	tsk->robust_list = nullptr;
	tsk->compat_robust_list = nullptr;
	INIT_LIST_HEAD(&tsk->pi_state_list);
	tsk->pi_state_cache = nullptr;
	tsk->futex_state = FUTEX_STATE_OK;
	mutex_init(&tsk->futex_exit_mutex);
}

void futex_exit_release(struct task_struct *tsk)
{
	futex_cleanup_begin(tsk);
	futex_cleanup(tsk);
	futex_cleanup_end(tsk, FUTEX_STATE_DEAD);
}

void futex_exec_release(struct task_struct *tsk)
{
	futex_cleanup_begin(tsk);
	futex_cleanup(tsk);
	futex_cleanup_end(tsk, FUTEX_STATE_OK);
}

void futex_exit_recursive(struct task_struct *tsk) __no_thread_safety_analysis
{
	if (tsk->futex_state == FUTEX_STATE_EXITING)
		mutex_unlock(&tsk->futex_exit_mutex);
	tsk->futex_state = FUTEX_STATE_DEAD;
}

void __user *futex_get_robust_list_common(int pid, bool compat)
{
	struct task_struct *p;
	void __user *head;
	int ret;

	rcu_read_lock();
	p = pid ? find_task_by_vpid(pid) : current;
	if (!p) {
		rcu_read_unlock();
		return ERR_PTR(-ESRCH);
	}
	get_task_struct(p);
	rcu_read_unlock();

	// Killable: an interrupted wait returns, and must drop the task too.
	ret = down_read_killable(&p->signal->exec_update_lock);
	if (ret) {
		put_task_struct(p);
		return ERR_PTR(ret);
	}
	if (!ptrace_may_access(p, PTRACE_MODE_READ_REALCREDS)) {
		head = ERR_PTR(-EPERM);
	} else {
		head = compat ? (void __user *)p->compat_robust_list : (void __user *)p->robust_list;
	}
	up_read(&p->signal->exec_update_lock);
	put_task_struct(p);
	return head;
}

} // extern "C"
