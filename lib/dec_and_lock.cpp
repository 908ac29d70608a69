// Decrement-and-lock: the final decrement of a count happens with the lock
// of the structure that holds the object, so that a lookup under that lock
// never finds an object whose count already reached zero. Every count
// above one is decremented without touching the lock.
#include <orvek/atomic.h>
#include <orvek/mutex.h>
#include <orvek/refcount.h>
#include <orvek/spinlock.h>

// The decrement under the lock: true when the count reached 0. A count that
// was already 0 or below is pinned at the saturation value.
static bool refcount_final_dec(refcount_t *r)
{
	int old = atomic_fetch_sub(1, &r->refs);

	if (old == 1)
		return true;
	if (unlikely(old <= 0)) {
		refcount_set(r, REFCOUNT_SATURATED);
		__refcount_report_underflow();
	}
	return false;
}

extern "C" bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock)
{
	if (refcount_dec_not_one(r))
		return false;

	mutex_lock(lock);
	if (!refcount_final_dec(r)) {
		mutex_unlock(lock);
		return false;
	}
	return true;
}

extern "C" bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock)
{
	if (refcount_dec_not_one(r))
		return false;

	spin_lock(lock);
	if (!refcount_final_dec(r)) {
		spin_unlock(lock);
		return false;
	}
	return true;
}

extern "C" bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags)
{
	if (refcount_dec_not_one(r))
		return false;

	spin_lock_irqsave(lock, *flags);
	if (!refcount_final_dec(r)) {
		spin_unlock_irqrestore(lock, *flags);
		return false;
	}
	return true;
}

// Decrements v unless that would bring it from 1 to 0; true when it did.
static bool atomic_dec_unless_one(atomic_t *v)
{
	int old = atomic_read(v);

	while (old != 1) {
		if (atomic_try_cmpxchg(v, &old, old - 1))
			return true;
	}
	return false;
}

extern "C" int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock)
{
	if (atomic_dec_unless_one(atomic))
		return 0;

	spin_lock(lock);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock(lock);
	return 0;
}

extern "C" int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
{
	if (atomic_dec_unless_one(atomic))
		return 0;

	spin_lock_irqsave(lock, *flags);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock_irqrestore(lock, *flags);
	return 0;
}
