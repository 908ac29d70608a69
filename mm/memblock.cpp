// The boot memory allocator. Each type keeps its regions sorted by base,
// never overlapping, with touching neighbours of equal node and flags
// merged; an empty type holds one region of size 0. No locks: everything
// runs on the boot processor, or later under the memory-hotplug
// serialisation of the callers.
#include <arch/pgtable.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/stackdump.h>
#include <orvek/string.h>

#include "memblock_internal.h"

// Each type starts empty: one region of size 0 that belongs to no node.
struct memblock_region memblock_memory_init_regions[INIT_MEMBLOCK_REGIONS] = {
	{0, 0, MEMBLOCK_NONE, MAX_NUMNODES}};
struct memblock_region memblock_reserved_init_regions[INIT_MEMBLOCK_RESERVED_REGIONS] = {
	{0, 0, MEMBLOCK_NONE, MAX_NUMNODES}};

#define SMP_CACHE_BYTES 64

extern "C" {
struct memblock memblock = {
	.bottom_up = false,
	.current_limit = MEMBLOCK_ALLOC_ANYWHERE,
	.memory = {
		.cnt = 1,
		.max = INIT_MEMBLOCK_REGIONS,
		.total_size = 0,
		.regions = memblock_memory_init_regions,
		.name = "memory",
	},
	.reserved = {
		.cnt = 1,
		.max = INIT_MEMBLOCK_RESERVED_REGIONS,
		.total_size = 0,
		.regions = memblock_reserved_init_regions,
		.name = "reserved",
	},
};

int memblock_debug;
bool movable_node_enabled;
unsigned long max_low_pfn;
unsigned long min_low_pfn;
unsigned long max_pfn;
unsigned long long max_possible_pfn;
}

static int memblock_can_resize;
int memblock_memory_in_slab;
int memblock_reserved_in_slab;
static bool system_has_some_mirror;
// Cleared by memblock_discard: from then on no region is skipped by node
// or flag.
struct memblock_type *memblock_memory = &memblock.memory;

static void memblock_warn_maxnodes(bool &warned)
{
	if (!warned) {
		warned = true;
		pr_warn("Usage of MAX_NUMNODES is deprecated. Use NUMA_NO_NODE instead\n");
		dump_stack();
	}
}

static inline phys_addr_t memblock_cap_size(phys_addr_t base, phys_addr_t *size)
{
	return *size = min(*size, PHYS_ADDR_MAX - base);
}

static enum memblock_flags choose_memblock_flags(void)
{
	return system_has_some_mirror ? MEMBLOCK_MIRROR : MEMBLOCK_NONE;
}

static unsigned long memblock_addrs_overlap(phys_addr_t base1, phys_addr_t size1, phys_addr_t base2,
					    phys_addr_t size2)
{
	return ((base1 < (base2 + size2)) && (base2 < (base1 + size1)));
}

extern "C" bool memblock_overlaps_region(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	memblock_cap_size(base, &size);
	for (unsigned long i = 0; i < type->cnt; i++)
		if (memblock_addrs_overlap(base, size, type->regions[i].base, type->regions[i].size))
			return true;
	return false;
}

static bool should_skip_region(struct memblock_type *type, struct memblock_region *m, int nid, int flags)
{
	int m_nid = memblock_get_region_node(m);

	// Reserved regions, and every region once the arrays are discarded,
	// are never skipped.
	if (type != memblock_memory)
		return false;
	if (nid != NUMA_NO_NODE && nid != m_nid)
		return true;
	if (movable_node_enabled && memblock_is_hotpluggable(m) && !(flags & MEMBLOCK_HOTPLUG))
		return true;
	if ((flags & MEMBLOCK_MIRROR) && !(m->flags & MEMBLOCK_MIRROR))
		return true;
	if (!(flags & MEMBLOCK_NOMAP) && memblock_is_nomap(m))
		return true;
	if (!(flags & MEMBLOCK_DRIVER_MANAGED) && (m->flags & MEMBLOCK_DRIVER_MANAGED))
		return true;
	return false;
}

