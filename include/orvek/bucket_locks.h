// Arrays of spinlocks for hash tables that guard their buckets with fewer
// locks than buckets: a hash selects lock (hash & mask).
#pragma once

#include <orvek/gfp.h>
#include <orvek/mutex.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

__BEGIN_DECLS
// Allocates min(possible CPUs capped at 64 times cpu_mult, max_size)
// locks, or exactly max_size when cpu_mult is 0; stores the array and
// count - 1. max_size must be non-zero. name and key name the lock class
// for lock debugging only. 0 or -ENOMEM (nothing stored).
int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *locks_mask, size_t max_size, unsigned int cpu_mult,
			     gfp_t gfp, const char *name, struct lock_class_key *key);
void free_bucket_spinlocks(spinlock_t *locks);
__END_DECLS

#define alloc_bucket_spinlocks(locks, lock_mask, max_size, cpu_mult, gfp)                                  \
	({                                                                                                  \
		static struct lock_class_key __key;                                                         \
		__alloc_bucket_spinlocks(locks, lock_mask, max_size, cpu_mult, gfp, #locks, &__key);        \
	})
