// Priority-inheritance futexes: a contended PI futex gets a PI state whose
// real-time mutex is locked by proxy for the user-space owner, so that
// blocked waiters boost it; unlock hands the word and the mutex to the
// highest-priority waiter.
//
// Both lock and unlock pass from the bucket lock to the mutex's wait_lock
// without a gap, so a waiter is always visible either in the bucket or on
// the mutex.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/sched/task.h>
#include <orvek/task_state.h>

#include "futex.h"

extern "C" {

int futex_lock_pi(u32 __user *uaddr, unsigned int flags, ktime_t *time, int trylock) __no_thread_safety_analysis
{
	struct hrtimer_sleeper timeout, *to;
	struct task_struct *exiting = nullptr;
	struct rt_mutex_waiter rt_waiter;
	struct futex_hash_bucket *hb;
	struct futex_q q;
	int res, ret;

	if (refill_pi_state_cache())
		return -ENOMEM;
	futex_q_init(&q);
	to = futex_setup_timer(time, &timeout, (int)flags, 0);

retry:
	ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &q.key, FUTEX_WRITE);
	if (unlikely(ret))
		goto out;
retry_private:
	hb = futex_q_lock(&q);
	ret = futex_lock_pi_atomic(uaddr, hb, &q.key, &q.pi_state, current, &exiting, 0);
	if (unlikely(ret)) {
		switch (ret) {
		case 1:
			ret = 0;
			goto out_unlock_put_key;
		case -EFAULT:
			goto uaddr_faulted;
		case -EBUSY:
		case -EAGAIN:
			futex_q_unlock(hb);
			wait_for_owner_exiting(ret, exiting);
			exiting = nullptr;
			cond_resched();
			goto retry;
		default:
			goto out_unlock_put_key;
		}
	}

	WARN_ON(!q.pi_state);
	__futex_queue(&q, hb);

	if (trylock) {
		ret = rt_mutex_futex_trylock(&q.pi_state->pi_mutex);
		ret = ret ? 0 : -EWOULDBLOCK;
		goto no_block;
	}

	rt_mutex_init_waiter(&rt_waiter);
	raw_spin_lock_irq(&q.pi_state->pi_mutex.wait_lock);
	spin_unlock(q.lock_ptr);
	ret = __rt_mutex_start_proxy_lock(&q.pi_state->pi_mutex, &rt_waiter, current);
	raw_spin_unlock_irq(&q.pi_state->pi_mutex.wait_lock);
	if (ret) {
		if (ret == 1)
			ret = 0;
		goto cleanup;
	}
	if (unlikely(to))
		hrtimer_sleeper_start_expires(to, HRTIMER_MODE_ABS);
	ret = rt_mutex_wait_proxy_lock(&q.pi_state->pi_mutex, to, &rt_waiter);

cleanup:
	spin_lock(q.lock_ptr);
	// A failed wait may still have been handed the lock meanwhile.
	if (ret && !rt_mutex_cleanup_proxy_lock(&q.pi_state->pi_mutex, &rt_waiter))
		ret = 0;

no_block:
	res = fixup_pi_owner(uaddr, &q, !ret);
	if (res)
		ret = (res < 0) ? res : 0;
	futex_unqueue_pi(&q);
	spin_unlock(q.lock_ptr);
	goto out;

out_unlock_put_key:
	futex_q_unlock(hb);
out:
	futex_cancel_timer(to);
	return ret != -EINTR ? ret : -ERESTARTNOINTR;

uaddr_faulted:
	futex_q_unlock(hb);
	ret = fault_in_user_writeable(uaddr);
	if (ret)
		goto out;
	if (!(flags & FLAGS_SHARED))
		goto retry_private;
	goto retry;
}

// Hands the futex to the mutex's top waiter. Bucket lock already dropped,
// pi_mutex.wait_lock held by the caller and released here on every path.
int wake_futex_pi(u32 __user *uaddr, u32 uval, struct futex_pi_state *pi_state) __no_thread_safety_analysis
{
	struct rt_mutex_waiter *top_waiter;
	struct task_struct *new_owner;
	bool postunlock = false;
	DEFINE_WAKE_Q(wqh);
	u32 curval, newval;
	int ret = 0;

	top_waiter = futex_rt_top_waiter(&pi_state->pi_mutex);
	if (WARN_ON_ONCE(!top_waiter)) {
		ret = -EAGAIN;
		goto out_unlock;
	}
	new_owner = top_waiter->task;
	newval = futex_pi_handover_value((u32)__task_pid_nr_ns(new_owner, PIDTYPE_PID, nullptr));
	if (unlikely(futex_cmpxchg_value_locked(&curval, uaddr, uval, newval))) {
		ret = -EFAULT;
	} else {
		ret = futex_pi_handover_race(uval, curval);
	}
	if (!ret) {
		// From here on nothing can fail: the word names new_owner.
		pi_state_update_owner(pi_state, new_owner);
		postunlock = __rt_mutex_futex_unlock(&pi_state->pi_mutex, &wqh);
	}
out_unlock:
	raw_spin_unlock_irq(&pi_state->pi_mutex.wait_lock);
	if (postunlock)
		rt_mutex_postunlock(&wqh);
	return ret;
}

int futex_unlock_pi(u32 __user *uaddr, unsigned int flags) __no_thread_safety_analysis
{
	u32 curval, uval, vpid = (u32)__task_pid_nr_ns(current, PIDTYPE_PID, nullptr);
	union futex_key key = FUTEX_KEY_INIT;
	struct futex_hash_bucket *hb;
	struct futex_q *top_waiter;
	int ret;

retry:
	if (get_user(uval, uaddr))
		return -EFAULT;
	if ((uval & FUTEX_TID_MASK) != vpid)
		return -EPERM;
	ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &key, FUTEX_WRITE);
	if (ret)
		return ret;

	hb = futex_hash(&key);
	spin_lock(&hb->lock);

	top_waiter = futex_top_waiter(hb, &key);
	if (top_waiter) {
		struct futex_pi_state *pi_state = top_waiter->pi_state;

		ret = -EINVAL;
		if (!pi_state || pi_state->owner != current)
			goto out_unlock;
		get_pi_state(pi_state);
		raw_spin_lock_irq(&pi_state->pi_mutex.wait_lock);
		if (futex_rt_top_waiter(&pi_state->pi_mutex)) {
			spin_unlock(&hb->lock);
			// wake_futex_pi releases wait_lock on every result.
			ret = wake_futex_pi(uaddr, uval, pi_state);
			put_pi_state(pi_state);
			if (!ret)
				return 0;
			if (ret == -EFAULT)
				goto pi_faulted;
			if (ret == -EAGAIN)
				goto pi_retry;
			return ret;
		}
		// The only waiter is leaving: an uncontended unlock.
		raw_spin_unlock_irq(&pi_state->pi_mutex.wait_lock);
		put_pi_state(pi_state);
	}

	if ((ret = futex_cmpxchg_value_locked(&curval, uaddr, uval, 0))) {
		spin_unlock(&hb->lock);
		goto pi_faulted;
	}
	ret = (curval == uval) ? 0 : -EAGAIN;
out_unlock:
	spin_unlock(&hb->lock);
	return ret;

pi_retry:
	cond_resched();
	goto retry;

pi_faulted:
	ret = fault_in_user_writeable(uaddr);
	if (!ret)
		goto retry;
	return ret;
}

} // extern "C"