extern "C" void __next_mem_range(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
				 struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
				 int *out_nid)
{
	int idx_a = *idx & 0xffffffff;
	int idx_b = *idx >> 32;
	static bool warned;

	if (nid == MAX_NUMNODES) {
		memblock_warn_maxnodes(warned);
		nid = NUMA_NO_NODE;
	}

	for (; idx_a < (int)type_a->cnt; idx_a++) {
		struct memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;
		int m_nid = memblock_get_region_node(m);

		if (should_skip_region(type_a, m, nid, flags))
			continue;

		if (!type_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = m_nid;
			idx_a++;
			*idx = (u32)idx_a | (u64)idx_b << 32;
			return;
		}

		// Gap k of type_b lies between region k-1's end and region k's
		// base; there are cnt + 1 gaps.
		for (; idx_b < (int)type_b->cnt + 1; idx_b++) {
			struct memblock_region *r;
			phys_addr_t r_start, r_end;

			r = &type_b->regions[idx_b];
			r_start = idx_b ? r[-1].base + r[-1].size : 0;
			r_end = idx_b < (int)type_b->cnt ? r->base : PHYS_ADDR_MAX;

			if (r_start >= m_end)
				break;
			if (m_start < r_end) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = m_nid;
				if (m_end <= r_end)
					idx_a++;
				else
					idx_b++;
				*idx = (u32)idx_a | (u64)idx_b << 32;
				return;
			}
		}
	}

	*idx = ULLONG_MAX;
}

extern "C" void __next_mem_range_rev(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
				     struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
				     int *out_nid)
{
	int idx_a = *idx & 0xffffffff;
	int idx_b = *idx >> 32;
	static bool warned;

	if (nid == MAX_NUMNODES) {
		memblock_warn_maxnodes(warned);
		nid = NUMA_NO_NODE;
	}

	if (*idx == (u64)ULLONG_MAX) {
		idx_a = type_a->cnt - 1;
		idx_b = type_b ? (int)type_b->cnt : -1;
	}

	for (; idx_a >= 0; idx_a--) {
		struct memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;
		int m_nid = memblock_get_region_node(m);

		if (should_skip_region(type_a, m, nid, flags))
			continue;

		if (!type_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = m_nid;
			idx_a--;
			*idx = (u32)idx_a | (u64)idx_b << 32;
			return;
		}

		for (; idx_b >= 0; idx_b--) {
			struct memblock_region *r;
			phys_addr_t r_start, r_end;

			r = &type_b->regions[idx_b];
			r_start = idx_b ? r[-1].base + r[-1].size : 0;
			r_end = idx_b < (int)type_b->cnt ? r->base : PHYS_ADDR_MAX;

			if (r_end <= m_start)
				break;
			if (m_end > r_start) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = m_nid;
				if (m_start >= r_start)
					idx_a--;
				else
					idx_b--;
				*idx = (u32)idx_a | (u64)idx_b << 32;
				return;
			}
		}
	}

	*idx = ULLONG_MAX;
}

static phys_addr_t __memblock_find_range_bottom_up(phys_addr_t start, phys_addr_t end, phys_addr_t size,
						   phys_addr_t align, int nid, enum memblock_flags flags)
{
	phys_addr_t this_start, this_end;
	u64 i;

	for_each_free_mem_range(i, nid, flags, &this_start, &this_end, nullptr) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);

		phys_addr_t cand = round_up(this_start, align);
		if (cand < this_end && this_end - cand >= size)
			return cand;
	}
	return 0;
}

static phys_addr_t __memblock_find_range_top_down(phys_addr_t start, phys_addr_t end, phys_addr_t size,
						  phys_addr_t align, int nid, enum memblock_flags flags)
{
	phys_addr_t this_start, this_end;
	u64 i;

	for_each_free_mem_range_reverse(i, nid, flags, &this_start, &this_end, nullptr) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);

		if (this_end < size)
			continue;

		phys_addr_t cand = round_down(this_end - size, align);
		if (cand >= this_start)
			return cand;
	}
	return 0;
}

extern "C" phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start,
						   phys_addr_t end, int nid, enum memblock_flags flags)
{
	if (end == MEMBLOCK_ALLOC_ACCESSIBLE || end == MEMBLOCK_ALLOC_NOLEAKTRACE)
		end = memblock.current_limit;

	// Page 0 is never handed out.
	start = max_t(phys_addr_t, start, PAGE_SIZE);
	end = max(start, end);

	if (memblock_bottom_up())
		return __memblock_find_range_bottom_up(start, end, size, align, nid, flags);
	return __memblock_find_range_top_down(start, end, size, align, nid, flags);
}

static phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size, phys_addr_t align)
{
	enum memblock_flags flags = choose_memblock_flags();

again:
	phys_addr_t ret = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE, flags);
	if (!ret && (flags & MEMBLOCK_MIRROR)) {
		pr_warn("Could not allocate %pap bytes of mirrored memory\n", &size);
		flags = (enum memblock_flags)(flags & ~MEMBLOCK_MIRROR);
		goto again;
	}
	return ret;
}

static void memblock_remove_region(struct memblock_type *type, unsigned long r)
{
	type->total_size -= type->regions[r].size;
	memmove(&type->regions[r], &type->regions[r + 1], (type->cnt - (r + 1)) * sizeof(type->regions[r]));
	type->cnt--;

	if (type->cnt == 0) {
		WARN_ON(type->total_size != 0);
		type->cnt = 1;
		type->regions[0].base = 0;
		type->regions[0].size = 0;
		type->regions[0].flags = MEMBLOCK_NONE;
		type->regions[0].nid = MAX_NUMNODES;
	}
}

extern "C" int memblock_reserve(phys_addr_t base, phys_addr_t size);

// Doubles the region array of a type. The new area being reserved, when
// the type is "reserved", is avoided so that the array does not land on
// the range whose insertion needs it.
static int memblock_double_array(struct memblock_type *type, phys_addr_t new_area_start,
				 phys_addr_t new_area_size)
{
	struct memblock_region *new_array, *old_array;
	phys_addr_t old_alloc_size, new_alloc_size;
	phys_addr_t old_size, new_size, addr, new_end;
	int use_slab = slab_is_available();
	int *in_slab;

	if (!memblock_can_resize)
		return -1;

	old_size = type->max * sizeof(struct memblock_region);
	new_size = old_size << 1;
	old_alloc_size = PAGE_ALIGN(old_size);
	new_alloc_size = PAGE_ALIGN(new_size);

	in_slab = type == &memblock.memory ? &memblock_memory_in_slab : &memblock_reserved_in_slab;

	if (use_slab) {
		new_array = (struct memblock_region *)kmalloc(new_size, GFP_KERNEL);
		addr = new_array ? __pa(new_array) : 0;
	} else {
		if (type != &memblock.reserved)
			new_area_start = new_area_size = 0;

		addr = memblock_find_in_range(new_area_start + new_area_size, memblock.current_limit, new_alloc_size,
					      PAGE_SIZE);
		if (!addr && new_area_size)
			addr = memblock_find_in_range(0, min(new_area_start, memblock.current_limit), new_alloc_size,
						      PAGE_SIZE);

		new_array = addr ? (struct memblock_region *)__va(addr) : nullptr;
	}
	if (!addr) {
		pr_err("memblock: Failed to double %s array from %ld to %ld entries !\n", type->name,
		       (long)type->max, (long)type->max * 2);
		return -1;
	}

	new_end = addr + new_size - 1;
	memblock_dbg("memblock: %s is doubled to %ld at [%pa-%pa]", type->name, (long)type->max * 2, &addr,
		     &new_end);

	memcpy(new_array, type->regions, old_size);
	memset(new_array + type->max, 0, old_size);
	old_array = type->regions;
	type->regions = new_array;
	type->max <<= 1;

	if (*in_slab)
		kfree(old_array);
	else if (old_array != memblock_memory_init_regions && old_array != memblock_reserved_init_regions)
		memblock_free(old_array, old_alloc_size);

	// Reserving the new array cannot need another doubling: the array
	// was just doubled and has room.
	if (!use_slab)
		BUG_ON(memblock_reserve(addr, new_alloc_size));

	*in_slab = use_slab;
	return 0;
}

static void memblock_merge_regions(struct memblock_type *type)
{
	unsigned long i = 0;

	while (i + 1 < type->cnt) {
		struct memblock_region *self = &type->regions[i];
		struct memblock_region *next = &type->regions[i + 1];

		if (self->base + self->size != next->base || memblock_get_region_node(self) !=
		    memblock_get_region_node(next) || self->flags != next->flags) {
			BUG_ON(self->base + self->size > next->base);
			i++;
			continue;
		}

		self->size += next->size;
		memmove(next, next + 1, (type->cnt - (i + 2)) * sizeof(*next));
		type->cnt--;
	}
}

