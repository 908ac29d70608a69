// Requeue: moving waiters from one futex to another without waking them,
// and requeue-to-PI, which moves waiters of a plain futex onto the real-
// time mutex of a PI futex.
//
// A requeue-to-PI waiter may wake early (timeout, signal) while a requeue
// is moving it; futex_q.requeue_state, changed only by compare-and-
// exchange, decides who wins: the requeue never touches an IGNORE waiter,
// and a waiter never leaves while a requeue is IN_PROGRESS on it.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/sched/task.h>
#include <orvek/task_state.h>

#include "futex.h"

static inline bool futex_requeue_pi_prepare(struct futex_q *q, struct futex_pi_state *pi_state)
{
	int old, n;

	old = atomic_read_acquire(&q->requeue_state);
	do {
		if (old == Q_REQUEUE_PI_IGNORE)
			return false;
		// Left IN_PROGRESS (or WAIT) by the atomic trylock step.
		if (old != Q_REQUEUE_PI_NONE)
			break;
		n = Q_REQUEUE_PI_IN_PROGRESS;
	} while (!atomic_try_cmpxchg(&q->requeue_state, &old, n));
	q->pi_state = pi_state;
	return true;
}

static inline void futex_requeue_pi_complete(struct futex_q *q, int locked)
{
	int old, n;

	old = atomic_read_acquire(&q->requeue_state);
	do {
		if (old == Q_REQUEUE_PI_IGNORE)
			return;
		if (locked >= 0) {
			WARN_ON_ONCE(old != Q_REQUEUE_PI_IN_PROGRESS && old != Q_REQUEUE_PI_WAIT);
			n = Q_REQUEUE_PI_DONE + locked;
		} else if (old == Q_REQUEUE_PI_IN_PROGRESS) {
			n = Q_REQUEUE_PI_NONE;
		} else {
			WARN_ON_ONCE(old != Q_REQUEUE_PI_WAIT);
			n = Q_REQUEUE_PI_IGNORE;
		}
	} while (!atomic_try_cmpxchg(&q->requeue_state, &old, n));
}

// The waiter side after its wake-up: returns the final state.
static inline int futex_requeue_pi_wakeup_sync(struct futex_q *q)
{
	int old, n = 0;

	old = atomic_read_acquire(&q->requeue_state);
	do {
		if (old >= Q_REQUEUE_PI_DONE)
			return old;
		if (old == Q_REQUEUE_PI_NONE)
			n = Q_REQUEUE_PI_IGNORE;
		else if (old == Q_REQUEUE_PI_IN_PROGRESS)
			n = Q_REQUEUE_PI_WAIT;
		else
			n = old;
	} while (!atomic_try_cmpxchg(&q->requeue_state, &old, n));

	if (old == Q_REQUEUE_PI_IN_PROGRESS) {
		while (atomic_read_acquire(&q->requeue_state) == Q_REQUEUE_PI_WAIT)
			cpu_relax();
		return atomic_read_acquire(&q->requeue_state);
	}
	return n;
}

static inline void requeue_futex(struct futex_q *q, struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2,
				 union futex_key *key2) __no_thread_safety_analysis
{
	if (likely(&hb1->chain != &hb2->chain)) {
		plist_del(&q->list, &hb1->chain);
		futex_hb_waiters_dec(hb1);
		futex_hb_waiters_inc(hb2);
		plist_add(&q->list, &hb2->chain);
		q->lock_ptr = &hb2->lock;
	}
	q->key = *key2;
}

// The requeue acquired the PI futex for q's task: take q off hb1, leave
// lock_ptr on hb2 for the waiter's fix-up, and wake it.
static inline void requeue_pi_wake_futex(struct futex_q *q, union futex_key *key, struct futex_hash_bucket *hb)
{
	q->key = *key;
	__futex_unqueue(q);
	WARN_ON(!q->rt_waiter);
	q->rt_waiter = nullptr;
	q->lock_ptr = &hb->lock;
	futex_requeue_pi_complete(q, 1);
	wake_up_state(q->task, TASK_NORMAL);
}

static int futex_proxy_trylock_atomic(u32 __user *pifutex, struct futex_hash_bucket *hb1,
				      struct futex_hash_bucket *hb2, union futex_key *key1, union futex_key *key2,
				      struct futex_pi_state **ps, struct task_struct **exiting, int set_waiters)
{
	struct futex_q *top_waiter;
	u32 curval;
	int ret;

