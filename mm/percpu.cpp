// Per-CPU allocator: allocation and free of areas that exist once per
// possible processor, the background balance work that keeps a few free
// populated pages for atomic callers and gives back surplus pages and
// chunks, and the address queries.
//
// Context: pcpu_lock (a spinlock taken with interrupts off) guards chunk
// maps, hints, slot lists and counters; pcpu_alloc_mutex serialises every
// change of populated pages (non-atomic allocation, the balance work).
#include <orvek/bitmap.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/find.h>
#include <orvek/gfp.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/mm_types.h>
#include <orvek/printk.h>
#include <orvek/stackdump.h>
#include <orvek/string.h>
#include <orvek/vmalloc.h>
#include <orvek/workqueue.h>

#include <arch/pgtable.h>

#include "percpu_internal.h"

#define PCPU_EMPTY_POP_PAGES_LOW 2
#define PCPU_EMPTY_POP_PAGES_HIGH 4

static bool pcpu_atomic_alloc_failed; // guarded by pcpu_lock
static bool pcpu_async_enabled;       // written once by percpu_enable_async

void pcpu_balance_workfn(struct work_struct *work);
static DECLARE_WORK(pcpu_balance_work, pcpu_balance_workfn);

static void pcpu_schedule_balance_work(void)
{
	if (pcpu_async_enabled)
		schedule_work(&pcpu_balance_work);
}

static int percpu_enable_async(void)
{
	pcpu_async_enabled = true;
	return 0;
}
// The initcall levels come with the start routine's init thread.
#ifdef subsys_initcall
subsys_initcall(percpu_enable_async);
#else
[[maybe_unused]] static int (*const percpu_enable_async_ref)(void) = percpu_enable_async;
#endif

// ---- Address conversion ----

static bool pcpu_addr_in_chunk(struct pcpu_chunk *chunk, void *addr)
{
	if (!chunk)
		return false;
	void *start = chunk->base_addr;
	void *end = (char *)start + chunk->nr_pages * PAGE_SIZE;
	return addr >= start && addr < end;
}

// Per-CPU pointers name the first copy's range: the offset of CPU 0's
// unit from the static section's load address.
static void *__addr_to_pcpu_ptr(void *addr)
{
	return (void *)((unsigned long)addr - (unsigned long)pcpu_base_addr + (unsigned long)__per_cpu_start);
}

static void *__pcpu_ptr_to_addr(void *ptr)
{
	return (void *)((unsigned long)ptr + (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start);
}

static struct pcpu_chunk *pcpu_chunk_addr_search(void *addr)
{
	if (pcpu_addr_in_chunk(pcpu_first_chunk, addr))
		return pcpu_first_chunk;
	if (pcpu_addr_in_chunk(pcpu_reserved_chunk, addr))
		return pcpu_reserved_chunk;
	// Other chunks: the page of this CPU's copy records its chunk.
	addr = (char *)addr + pcpu_unit_offsets[raw_smp_processor_id()];
	return reinterpret_cast<struct pcpu_chunk *>(pcpu_addr_to_page(addr)->index);
}

// ---- Allocation ----

static void pcpu_isolate_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk->isolated) {
		chunk->isolated = true;
		pcpu_nr_empty_pop_pages -= chunk->nr_empty_pop_pages;
	}
	list_move(&chunk->list, &pcpu_chunk_lists[pcpu_to_depopulate_slot]);
}

static void pcpu_reintegrate_chunk(struct pcpu_chunk *chunk)
{
	if (chunk->isolated) {
		chunk->isolated = false;
		pcpu_nr_empty_pop_pages += chunk->nr_empty_pop_pages;
		pcpu_chunk_relocate(chunk, -1);
	}
}

static void *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	static int warn_limit = 10;
	gfp_t pcpu_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	bool is_atomic = !(gfp & __GFP_DIRECT_RECLAIM);
	bool do_warn = !(gfp & __GFP_NOWARN);
	const char *err;
	struct pcpu_chunk *chunk;
	unsigned long flags;
	int slot, off, bit_align, bits;

	// An alignment below the allocation unit is the unit.
	if (unlikely(align < PCPU_MIN_ALLOC_SIZE))
		align = PCPU_MIN_ALLOC_SIZE;
	size = ALIGN(size, PCPU_MIN_ALLOC_SIZE);
	bits = (int)(size >> PCPU_MIN_ALLOC_SHIFT);
	bit_align = (int)(align >> PCPU_MIN_ALLOC_SHIFT);

	if (unlikely(!size || size > PCPU_MIN_UNIT_SIZE || align > PAGE_SIZE || (align & (align - 1)))) {
		WARN(do_warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}

	if (!is_atomic)
		mutex_lock(&pcpu_alloc_mutex);

	spin_lock_irqsave(&pcpu_lock, flags);

	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;
		off = pcpu_find_block_fit(chunk, bits, bit_align, is_atomic);
		if (off < 0) {
			err = "alloc from reserved chunk failed";
			goto fail_unlock;
		}
		off = pcpu_alloc_area(chunk, bits, bit_align, off);
		if (off >= 0)
			goto area_found;
		err = "alloc from reserved chunk failed";
		goto fail_unlock;
	}