static void memblock_insert_region(struct memblock_type *type, int idx, phys_addr_t base, phys_addr_t size,
				   int nid, enum memblock_flags flags)
{
	struct memblock_region *rgn = &type->regions[idx];

	BUG_ON(type->cnt >= type->max);
	memmove(rgn + 1, rgn, (type->cnt - idx) * sizeof(*rgn));
	rgn->base = base;
	rgn->size = size;
	rgn->flags = flags;
	rgn->nid = nid;
	type->cnt++;
	type->total_size += size;
}

static int memblock_add_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size, int nid,
			      enum memblock_flags flags)
{
	bool insert = false;
	phys_addr_t obase = base;
	phys_addr_t end = base + memblock_cap_size(base, &size);
	int idx, nr_new;
	struct memblock_region *rgn;

	if (!size)
		return 0;

	if (type->regions[0].size == 0) {
		WARN_ON(type->cnt != 1 || type->total_size);
		type->regions[0].base = base;
		type->regions[0].size = size;
		type->regions[0].flags = flags;
		type->regions[0].nid = nid;
		type->total_size = size;
		return 0;
	}

	// When even the worst case fits, insert at once instead of counting.
	if (type->cnt * 2 + 1 < type->max)
		insert = true;

repeat:
	base = obase;
	nr_new = 0;

	for (idx = 0; idx < (int)type->cnt; idx++) {
		rgn = &type->regions[idx];
		phys_addr_t rbase = rgn->base;
		phys_addr_t rend = rbase + rgn->size;

		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		if (rbase > base) {
			WARN_ON(nid != memblock_get_region_node(rgn));
			WARN_ON(flags != rgn->flags);
			nr_new++;
			if (insert)
				memblock_insert_region(type, idx++, base, rbase - base, nid, flags);
		}
		base = min(rend, end);
	}

	if (base < end) {
		nr_new++;
		if (insert)
			memblock_insert_region(type, idx, base, end - base, nid, flags);
	}

	if (!nr_new)
		return 0;

	if (!insert) {
		while (type->cnt + nr_new > type->max)
			if (memblock_double_array(type, obase, size) < 0)
				return -ENOMEM;
		insert = true;
		goto repeat;
	}

	memblock_merge_regions(type);
	return 0;
}

extern "C" int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid, enum memblock_flags flags)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] nid=%d flags=%x %pS\n", __func__, &base, &end, nid, (unsigned)flags,
		     __builtin_return_address(0));
	return memblock_add_range(&memblock.memory, base, size, nid, flags);
}

extern "C" int memblock_add(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));
	return memblock_add_range(&memblock.memory, base, size, MAX_NUMNODES, MEMBLOCK_NONE);
}

// Splits regions at base and base + size so that the range is covered by
// whole regions [*start_rgn, *end_rgn).
static int memblock_isolate_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size, int *start_rgn,
				  int *end_rgn)
{
	phys_addr_t end = base + memblock_cap_size(base, &size);
	int idx;
	struct memblock_region *rgn;

	*start_rgn = *end_rgn = 0;

	if (!size)
		return 0;

	while (type->cnt + 2 > type->max)
		if (memblock_double_array(type, base, size) < 0)
			return -ENOMEM;

	for (idx = 0; idx < (int)type->cnt; idx++) {
		rgn = &type->regions[idx];
		phys_addr_t rbase = rgn->base;
		phys_addr_t rend = rbase + rgn->size;

		if (rbase >= end)
			break;
		if (rend <= base)
			continue;

		if (rbase < base) {
			rgn->base = base;
			rgn->size -= base - rbase;
			type->total_size -= base - rbase;
			memblock_insert_region(type, idx, rbase, base - rbase, memblock_get_region_node(rgn),
					       rgn->flags);
		} else if (rend > end) {
			rgn->base = end;
			rgn->size -= end - rbase;
			type->total_size -= end - rbase;
			memblock_insert_region(type, idx--, rbase, end - rbase, memblock_get_region_node(rgn),
					       rgn->flags);
		} else {
			if (!*end_rgn)
				*start_rgn = idx;
			*end_rgn = idx + 1;
		}
	}
	return 0;
}

