// Embedded reference count with a release callback: the object is freed by
// release() when the last reference is dropped. Misuse (a get on a freed
// object, a put below zero) saturates the count and leaks the object.
#pragma once

#include <orvek/compiler.h>
#include <orvek/mutex.h>
#include <orvek/refcount.h>
#include <orvek/spinlock.h>

struct kref {
	refcount_t refcount;
};

#define KREF_INIT(n) {.refcount = REFCOUNT_INIT(n)}

static inline void kref_init(struct kref *kref)
{
	refcount_set(&kref->refcount, 1);
}

static inline unsigned int kref_read(const struct kref *kref)
{
	return refcount_read(&kref->refcount);
}

// The caller must already hold a reference.
static inline void kref_get(struct kref *kref)
{
	refcount_inc(&kref->refcount);
}

// Returns 1 when this put released the object (release() was called).
static inline int kref_put(struct kref *kref, void (*release)(struct kref *kref))
{
	if (refcount_dec_and_test(&kref->refcount)) {
		release(kref);
		return 1;
	}
	return 0;
}

// As kref_put, but the final drop happens with the mutex held so that a
// lookup under the same mutex cannot find the object while it is released;
// release() is called with the mutex held and must unlock it.
static inline int kref_put_mutex(struct kref *kref, void (*release)(struct kref *kref),
				 struct mutex *lock)
{
	if (refcount_dec_and_mutex_lock(&kref->refcount, lock)) {
		release(kref);
		return 1;
	}
	return 0;
}

// Spinlock form of kref_put_mutex; release() must unlock.
static inline int kref_put_lock(struct kref *kref, void (*release)(struct kref *kref),
				spinlock_t *lock)
{
	if (refcount_dec_and_lock(&kref->refcount, lock)) {
		release(kref);
		return 1;
	}
	return 0;
}

// For lookups that find an object whose last reference may be going away
// concurrently (under RCU or a lookup lock): takes a reference only while
// the count is not 0. Returns nonzero on success.
[[nodiscard]] static inline int kref_get_unless_zero(struct kref *kref)
{
	return refcount_inc_not_zero(&kref->refcount);
}
