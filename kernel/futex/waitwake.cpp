// Plain futex waiting and waking: wait on one word or a vector of words,
// wake by count and bit mask, and the wake-op combination.
//
// No lost wake-up: a waiter reads the word only with its bucket locked
// and queues itself before releasing that lock; a waker must take the
// same lock (or sees the waiter counted in hb->waiters) to find it.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/highmem.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/sched/task.h>
#include <orvek/task_state.h>

#include "futex.h"

extern "C" {

// Takes q off its bucket for waking. The reference on the task is kept by
// the wake queue; the store of null to lock_ptr is the last touch of q.
void futex_wake_mark(struct wake_q_head *wake_q, struct futex_q *q)
{
	struct task_struct *p = q->task;

	if (WARN(q->pi_state || q->rt_waiter, "refusing to wake PI futex\n"))
		return;
	get_task_struct(p);
	__futex_unqueue(q);
	smp_store_release(&q->lock_ptr, (spinlock_t *)nullptr);
	wake_q_add_safe(wake_q, p);
}

int futex_wake(u32 __user *uaddr, unsigned int flags, int nr_wake, u32 bitset) __no_thread_safety_analysis
{
	struct futex_q *this_q, *next;
	union futex_key key = FUTEX_KEY_INIT;
	struct futex_hash_bucket *hb;
	DEFINE_WAKE_Q(wake_q);
	int ret;

	if (!bitset)
		return -EINVAL;
	ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &key, FUTEX_READ);
	if (unlikely(ret))
		return ret;

	hb = futex_hash(&key);
	if (!futex_hb_waiters_pending(hb))
		return 0;

	spin_lock(&hb->lock);
	futex_chain_for_each_safe(this_q, next, hb) {
		if (!futex_match(&this_q->key, &key))
			continue;
		if (this_q->pi_state || this_q->rt_waiter) {
			ret = -EINVAL;
			break;
		}
		if (!(this_q->bitset & bitset))
			continue;
		futex_wake_mark(&wake_q, this_q);
		if (++ret >= nr_wake)
			break;
	}
	spin_unlock(&hb->lock);
	wake_up_q(&wake_q);
	return ret;
}

static DEFINE_RATELIMIT_STATE(wake_op_shift_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

// Applies the wake-op operation to *uaddr with faults disabled; *oldval
// gets the word's value before it.
static int futex_atomic_op_inuser(const struct futex_op_desc *d, int *oldval, u32 __user *uaddr)
{
	u32 cur, found;
	int ret;

	pagefault_disable();
	ret = get_user(cur, uaddr) ? -EFAULT : 0;
	while (!ret) {
		ret = futex_atomic_cmpxchg_inatomic(&found, uaddr, cur, futex_op_apply(d, cur));
		if (ret || found == cur)
			break;
		cur = found;
	}
	pagefault_enable();
	if (!ret)
		*oldval = (int)cur;
	return ret;
}

int futex_wake_op(u32 __user *uaddr1, unsigned int flags, u32 __user *uaddr2, int nr_wake, int nr_wake2, int op)
	__no_thread_safety_analysis
{
	union futex_key key1 = FUTEX_KEY_INIT, key2 = FUTEX_KEY_INIT;
	struct futex_hash_bucket *hb1, *hb2;
	struct futex_q *this_q, *next;
	struct futex_op_desc d;
	DEFINE_WAKE_Q(wake_q);
	int ret, op_ret, oldval = 0;

	ret = futex_op_decode((u32)op, &d);
	if (d.shift_out_of_range && __ratelimit(&wake_op_shift_rs))
		pr_info("futex_wake_op: %s tries to shift op by %d; fix this program\n", current->comm,
			d.raw_shift);
	if (ret)
		return ret;

retry:
	ret = get_futex_key(uaddr1, flags & FLAGS_SHARED, &key1, FUTEX_READ);
	if (unlikely(ret))
		return ret;
	ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2, FUTEX_WRITE);
	if (unlikely(ret))
		return ret;
	hb1 = futex_hash(&key1);
	hb2 = futex_hash(&key2);

retry_private:
	double_lock_hb(hb1, hb2);
	op_ret = futex_atomic_op_inuser(&d, &oldval, uaddr2);
	if (unlikely(op_ret < 0)) {
		double_unlock_hb(hb1, hb2);
		if (op_ret != -EFAULT)
			return op_ret;
		ret = fault_in_user_writeable(uaddr2);
		if (ret)
			return ret;
		cond_resched();
		if (!(flags & FLAGS_SHARED))
			goto retry_private;
		goto retry;
	}

	int cmp = futex_op_compare(&d, (u32)oldval);
	if (cmp < 0) {
		double_unlock_hb(hb1, hb2);
		return cmp;
	}

	futex_chain_for_each_safe(this_q, next, hb1) {
		if (!futex_match(&this_q->key, &key1))
			continue;
		if (this_q->pi_state || this_q->rt_waiter) {
			ret = -EINVAL;
			goto out_unlock;
		}
		futex_wake_mark(&wake_q, this_q);
		if (++ret >= nr_wake)
			break;
	}
	if (cmp > 0) {
		op_ret = 0;
		futex_chain_for_each_safe(this_q, next, hb2) {
			if (!futex_match(&this_q->key, &key2))
				continue;
			if (this_q->pi_state || this_q->rt_waiter) {
				ret = -EINVAL;
				goto out_unlock;
			}
			futex_wake_mark(&wake_q, this_q);
			if (++op_ret >= nr_wake2)
				break;
		}
		ret += op_ret;
	}
out_unlock:
	double_unlock_hb(hb1, hb2);
	wake_up_q(&wake_q);
	return ret;
}

