// Lock-and-count words. The fast path updates the count by compare-exchange
// of the whole word and runs only while the embedded lock is free; after
// 100 failed attempts, or when the lock is held, the operation takes the
// lock and works on the count with plain stores.
#include <orvek/bug.h>
#include <orvek/lockref.h>

namespace {
constexpr int LOCKREF_RETRIES = 100;

// The lock half of a snapshot of the word.
inline bool snapshot_unlocked(const struct lockref &old)
{
	return atomic_read(&old.lock.rlock.raw_lock.val) == 0;
}

enum class fast { done, fallback };

// Runs op on snapshots of the word until the compare-exchange succeeds.
// op(old, new_) fills new_ from old and returns false to take an early exit;
// op sets its result afresh on every attempt, since an attempt whose
// compare-exchange failed has not happened. Returns fallback when the lock was seen
// held or the retries ran out.
template <typename Op>
fast lockref_cmpxchg_loop(struct lockref *lockref, Op op)
{
	struct lockref old;

	old.lock_count = __atomic_load_n(&lockref->lock_count, __ATOMIC_RELAXED);
	for (int retry = 0; retry < LOCKREF_RETRIES; retry++) {
		if (!snapshot_unlocked(old))
			return fast::fallback;
		struct lockref new_ = old;
		if (!op(old, new_))
			return fast::done;
		if (__atomic_compare_exchange_n(&lockref->lock_count, &old.lock_count, new_.lock_count,
						false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return fast::done;
	}
	return fast::fallback;
}
} // namespace

extern "C" void lockref_get(struct lockref *lockref)
{
	auto r = lockref_cmpxchg_loop(lockref, [](const struct lockref &, struct lockref &n) {
		n.count++;
		return true;
	});
	if (r == fast::done)
		return;

	spin_lock(&lockref->lock);
	lockref->count++;
	spin_unlock(&lockref->lock);
}

extern "C" int lockref_get_not_zero(struct lockref *lockref)
{
	int retval = 0;
	auto r = lockref_cmpxchg_loop(lockref, [&](const struct lockref &o, struct lockref &n) {
		retval = 0;
		if (o.count <= 0)
			return false;
		n.count++;
		retval = 1;
		return true;
	});
	if (r == fast::done)
		return retval;

	retval = 0;
	spin_lock(&lockref->lock);
	if (lockref->count > 0) {
		lockref->count++;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}

extern "C" int lockref_put_not_zero(struct lockref *lockref)
{
	int retval = 0;
	auto r = lockref_cmpxchg_loop(lockref, [&](const struct lockref &o, struct lockref &n) {
		retval = 0;
		if (o.count <= 1)
			return false;
		n.count--;
		retval = 1;
		return true;
	});
	if (r == fast::done)
		return retval;

	retval = 0;
	spin_lock(&lockref->lock);
	if (lockref->count > 1) {
		lockref->count--;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}

extern "C" int lockref_put_return(struct lockref *lockref)
{
	int retval = -1;
	auto r = lockref_cmpxchg_loop(lockref, [&](const struct lockref &o, struct lockref &n) {
		if (o.count <= 0) {
			retval = -1;
			return false;
		}
		n.count--;
		retval = n.count;
		return true;
	});
	return r == fast::done ? retval : -1;
}

extern "C" int lockref_put_or_lock(struct lockref *lockref)
{
	bool slow = false;
	auto r = lockref_cmpxchg_loop(lockref, [&](const struct lockref &o, struct lockref &n) {
		slow = false;
		if (o.count <= 1) {
			slow = true;
			return false;
		}
		n.count--;
		return true;
	});
	if (r == fast::done && !slow)
		return 1;

	spin_lock(&lockref->lock);
	if (lockref->count <= 1)
		return 0;
	lockref->count--;
	spin_unlock(&lockref->lock);
	return 1;
}

extern "C" void lockref_mark_dead(struct lockref *lockref)
{
	BUG_ON(!spin_is_locked(&lockref->lock));
	lockref->count = LOCKREF_DEAD_COUNT;
}

extern "C" int lockref_get_not_dead(struct lockref *lockref)
{
	int retval = 0;
	auto r = lockref_cmpxchg_loop(lockref, [&](const struct lockref &o, struct lockref &n) {
		retval = 0;
		if (o.count < 0)
			return false;
		n.count++;
		retval = 1;
		return true;
	});
	if (r == fast::done)
		return retval;

	retval = 0;
	spin_lock(&lockref->lock);
	if (lockref->count >= 0) {
		lockref->count++;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}