restart:
	for (slot = pcpu_size_to_slot((int)size); slot <= pcpu_free_slot; slot++) {
		struct pcpu_chunk *next;
		list_for_each_entry_safe(chunk, next, &pcpu_chunk_lists[slot], list) {
			off = pcpu_find_block_fit(chunk, bits, bit_align, is_atomic);
			if (off < 0) {
				// Chunks that fail a fit in low slots go to slot 0
				// so that later searches skip them.
				if (slot < 3)
					pcpu_chunk_move(chunk, 0);
				continue;
			}
			off = pcpu_alloc_area(chunk, bits, bit_align, off);
			if (off >= 0) {
				pcpu_reintegrate_chunk(chunk);
				goto area_found;
			}
		}
	}
	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (is_atomic) {
		err = "atomic alloc failed, no space left";
		goto fail;
	}

	if (list_empty(&pcpu_chunk_lists[pcpu_free_slot])) {
		chunk = pcpu_create_chunk(pcpu_gfp);
		if (!chunk) {
			err = "failed to allocate new chunk";
			goto fail;
		}
		spin_lock_irqsave(&pcpu_lock, flags);
		pcpu_chunk_relocate(chunk, -1);
	} else {
		spin_lock_irqsave(&pcpu_lock, flags);
	}
	goto restart;

area_found:
	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (!is_atomic) {
		unsigned int page_end = (unsigned int)PFN_UP((unsigned long)off + size);
		unsigned int rs = (unsigned int)(off / PAGE_SIZE);

		// Populate every page the area covers that is not populated.
		for (;;) {
			rs = (unsigned int)find_next_zero_bit(chunk->populated, page_end, rs);
			if (rs >= page_end)
				break;
			unsigned int re = (unsigned int)find_next_bit(chunk->populated, page_end, rs);
			if (pcpu_populate_chunk(chunk, (int)rs, (int)re, pcpu_gfp)) {
				spin_lock_irqsave(&pcpu_lock, flags);
				pcpu_free_area(chunk, off);
				err = "failed to populate";
				goto fail_unlock;
			}
			spin_lock_irqsave(&pcpu_lock, flags);
			pcpu_chunk_populated(chunk, (int)rs, (int)re);
			spin_unlock_irqrestore(&pcpu_lock, flags);
			rs = re;
		}
		mutex_unlock(&pcpu_alloc_mutex);
	}

	if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		pcpu_schedule_balance_work();

	{
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			memset((char *)chunk->base_addr + pcpu_unit_offsets[cpu] + off, 0, size);
	}
	return __addr_to_pcpu_ptr((char *)chunk->base_addr + off);

fail_unlock:
	spin_unlock_irqrestore(&pcpu_lock, flags);
fail:
	if (!is_atomic && do_warn && warn_limit) {
		pr_warn("percpu: allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, is_atomic, err);
		dump_stack();
		if (!--warn_limit)
			pr_info("percpu: limit reached, disable warning\n");
	}
	if (is_atomic) {
		pcpu_atomic_alloc_failed = true;
		pcpu_schedule_balance_work();
	} else {
		mutex_unlock(&pcpu_alloc_mutex);
	}
	return nullptr;
}

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return pcpu_alloc(size, align, false, gfp);
}

void *__alloc_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, false, GFP_KERNEL);
}

void *__alloc_reserved_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, true, GFP_KERNEL);
}

// ---- Free ----

static bool pcpu_should_reclaim_chunk(struct pcpu_chunk *chunk)
{
	if (chunk == pcpu_first_chunk || chunk == pcpu_reserved_chunk)
		return false;
	if (chunk->isolated && chunk->nr_empty_pop_pages)
		return true;
	return pcpu_nr_empty_pop_pages > PCPU_EMPTY_POP_PAGES_HIGH + chunk->nr_empty_pop_pages &&
	       chunk->nr_empty_pop_pages >= chunk->nr_pages / 4;
}