// Queues q (the bucket lock is released by the queueing) and sleeps
// unless a waker or the timer came first.
void futex_wait_queue(struct futex_hash_bucket *hb, struct futex_q *q, struct hrtimer_sleeper *timeout)
{
	set_current_state(TASK_INTERRUPTIBLE);
	futex_queue(q, hb);
	if (timeout)
		hrtimer_sleeper_start_expires(timeout, HRTIMER_MODE_ABS);
	if (likely(!plist_node_empty(&q->list))) {
		if (!timeout || timeout->task)
			schedule();
	}
	__set_current_state(TASK_RUNNING);
}

int futex_wait_setup(u32 __user *uaddr, u32 val, unsigned int flags, struct futex_q *q,
		     struct futex_hash_bucket **hb) __no_thread_safety_analysis
{
	u32 uval;
	int ret;

retry:
	ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &q->key, FUTEX_READ);
	if (unlikely(ret))
		return ret;
retry_private:
	*hb = futex_q_lock(q);
	ret = futex_get_value_locked(&uval, uaddr);
	if (ret) {
		futex_q_unlock(*hb);
		if (get_user(uval, uaddr))
			return -EFAULT;
		if (!(flags & FLAGS_SHARED))
			goto retry_private;
		goto retry;
	}
	if (uval != val) {
		futex_q_unlock(*hb);
		return -EWOULDBLOCK;
	}
	return 0;
}

int futex_wait(u32 __user *uaddr, unsigned int flags, u32 val, ktime_t *abs_time, u32 bitset)
{
	struct hrtimer_sleeper timeout, *to;
	struct futex_hash_bucket *hb;
	struct futex_q q;
	int ret;

	if (!bitset)
		return -EINVAL;
	futex_q_init(&q);
	q.bitset = bitset;
	to = futex_setup_timer(abs_time, &timeout, (int)flags, futex_timer_slack());

retry:
	ret = futex_wait_setup(uaddr, val, flags, &q, &hb);
	if (ret)
		goto out;
	futex_wait_queue(hb, &q, to);

	ret = 0;
	if (!futex_unqueue(&q))
		goto out;
	ret = -ETIMEDOUT;
	if (to && !to->task)
		goto out;
	if (!futex_signal_pending())
		goto retry;
	// Restarting a timed wait with its absolute deadline needs the
	// restart-block service of signal delivery; until it exists a timed
	// wait reports the interruption instead of restarting.
	ret = to ? -EINTR : -ERESTARTSYS;
out:
	futex_cancel_timer(to);
	return ret;
}

// Unqueues entries 0..n-1; the index of the last that a waker had already
// taken, or -1.
static int unqueue_multiple(struct futex_vector *v, int count)
{
	int ret = -1;

	for (int i = 0; i < count; i++) {
		if (!futex_unqueue(&v[i].q))
			ret = i;
	}
	return ret;
}

static int futex_wait_multiple_setup(struct futex_vector *vs, int count, int *woken)
	__no_thread_safety_analysis
{
	bool retry = false;
	int ret, i;
	u32 uval;

retry:
	for (i = 0; i < count; i++) {
		if ((vs[i].w.flags & FUTEX_PRIVATE_FLAG) && retry)
			continue;
		ret = get_futex_key((u32 __user *)(unsigned long)vs[i].w.uaddr,
				    !(vs[i].w.flags & FUTEX_PRIVATE_FLAG), &vs[i].q.key, FUTEX_READ);
		if (unlikely(ret))
			return ret;
	}

	set_current_state(TASK_INTERRUPTIBLE);
	for (i = 0; i < count; i++) {
		u32 __user *uaddr = (u32 __user *)(unsigned long)vs[i].w.uaddr;
		struct futex_q *q = &vs[i].q;
		u32 val = (u32)vs[i].w.val;
		struct futex_hash_bucket *hb = futex_q_lock(q);

		ret = futex_get_value_locked(&uval, uaddr);
		if (!ret && uval == val) {
			futex_queue(q, hb);
			continue;
		}
		futex_q_unlock(hb);
		__set_current_state(TASK_RUNNING);

		*woken = unqueue_multiple(vs, i);
		if (*woken >= 0)
			return 1;
		if (ret) {
			if (get_user(uval, uaddr))
				return -EFAULT;
			retry = true;
			goto retry;
		}
		if (uval != val)
			return -EWOULDBLOCK;
	}
	return 0;
}

static void futex_sleep_multiple(struct futex_vector *vs, unsigned int count, struct hrtimer_sleeper *to)
{
	if (to && !to->task)
		return;
	for (unsigned int i = 0; i < count; i++) {
		if (!READ_ONCE(vs[i].q.lock_ptr))
			return;
	}
	schedule();
}

int futex_wait_multiple(struct futex_vector *vs, unsigned int count, struct hrtimer_sleeper *to)
{
	int ret, woken = -1;

	if (to)
		hrtimer_sleeper_start_expires(to, HRTIMER_MODE_ABS);
	for (;;) {
		ret = futex_wait_multiple_setup(vs, (int)count, &woken);
		if (ret) {
			if (ret > 0)
				ret = woken;
			return ret;
		}
		futex_sleep_multiple(vs, count, to);
		__set_current_state(TASK_RUNNING);
		ret = unqueue_multiple(vs, (int)count);
		if (ret >= 0)
			return ret;
		if (to && !to->task)
			return -ETIMEDOUT;
		if (futex_signal_pending())
			return -ERESTARTSYS;
	}
}

} // extern "C"
