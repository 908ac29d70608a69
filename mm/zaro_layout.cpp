// ZARO object layout, slab orders and the random object order of new
// slabs. Everything here runs before a cache becomes visible, on the
// descriptor being opened, so it takes no locks.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/cmdline.h>
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/prandom.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/string.h>

#include "slab.h"

constinit unsigned int zaro_min_order = 0;
constinit unsigned int zaro_max_order = 3;
constinit unsigned int zaro_min_objects = 0;
constinit unsigned int slab_present_cpus = 0;

// The order options are early options (handled before the memory
// start-up creates the first cache); each is always consumed.
//
// A minimum order above the largest one the page allocator serves would
// make every cache impossible (the boot then stops creating the kmalloc
// caches): both ends are limited to it, and the maximum is raised to the
// minimum so that the search range is never empty.
int __init setup_zaro_min_order(char *str)
{
	int order;

	if (str && get_option(&str, &order) && order >= 0) {
		zaro_min_order = min_t(unsigned int, (unsigned int)order, ZARO_MAX_ORDER_LIMIT);
		if (zaro_max_order < zaro_min_order)
			zaro_max_order = zaro_min_order;
	}
	return 0;
}
early_param("zaro_min_order", setup_zaro_min_order);

int __init setup_zaro_max_order(char *str)
{
	int order;

	if (str && get_option(&str, &order) && order >= 0) {
		zaro_max_order = min_t(unsigned int, (unsigned int)order, ZARO_MAX_ORDER_LIMIT);
		if (zaro_max_order < zaro_min_order)
			zaro_max_order = zaro_min_order;
	}
	return 0;
}
early_param("zaro_max_order", setup_zaro_max_order);

int __init setup_zaro_min_objects(char *str)
{
	int objects;

	if (str && get_option(&str, &objects) && objects >= 0)
		zaro_min_objects = (unsigned int)objects;
	return 0;
}
early_param("zaro_min_objects", setup_zaro_min_objects);

unsigned int calc_slab_order(unsigned int size, unsigned int min_objects, unsigned int max_order,
			     unsigned int fract_leftover)
{
	unsigned int min_order = zaro_min_order;

	if ((PAGE_SIZE << min_order) / size > MAX_OBJS_PER_PAGE)
		return slab_get_order((unsigned long)size * MAX_OBJS_PER_PAGE) - 1;

	for (unsigned int order = max_t(unsigned int, min_order, slab_get_order((unsigned long)min_objects * size));
	     order <= max_order; order++) {
		unsigned long slab_size = PAGE_SIZE << order;
		unsigned long rem = slab_size % size;

		if (rem <= slab_size / fract_leftover)
			return order;
	}
	return max_order + 1;
}

unsigned int calculate_order(unsigned int size)
{
	unsigned int min_objects = zaro_min_objects;
	unsigned int order;

	if (!min_objects) {
		unsigned int nr_cpus = slab_present_cpus;

		if (nr_cpus <= 1)
			nr_cpus = nr_cpu_ids;
		min_objects = 4 * ((unsigned int)fls((int)nr_cpus) + 1);
	}
	unsigned int max_objects = (unsigned int)((PAGE_SIZE << zaro_max_order) / size);
	min_objects = min_t(unsigned int, min_objects, max_objects);

	while (min_objects > 1) {
		for (unsigned int fraction = 16; fraction >= 4; fraction /= 2) {
			order = calc_slab_order(size, min_objects, zaro_max_order, fraction);
			if (order <= zaro_max_order)
				return order;
		}
		min_objects--;
	}

	order = calc_slab_order(size, 1, zaro_max_order, 1);
	if (order <= zaro_max_order)
		return order;

	order = calc_slab_order(size, 1, ZARO_MAX_ORDER_LIMIT + 1, 1);
	if (order <= ZARO_MAX_ORDER_LIMIT)
		return order;
	return UINT_MAX;
}

