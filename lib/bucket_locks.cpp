// Bucket spinlock arrays.
#include <orvek/bucket_locks.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/slab.h>
#include <orvek/smp.h>

extern "C" int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *locks_mask, size_t max_size,
					unsigned int cpu_mult, gfp_t gfp, const char *name,
					struct lock_class_key *key)
{
	spinlock_t *tlocks;
	unsigned int size;

	(void)name;
	(void)key;
	// A zero-sized array has no mask to give; callers pass a size.
	if (WARN_ON_ONCE(!max_size))
		return -EINVAL;

	if (cpu_mult) {
		unsigned int nr_pcpus = min_t(unsigned int, nr_cpu_ids, 64U);
		size = min_t(unsigned int, nr_pcpus * cpu_mult, max_size);
	} else {
		size = (unsigned int)max_size;
	}

	tlocks = (spinlock_t *)kvmalloc((size_t)size * sizeof(spinlock_t), gfp);
	if (!tlocks)
		return -ENOMEM;
	for (unsigned int i = 0; i < size; i++)
		spin_lock_init(&tlocks[i]);

	*locks = tlocks;
	*locks_mask = size - 1;
	return 0;
}

extern "C" void free_bucket_spinlocks(spinlock_t *locks)
{
	kvfree(locks);
}