	if (futex_get_value_locked(&curval, pifutex))
		return -EFAULT;
	top_waiter = futex_top_waiter(hb1, key1);
	if (!top_waiter)
		return 0;
	if (!top_waiter->rt_waiter || top_waiter->pi_state)
		return -EINVAL;
	if (!futex_match(top_waiter->requeue_pi_key, key2))
		return -EINVAL;
	if (!futex_requeue_pi_prepare(top_waiter, nullptr))
		return -EAGAIN;

	ret = futex_lock_pi_atomic(pifutex, hb2, key2, ps, top_waiter->task, exiting, set_waiters);
	if (ret == 1) {
		requeue_pi_wake_futex(top_waiter, key2, hb2);
		return 1;
	}
	if (ret < 0)
		futex_requeue_pi_complete(top_waiter, ret);
	return ret;
}

extern "C" {

int futex_requeue(u32 __user *uaddr1, unsigned int flags, u32 __user *uaddr2, int nr_wake, int nr_requeue,
		  u32 *cmpval, int requeue_pi) __no_thread_safety_analysis
{
	union futex_key key1 = FUTEX_KEY_INIT, key2 = FUTEX_KEY_INIT;
	int task_count = 0, ret;
	struct futex_pi_state *pi_state = nullptr;
	struct futex_hash_bucket *hb1, *hb2;
	struct futex_q *this_q, *next;
	DEFINE_WAKE_Q(wake_q);

	if (nr_wake < 0 || nr_requeue < 0)
		return -EINVAL;
	if (requeue_pi) {
		if (uaddr1 == uaddr2)
			return -EINVAL;
		if (nr_wake != 1)
			return -EINVAL;
		if (refill_pi_state_cache())
			return -ENOMEM;
	}

retry:
	ret = get_futex_key(uaddr1, flags & FLAGS_SHARED, &key1, FUTEX_READ);
	if (unlikely(ret))
		return ret;
	ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2, requeue_pi ? FUTEX_WRITE : FUTEX_READ);
	if (unlikely(ret))
		return ret;
	if (requeue_pi && futex_match(&key1, &key2))
		return -EINVAL;
	hb1 = futex_hash(&key1);
	hb2 = futex_hash(&key2);

retry_private:
	futex_hb_waiters_inc(hb2);
	double_lock_hb(hb1, hb2);

	if (likely(cmpval)) {
		u32 curval;

		ret = futex_get_value_locked(&curval, uaddr1);
		if (unlikely(ret)) {
			double_unlock_hb(hb1, hb2);
			futex_hb_waiters_dec(hb2);
			if (get_user(curval, uaddr1))
				return -EFAULT;
			if (!(flags & FLAGS_SHARED))
				goto retry_private;
			goto retry;
		}
		if (curval != *cmpval) {
			ret = -EAGAIN;
			goto out_unlock;
		}
	}

	if (requeue_pi) {
		struct task_struct *exiting = nullptr;

		ret = futex_proxy_trylock_atomic(uaddr2, hb1, hb2, &key1, &key2, &pi_state, &exiting, nr_requeue);
		switch (ret) {
		case 0:
			break;
		case 1:
			task_count++;
			ret = 0;
			break;
		case -EFAULT:
			double_unlock_hb(hb1, hb2);
			futex_hb_waiters_dec(hb2);
			ret = fault_in_user_writeable(uaddr2);
			if (!ret)
				goto retry;
			return ret;
		case -EBUSY:
		case -EAGAIN:
			double_unlock_hb(hb1, hb2);
			futex_hb_waiters_dec(hb2);
			wait_for_owner_exiting(ret, exiting);
			cond_resched();
			goto retry;
		default:
			goto out_unlock;
		}
	}

	futex_chain_for_each_safe(this_q, next, hb1) {
		if (task_count - nr_wake >= nr_requeue)
			break;
		if (!futex_match(&this_q->key, &key1))
			continue;
		if ((requeue_pi && !this_q->rt_waiter) || (!requeue_pi && this_q->rt_waiter) || this_q->pi_state) {
			ret = -EINVAL;
			break;
		}
		if (!requeue_pi) {
			if (++task_count <= nr_wake)
				futex_wake_mark(&wake_q, this_q);
			else
				requeue_futex(this_q, hb1, hb2, &key2);
			continue;
		}

		if (!futex_match(this_q->requeue_pi_key, &key2)) {
			ret = -EINVAL;
			break;
		}
		get_pi_state(pi_state);
		if (!futex_requeue_pi_prepare(this_q, pi_state)) {
			put_pi_state(pi_state);
			continue;
		}
		ret = rt_mutex_start_proxy_lock(&pi_state->pi_mutex, this_q->rt_waiter, this_q->task);
		if (ret == 1) {
			requeue_pi_wake_futex(this_q, &key2, hb2);
			task_count++;
		} else if (!ret) {
			requeue_futex(this_q, hb1, hb2, &key2);
			futex_requeue_pi_complete(this_q, 0);
			task_count++;
		} else {
			this_q->pi_state = nullptr;
			put_pi_state(pi_state);
			futex_requeue_pi_complete(this_q, ret);
			break;
		}
	}

	// The atomic step's own reference; the requeued waiters hold theirs.
	put_pi_state(pi_state);

out_unlock:
	double_unlock_hb(hb1, hb2);
	wake_up_q(&wake_q);
	futex_hb_waiters_dec(hb2);
	return ret ? ret : task_count;
}