void free_percpu(void *ptr)
{
	unsigned long flags;
	bool need_balance = false;

	if (!ptr)
		return;

	void *addr = __pcpu_ptr_to_addr(ptr);
	spin_lock_irqsave(&pcpu_lock, flags);
	struct pcpu_chunk *chunk = pcpu_chunk_addr_search(addr);
	int off = (int)((char *)addr - (char *)chunk->base_addr);
	pcpu_free_area(chunk, off);

	if (!chunk->isolated && chunk->free_bytes == pcpu_unit_size) {
		// Another wholly free chunk makes this one surplus.
		struct pcpu_chunk *pos;
		list_for_each_entry(pos, &pcpu_chunk_lists[pcpu_free_slot], list) {
			if (pos != chunk) {
				need_balance = true;
				break;
			}
		}
	} else if (pcpu_should_reclaim_chunk(chunk)) {
		pcpu_isolate_chunk(chunk);
		need_balance = true;
	}
	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (need_balance)
		pcpu_schedule_balance_work();
}

// ---- Balance work ----

// Destroys wholly free chunks except the first on the free slot; with
// empty_only, only those without populated pages. Called and returns with
// pcpu_lock held.
static void pcpu_balance_free(bool empty_only, unsigned long *flags)
{
	LIST_HEAD(to_free);
	struct list_head *free_head = &pcpu_chunk_lists[pcpu_free_slot];
	struct pcpu_chunk *chunk, *next;

	list_for_each_entry_safe(chunk, next, free_head, list) {
		WARN_ON(chunk->immutable);
		if (chunk == list_first_entry(free_head, struct pcpu_chunk, list))
			continue;
		if (!empty_only || chunk->nr_empty_pop_pages == 0)
			list_move(&chunk->list, &to_free);
	}
	if (list_empty(&to_free))
		return;

	spin_unlock_irqrestore(&pcpu_lock, *flags);
	list_for_each_entry_safe(chunk, next, &to_free, list) {
		unsigned int rs = 0;
		for (;;) {
			rs = (unsigned int)find_next_bit(chunk->populated, chunk->nr_pages, rs);
			if (rs >= (unsigned int)chunk->nr_pages)
				break;
			unsigned int re = (unsigned int)find_next_zero_bit(chunk->populated, chunk->nr_pages, rs);
			pcpu_depopulate_chunk(chunk, (int)rs, (int)re);
			pcpu_flush_depopulated(chunk, (int)rs, (int)re);
			spin_lock_irqsave(&pcpu_lock, *flags);
			pcpu_chunk_depopulated(chunk, (int)rs, (int)re);
			spin_unlock_irqrestore(&pcpu_lock, *flags);
			rs = re;
		}
		list_del(&chunk->list);
		pcpu_destroy_chunk(chunk);
	}
	spin_lock_irqsave(&pcpu_lock, *flags);
}

// Keeps 2 to 4 free populated pages for atomic allocations.
static void pcpu_balance_populated(unsigned long *flags)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN;
	int nr_to_pop;

retry_pop:
	if (pcpu_atomic_alloc_failed) {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
		pcpu_atomic_alloc_failed = false;
	} else {
		nr_to_pop = max(PCPU_EMPTY_POP_PAGES_HIGH - pcpu_nr_empty_pop_pages, 0);
	}

	for (int slot = pcpu_size_to_slot(PAGE_SIZE); slot <= pcpu_free_slot && nr_to_pop; slot++) {
		struct pcpu_chunk *chunk = nullptr, *pos;
		list_for_each_entry(pos, &pcpu_chunk_lists[slot], list) {
			if (pos->nr_populated < pos->nr_pages) {
				chunk = pos;
				break;
			}
		}
		if (!chunk)
			continue;

		unsigned int rs = 0;
		while (nr_to_pop) {
			rs = (unsigned int)find_next_zero_bit(chunk->populated, chunk->nr_pages, rs);
			if (rs >= (unsigned int)chunk->nr_pages)
				break;
			unsigned int re = (unsigned int)find_next_bit(chunk->populated, chunk->nr_pages, rs);
			int nr = min((int)(re - rs), nr_to_pop);

			spin_unlock_irqrestore(&pcpu_lock, *flags);
			int ret = pcpu_populate_chunk(chunk, (int)rs, (int)rs + nr, gfp);
			spin_lock_irqsave(&pcpu_lock, *flags);
			if (ret) {
				nr_to_pop = 0;
				break;
			}
			nr_to_pop -= nr;
			pcpu_chunk_populated(chunk, (int)rs, (int)rs + nr);
			rs += nr;
		}
	}

	if (nr_to_pop) {
		spin_unlock_irqrestore(&pcpu_lock, *flags);
		struct pcpu_chunk *chunk = pcpu_create_chunk(gfp);
		spin_lock_irqsave(&pcpu_lock, *flags);
		if (chunk) {
			pcpu_chunk_relocate(chunk, -1);
			goto retry_pop;
		}
	}
}