static int memblock_remove_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	int start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;
	for (int i = end_rgn - 1; i >= start_rgn; i--)
		memblock_remove_region(type, i);
	return 0;
}

extern "C" int memblock_remove(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));
	return memblock_remove_range(&memblock.memory, base, size);
}

extern "C" void memblock_free(void *ptr, size_t size)
{
	if (ptr)
		memblock_phys_free(__pa(ptr), size);
}

extern "C" int memblock_phys_free(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));
	return memblock_remove_range(&memblock.reserved, base, size);
}

extern "C" int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));
	return memblock_add_range(&memblock.reserved, base, size, MAX_NUMNODES, MEMBLOCK_NONE);
}

static int memblock_setclr_flag(phys_addr_t base, phys_addr_t size, int set, int flag)
{
	struct memblock_type *type = &memblock.memory;
	int start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;

	for (int i = start_rgn; i < end_rgn; i++) {
		struct memblock_region *r = &type->regions[i];
		if (set)
			r->flags = (enum memblock_flags)(r->flags | flag);
		else
			r->flags = (enum memblock_flags)(r->flags & ~flag);
	}
	memblock_merge_regions(type);
	return 0;
}

extern "C" int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 1, MEMBLOCK_HOTPLUG);
}

extern "C" int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 0, MEMBLOCK_HOTPLUG);
}

extern "C" int memblock_mark_mirror(phys_addr_t base, phys_addr_t size)
{
	if (!mirrored_kernelcore)
		return 0;
	system_has_some_mirror = true;
	return memblock_setclr_flag(base, size, 1, MEMBLOCK_MIRROR);
}

extern "C" int memblock_mark_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 1, MEMBLOCK_NOMAP);
}

extern "C" int memblock_clear_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 0, MEMBLOCK_NOMAP);
}

extern "C" int memblock_set_node(phys_addr_t base, phys_addr_t size, struct memblock_type *type, int nid)
{
	int start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;
	for (int i = start_rgn; i < end_rgn; i++)
		type->regions[i].nid = nid;
	memblock_merge_regions(type);
	return 0;
}

extern "C" void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn,
				     int *out_nid)
{
	struct memblock_type *type = &memblock.memory;
	struct memblock_region *r = nullptr;
	int r_nid = 0;

	while (++*idx < (int)type->cnt) {
		r = &type->regions[*idx];
		r_nid = memblock_get_region_node(r);

		if (PFN_UP(r->base) >= PFN_DOWN(r->base + r->size))
			continue;
		if (nid == MAX_NUMNODES || nid == r_nid)
			break;
	}
	if (*idx >= (int)type->cnt) {
		*idx = -1;
		return;
	}

	if (out_start_pfn)
		*out_start_pfn = PFN_UP(r->base);
	if (out_end_pfn)
		*out_end_pfn = PFN_DOWN(r->base + r->size);
	if (out_nid)
		*out_nid = r_nid;
}

extern "C" phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start,
						phys_addr_t end, int nid, bool exact_nid)
{
	enum memblock_flags flags = choose_memblock_flags();
	phys_addr_t found;
	static bool warned;

	if (nid == MAX_NUMNODES) {
		memblock_warn_maxnodes(warned);
		nid = NUMA_NO_NODE;
	}

	if (!align) {
		dump_stack();
		align = SMP_CACHE_BYTES;
	}

again:
	found = memblock_find_in_range_node(size, align, start, end, nid, flags);
	if (found && !memblock_reserve(found, size))
		return found;

	if (nid != NUMA_NO_NODE && !exact_nid) {
		found = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE, flags);
		if (found && !memblock_reserve(found, size))
			return found;
	}

	if (flags & MEMBLOCK_MIRROR) {
		flags = (enum memblock_flags)(flags & ~MEMBLOCK_MIRROR);
		pr_warn("Could not allocate %pap bytes of mirrored memory\n", &size);
		goto again;
	}
	return 0;
}