int futex_wait_requeue_pi(u32 __user *uaddr, unsigned int flags, u32 val, ktime_t *abs_time, u32 bitset,
			  u32 __user *uaddr2) __no_thread_safety_analysis
{
	struct hrtimer_sleeper timeout, *to;
	struct rt_mutex_waiter rt_waiter;
	struct futex_hash_bucket *hb;
	union futex_key key2 = FUTEX_KEY_INIT;
	struct futex_q q;
	int res, ret;

	if (uaddr == uaddr2 || !bitset)
		return -EINVAL;
	to = futex_setup_timer(abs_time, &timeout, (int)flags, futex_timer_slack());
	rt_mutex_init_waiter(&rt_waiter);

	ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2, FUTEX_WRITE);
	if (unlikely(ret))
		goto out;
	futex_q_init(&q);
	q.bitset = bitset;
	q.rt_waiter = &rt_waiter;
	q.requeue_pi_key = &key2;

	ret = futex_wait_setup(uaddr, val, flags, &q, &hb);
	if (ret)
		goto out;
	if (futex_match(&q.key, &key2)) {
		futex_q_unlock(hb);
		ret = -EINVAL;
		goto out;
	}

	futex_wait_queue(hb, &q, to);

	switch (futex_requeue_pi_wakeup_sync(&q)) {
	case Q_REQUEUE_PI_IGNORE:
		// Still on uaddr: nobody requeued this waiter.
		spin_lock(&hb->lock);
		if (!plist_node_empty(&q.list))
			__futex_unqueue(&q);
		spin_unlock(&hb->lock);
		if (to && !to->task)
			ret = -ETIMEDOUT;
		else if (futex_signal_pending())
			ret = -ERESTARTNOINTR;
		else
			ret = -EWOULDBLOCK;
		break;

	case Q_REQUEUE_PI_LOCKED:
		if (q.pi_state && q.pi_state->owner != current) {
			spin_lock(q.lock_ptr);
			ret = fixup_pi_owner(uaddr2, &q, true);
			// The reference the requeue took for this waiter.
			put_pi_state(q.pi_state);
			spin_unlock(q.lock_ptr);
			ret = ret < 0 ? ret : 0;
		}
		break;

	case Q_REQUEUE_PI_DONE:
		if (to)
			hrtimer_sleeper_start_expires(to, HRTIMER_MODE_ABS);
		ret = rt_mutex_wait_proxy_lock(&q.pi_state->pi_mutex, to, &rt_waiter);
		spin_lock(q.lock_ptr);
		if (ret && !rt_mutex_cleanup_proxy_lock(&q.pi_state->pi_mutex, &rt_waiter))
			ret = 0;
		res = fixup_pi_owner(uaddr2, &q, !ret);
		if (res)
			ret = (res < 0) ? res : 0;
		futex_unqueue_pi(&q);
		spin_unlock(q.lock_ptr);
		if (ret == -EINTR)
			ret = -EWOULDBLOCK;
		break;

	default:
		BUG();
	}

out:
	futex_cancel_timer(to);
	return ret;
}

} // extern "C"