int calculate_sizes(struct kmem_cache *s)
{
	slab_flags_t flags = s->flags;
	unsigned int size = ALIGN(s->object_size, (unsigned int)sizeof(void *));
	unsigned int order;

	if ((flags & SLAB_POISON) && !(flags & SLAB_DESTROY_BY_RCU) && !s->ctor)
		s->flags |= SLAB_OBJECT_POISON;
	else
		s->flags &= ~SLAB_OBJECT_POISON;

	if ((flags & SLAB_RED_ZONE) && size == s->object_size)
		size += sizeof(void *);

	s->inuse = size;

	if ((flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON)) || ((flags & SLAB_RED_ZONE) && s->object_size < sizeof(void *)) ||
	    s->ctor) {
		// The free pointer may not overlay the object: its bytes are
		// poisoned, guarded, read after free, or built by the
		// constructor.
		s->offset = size;
		size += sizeof(void *);
	} else {
		s->offset = ALIGN_DOWN(s->object_size / 2, (unsigned int)sizeof(void *));
	}

	if (flags & SLAB_STORE_USER) {
		size += 2 * sizeof(struct track);
		if (flags & SLAB_KMALLOC)
			size += sizeof(unsigned int);
	}

	if (flags & SLAB_RED_ZONE) {
		size += sizeof(void *);
		s->red_left_pad = ALIGN((unsigned int)sizeof(void *), s->align);
		size += s->red_left_pad;
	}

	size = ALIGN(size, s->align);
	s->size = size;
	s->reciprocal_size = reciprocal_value(size);
	order = calculate_order(size);
	if (order == UINT_MAX)
		return 0;

	s->allocflags = 0;
	if (order)
		s->allocflags |= __GFP_COMP;
	if (s->flags & SLAB_CACHE_DMA)
		s->allocflags |= GFP_DMA;
	if (s->flags & SLAB_CACHE_DMA32)
		s->allocflags |= GFP_DMA32;
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		s->allocflags |= __GFP_RECLAIMABLE;

	s->oo = oo_make(order, size);
	s->min = oo_make(slab_get_order(size), size);
	return !!oo_objects(s->oo);
}

void set_min_partial(struct kmem_cache *s, unsigned long min)
{
	s->min_partial = min < 5 ? 5 : min > 10 ? 10 : min;
}

void set_cpu_partial(struct kmem_cache *s)
{
	unsigned int nr_objects;

	if (!kmem_cache_has_cpu_partial(s))
		nr_objects = 0;
	else if (s->size >= PAGE_SIZE)
		nr_objects = 6;
	else if (s->size >= 1024)
		nr_objects = 24;
	else if (s->size >= 256)
		nr_objects = 52;
	else
		nr_objects = 120;
	s->cpu_partial = nr_objects;
	// Slabs on a per-CPU partial chain are assumed to be half full.
	s->cpu_partial_slabs = DIV_ROUND_UP(nr_objects * 2, oo_objects(s->oo));
}

// The generator's components need lower bounds to leave their all-zero
// fixed points.
static void slab_seed_state(struct rnd_state *state, u64 seed)
{
	u32 i = (u32)((seed >> 32) ^ (seed << 10) ^ seed);

	state->s1 = i < 2 ? i + 2 : i;
	state->s2 = i < 8 ? i + 8 : i;
	state->s3 = i < 16 ? i + 16 : i;
	state->s4 = i < 128 ? i + 128 : i;
}

int cache_random_seq_create(struct kmem_cache *s, unsigned int count, gfp_t gfp)
{
	struct rnd_state state;
	u64 seed = 0;

	if (count < 2 || s->random_seq)
		return 0;
	s->random_seq = (unsigned int *)kcalloc(count, sizeof(unsigned int), gfp);
	if (!s->random_seq)
		return -ENOMEM;

	get_random_bytes(&seed, sizeof(seed));
	slab_seed_state(&state, seed);
	for (unsigned int i = 0; i < count; i++)
		s->random_seq[i] = i;
	for (unsigned int i = count - 1; i > 0; i--) {
		unsigned int j = prandom_u32_state(&state) % (i + 1);
		unsigned int t = s->random_seq[i];

		s->random_seq[i] = s->random_seq[j];
		s->random_seq[j] = t;
	}
	return 0;
}

void cache_random_seq_destroy(struct kmem_cache *s)
{
	kfree(s->random_seq);
	s->random_seq = nullptr;
}

int init_cache_random_seq(struct kmem_cache *s)
{
	unsigned int count = oo_objects(s->oo);
	int err;

	if (s->random_seq)
		return 0;
	err = cache_random_seq_create(s, count, GFP_KERNEL);
	if (err) {
		pr_err("ZARO: Unable to initialize free list for %s\n", s->name);
		return err;
	}
	if (s->random_seq) {
		for (unsigned int i = 0; i < count; i++)
			s->random_seq[i] *= s->size;
	}
	return 0;
}
