// A spinlock and a reference count in one 64-bit word. While the lock is
// free the count is changed by one compare-exchange of the whole word;
// holders of the lock see a stable count and change it with plain stores.
#pragma once

#include <orvek/compiler.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

struct lockref {
	union {
		u64 lock_count;
		struct {
			spinlock_t lock; // low half; 0 exactly when unlocked
			int count;       // high half; guarded by lock on the slow path
		};
	};
} __aligned(8);

static_assert(sizeof(spinlock_t) == 4, "the lock must fill the low half of the word");
static_assert(sizeof(struct lockref) == 8, "lock and count share one 64-bit word");

// Any negative count is dead; this is the value lockref_mark_dead stores.
#define LOCKREF_DEAD_COUNT (-128)

__BEGIN_DECLS
void lockref_get(struct lockref *lockref);
int lockref_put_return(struct lockref *lockref);
int lockref_get_not_zero(struct lockref *lockref);
int lockref_put_not_zero(struct lockref *lockref);
int lockref_put_or_lock(struct lockref *lockref);
void lockref_mark_dead(struct lockref *lockref);
int lockref_get_not_dead(struct lockref *lockref);
__END_DECLS

static inline bool __lockref_is_dead(const struct lockref *l)
{
	return (int)l->count < 0;
}