// Gives back empty populated pages of isolated chunks, last page first,
// while more than the high mark stays populated.
static void pcpu_reclaim_populated(unsigned long *flags)
{
	struct list_head *head = &pcpu_chunk_lists[pcpu_to_depopulate_slot];
	struct pcpu_chunk *chunk;

	while ((chunk = list_first_entry_or_null(head, struct pcpu_chunk, list))) {
		bool reintegrate = false;
		int end = -1, freed_page_start = chunk->nr_pages, freed_page_end = 0;

		WARN_ON(chunk->immutable);
		for (int i = chunk->nr_pages - 1; i >= 0; i--) {
			if (chunk->nr_empty_pop_pages == 0)
				break;
			if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_HIGH) {
				reintegrate = true;
				break;
			}
			struct pcpu_block_md *block = chunk->md_blocks + i;
			if (block->contig_hint == PCPU_BITMAP_BLOCK_BITS && test_bit(i, chunk->populated)) {
				if (end == -1)
					end = i;
				if (i > 0)
					continue;
				i--;
			}
			if (end == -1)
				continue;

			spin_unlock_irqrestore(&pcpu_lock, *flags);
			pcpu_depopulate_chunk(chunk, i + 1, end + 1);
			spin_lock_irqsave(&pcpu_lock, *flags);
			pcpu_chunk_depopulated(chunk, i + 1, end + 1);
			freed_page_start = min(freed_page_start, i + 1);
			freed_page_end = max(freed_page_end, end + 1);
			end = -1;
		}

		if (freed_page_start < freed_page_end) {
			spin_unlock_irqrestore(&pcpu_lock, *flags);
			pcpu_flush_depopulated(chunk, freed_page_start, freed_page_end);
			spin_lock_irqsave(&pcpu_lock, *flags);
		}

		if (reintegrate || chunk->free_bytes == pcpu_unit_size)
			pcpu_reintegrate_chunk(chunk);
		else
			list_move_tail(&chunk->list, &pcpu_chunk_lists[pcpu_sidelined_slot]);
	}
}

void pcpu_balance_workfn(struct work_struct *work)
{
	unsigned long flags;

	(void)work;
	mutex_lock(&pcpu_alloc_mutex);
	spin_lock_irqsave(&pcpu_lock, flags);
	pcpu_balance_free(false, &flags);
	pcpu_reclaim_populated(&flags);
	pcpu_balance_populated(&flags);
	pcpu_balance_free(true, &flags);
	spin_unlock_irqrestore(&pcpu_lock, flags);
	mutex_unlock(&pcpu_alloc_mutex);
}

// ---- Queries ----

bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr)
{
	const size_t static_size = (size_t)(__per_cpu_end - __per_cpu_start);
	void *base = __addr_to_pcpu_ptr(pcpu_base_addr);
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		void *start = per_cpu_ptr(base, cpu);
		void *va = (void *)addr;

		if (va >= start && va < (char *)start + static_size) {
			if (can_addr) {
				*can_addr = (unsigned long)((char *)va - (char *)start);
				*can_addr += (unsigned long)per_cpu_ptr(base, 0);
			}
			return true;
		}
	}
	return false;
}

bool is_kernel_percpu_address(unsigned long addr)
{
	return __is_kernel_percpu_address(addr, nullptr);
}

phys_addr_t per_cpu_ptr_to_phys(void *addr)
{
	void *base = (void *)pcpu_base_addr;
	char *first_low = (char *)base + pcpu_unit_offsets[pcpu_low_unit_cpu];
	char *first_high = (char *)base + pcpu_unit_offsets[pcpu_high_unit_cpu];
	unsigned int cpu;

	if ((char *)addr >= first_low && (char *)addr < first_high + pcpu_unit_size) {
		for_each_possible_cpu(cpu) {
			char *start = (char *)base + pcpu_unit_offsets[cpu];
			if ((char *)addr >= start && (char *)addr < start + pcpu_unit_size) {
				if (!is_vmalloc_addr(addr))
					return __pa(addr);
				return page_to_phys(vmalloc_to_page(addr)) + offset_in_page(addr);
			}
		}
	}
	return page_to_phys(vmalloc_to_page(addr)) + offset_in_page(addr);
}

unsigned long pcpu_nr_pages(void)
{
	return pcpu_nr_populated * (unsigned long)pcpu_nr_units;
}