extern "C" phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
						 phys_addr_t end)
{
	memblock_dbg("%s: %llu bytes align=0x%llx from=%pa max_addr=%pa %pS\n", __func__, (unsigned long long)size,
		     (unsigned long long)align, &start, &end, __builtin_return_address(0));
	return memblock_alloc_range_nid(size, align, start, end, NUMA_NO_NODE, false);
}

extern "C" phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_range_nid(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE, nid, false);
}

static void *memblock_alloc_internal(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				     phys_addr_t max_addr, int nid, bool exact_nid)
{
	if (WARN_ON_ONCE(slab_is_available()))
		return __kmalloc_node(size, GFP_NOWAIT | __GFP_ZERO, nid);

	if (max_addr > memblock.current_limit)
		max_addr = memblock.current_limit;

	phys_addr_t alloc = memblock_alloc_range_nid(size, align, min_addr, max_addr, nid, exact_nid);
	if (!alloc && min_addr)
		alloc = memblock_alloc_range_nid(size, align, 0, max_addr, nid, exact_nid);
	if (!alloc)
		return nullptr;
	return __va(alloc);
}

// The entry points pass their own name and caller so that the line names
// who asked, not this helper.
static void memblock_dbg_alloc_nid(const char *func, phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid, void *caller)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", func, (unsigned long long)size,
		     (unsigned long long)align, nid, &min_addr, &max_addr, caller);
}

extern "C" void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
					      phys_addr_t max_addr, int nid)
{
	memblock_dbg_alloc_nid(__func__, size, align, min_addr, max_addr, nid, __builtin_return_address(0));
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, true);
}

extern "C" void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
					    phys_addr_t max_addr, int nid)
{
	memblock_dbg_alloc_nid(__func__, size, align, min_addr, max_addr, nid, __builtin_return_address(0));
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
}

extern "C" void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
					phys_addr_t max_addr, int nid)
{
	memblock_dbg_alloc_nid(__func__, size, align, min_addr, max_addr, nid, __builtin_return_address(0));
	void *ptr = memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
	if (ptr)
		memset(ptr, 0, size);
	return ptr;
}

extern "C" phys_addr_t memblock_phys_mem_size(void)
{
	return memblock.memory.total_size;
}

extern "C" phys_addr_t memblock_reserved_size(void)
{
	return memblock.reserved.total_size;
}

extern "C" phys_addr_t memblock_start_of_DRAM(void)
{
	return memblock.memory.regions[0].base;
}

extern "C" phys_addr_t memblock_end_of_DRAM(void)
{
	int idx = memblock.memory.cnt - 1;
	return memblock.memory.regions[idx].base + memblock.memory.regions[idx].size;
}

static phys_addr_t __find_max_addr(phys_addr_t limit)
{
	phys_addr_t max_addr = PHYS_ADDR_MAX;
	struct memblock_region *r;

	for_each_mem_region(r) {
		if (limit <= r->size) {
			max_addr = r->base + limit;
			break;
		}
		limit -= r->size;
	}
	return max_addr;
}

extern "C" void memblock_enforce_memory_limit(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = __find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;
	memblock_remove_range(&memblock.memory, max_addr, PHYS_ADDR_MAX);
	memblock_remove_range(&memblock.reserved, max_addr, PHYS_ADDR_MAX);
}

extern "C" void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size)
{
	int start_rgn, end_rgn;

	if (!size)
		return;
	if (!memblock_memory->total_size) {
		pr_warn("%s: No memory registered yet\n", __func__);
		return;
	}

	if (memblock_isolate_range(&memblock.memory, base, size, &start_rgn, &end_rgn))
		return;

	for (int i = memblock.memory.cnt - 1; i >= end_rgn; i--)
		if (!memblock_is_nomap(&memblock.memory.regions[i]))
			memblock_remove_region(&memblock.memory, i);
	for (int i = start_rgn - 1; i >= 0; i--)
		if (!memblock_is_nomap(&memblock.memory.regions[i]))
			memblock_remove_region(&memblock.memory, i);

	memblock_remove_range(&memblock.reserved, 0, base);
	memblock_remove_range(&memblock.reserved, base + size, PHYS_ADDR_MAX);
}

extern "C" void memblock_mem_limit_remove_map(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = __find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;
	memblock_cap_memory_range(0, max_addr);
}

static int memblock_search(const struct memblock_type *type, phys_addr_t addr)
{
	unsigned int left = 0, right = type->cnt;

	do {
		unsigned int mid = (right + left) / 2;
		if (addr < type->regions[mid].base)
			right = mid;
		else if (addr >= (type->regions[mid].base + type->regions[mid].size))
			left = mid + 1;
		else
			return mid;
	} while (left < right);
	return -1;
}

extern "C" bool memblock_is_reserved(phys_addr_t addr)
{
	return memblock_search(&memblock.reserved, addr) != -1;
}

extern "C" bool memblock_is_memory(phys_addr_t addr)
{
	return memblock_search(&memblock.memory, addr) != -1;
}

extern "C" bool memblock_is_map_memory(phys_addr_t addr)
{
	int i = memblock_search(&memblock.memory, addr);
	if (i == -1)
		return false;
	return !memblock_is_nomap(&memblock.memory.regions[i]);
}

extern "C" int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn)
{
	struct memblock_type *type = &memblock.memory;
	int mid = memblock_search(type, PFN_PHYS(pfn));
	if (mid == -1)
		return -1;
	*start_pfn = PFN_DOWN(type->regions[mid].base);
	*end_pfn = PFN_DOWN(type->regions[mid].base + type->regions[mid].size);
	return memblock_get_region_node(&type->regions[mid]);
}

extern "C" bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	int idx = memblock_search(memblock_memory ? memblock_memory : &memblock.memory, base);
	phys_addr_t end = base + memblock_cap_size(base, &size);

	if (idx == -1)
		return false;
	return (memblock.memory.regions[idx].base + memblock.memory.regions[idx].size) >= end;
}

extern "C" bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	return memblock_overlaps_region(&memblock.reserved, base, size);
}

extern "C" void memblock_trim_memory(phys_addr_t align)
{
	phys_addr_t start, end, orig_start, orig_end;
	struct memblock_region *r;

	for_each_mem_region(r) {
		orig_start = r->base;
		orig_end = r->base + r->size;
		start = round_up(orig_start, align);
		end = round_down(orig_end, align);

		if (start == orig_start && end == orig_end)
			continue;

		if (start < end) {
			r->base = start;
			r->size = end - start;
			memblock.memory.total_size -= (start - orig_start) + (orig_end - end);
		} else {
			memblock_remove_region(&memblock.memory, r - memblock.memory.regions);
			r--;
		}
	}
}

extern "C" void memblock_set_current_limit(phys_addr_t limit)
{
	memblock.current_limit = limit;
}

extern "C" phys_addr_t memblock_get_current_limit(void)
{
	return memblock.current_limit;
}

extern "C" void memblock_set_bottom_up(bool enable)
{
	memblock.bottom_up = enable;
}

extern "C" bool memblock_bottom_up(void)
{
	return memblock.bottom_up;
}

static void memblock_dump(struct memblock_type *type)
{
	pr_info(" %s.cnt  = 0x%lx\n", type->name, type->cnt);

	for (unsigned long idx = 0; idx < type->cnt; idx++) {
		struct memblock_region *rgn = &type->regions[idx];
		phys_addr_t base = rgn->base;
		phys_addr_t size = rgn->size;
		phys_addr_t end = base + size - 1;
		char nid_buf[32] = "";
		if (memblock_get_region_node(rgn) != MAX_NUMNODES)
			snprintf(nid_buf, sizeof(nid_buf), " on node %d", memblock_get_region_node(rgn));
		pr_info(" %s[%#x]\t[%pa-%pa], %pa bytes%s flags: %#x\n", type->name, (unsigned)idx, &base, &end,
			&size, nid_buf, (unsigned)rgn->flags);
	}
}

extern "C" void memblock_dump_all(void)
{
	if (!memblock_debug)
		return;
	pr_info("MEMBLOCK configuration:\n");
	pr_info(" memory size = %pa reserved size = %pa\n", &memblock.memory.total_size,
		&memblock.reserved.total_size);
	memblock_dump(&memblock.memory);
	memblock_dump(&memblock.reserved);
}

extern "C" void memblock_allow_resize(void)
{
	memblock_can_resize = 1;
}

extern "C" int __init early_memblock(char *p)
{
	if (p && strstr(p, "debug"))
		memblock_debug = 1;
	return 0;
}
early_param("memblock", early_memblock);
