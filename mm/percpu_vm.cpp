// Per-CPU chunks made at run time: the chunk's address space is a
// congruent set of vmalloc areas (one per group of the first chunk's
// layout), and its pages are allocated per processor and mapped into every
// unit on demand.
//
// Context: pcpu_alloc_mutex held (process context, may sleep with the
// given flags); never under pcpu_lock.
#include <orvek/bitmap.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/kernel.h>
#include <orvek/mm_types.h>
#include <orvek/slab.h>
#include <orvek/vmalloc_map.h>

#include <arch/pgtable.h>
#include <arch/tlbflush.h>

#include "percpu_internal.h"

// ---- Chunk memory ----

void *pcpu_mem_zalloc(size_t size, gfp_t gfp)
{
	if (size <= PAGE_SIZE)
		return kzalloc(size, gfp);
	return __vmalloc(size, gfp | __GFP_ZERO);
}

void pcpu_mem_free(void *ptr)
{
	kvfree(ptr);
}

struct pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp)
{
	auto *chunk = static_cast<struct pcpu_chunk *>(pcpu_mem_zalloc(pcpu_chunk_struct_size, gfp));
	if (!chunk)
		return nullptr;

	INIT_LIST_HEAD(&chunk->list);
	chunk->nr_pages = pcpu_unit_pages;
	int region_bits = pcpu_chunk_map_bits(chunk);

	chunk->alloc_map = static_cast<unsigned long *>(
		pcpu_mem_zalloc(BITS_TO_LONGS(region_bits) * sizeof(unsigned long), gfp));
	chunk->bound_map = static_cast<unsigned long *>(
		pcpu_mem_zalloc(BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), gfp));
	chunk->md_blocks = static_cast<struct pcpu_block_md *>(
		pcpu_mem_zalloc(chunk->nr_pages * sizeof(struct pcpu_block_md), gfp));
	if (!chunk->alloc_map || !chunk->bound_map || !chunk->md_blocks) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}
	pcpu_init_md_blocks(chunk);
	chunk->free_bytes = chunk->nr_pages * (int)PAGE_SIZE;
	return chunk;
}

void pcpu_free_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	pcpu_mem_free(chunk->md_blocks);
	pcpu_mem_free(chunk->bound_map);
	pcpu_mem_free(chunk->alloc_map);
	pcpu_mem_free(chunk);
}

static unsigned long pcpu_unit_page_offset(unsigned int cpu, int page_idx)
{
	return pcpu_unit_offsets[cpu] + ((unsigned long)page_idx << PAGE_SHIFT);
}

static unsigned long pcpu_chunk_addr(struct pcpu_chunk *chunk, unsigned int cpu, int page_idx)
{
	return (unsigned long)chunk->base_addr + pcpu_unit_page_offset(cpu, page_idx);
}

// The page array shared by all populate and depopulate passes; created
// once, under pcpu_alloc_mutex.
static struct page **pcpu_get_pages(void)
{
	static struct page **pages;
	size_t pages_size = (size_t)pcpu_nr_units * pcpu_unit_pages * sizeof(pages[0]);

	if (!pages)
		pages = static_cast<struct page **>(pcpu_mem_zalloc(pages_size, GFP_KERNEL));
	return pages;
}

static int pcpu_page_idx(unsigned int cpu, int page_idx)
{
	return pcpu_unit_map[cpu] * pcpu_unit_pages + page_idx;
}

static void pcpu_free_pages(struct page **pages, int page_start, int page_end)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = pages[pcpu_page_idx(cpu, i)];
			if (page)
				__free_pages(page, 0);
		}
	}
}

static int pcpu_alloc_pages(struct page **pages, int page_start, int page_end, gfp_t gfp)
{
	unsigned int cpu, tcpu;

	gfp |= __GFP_HIGHMEM;
	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page **pagep = &pages[pcpu_page_idx(cpu, i)];

			*pagep = alloc_pages(gfp, 0);
			if (!*pagep) {
				// Everything allocated so far goes back.
				while (--i >= page_start)
					__free_pages(pages[pcpu_page_idx(cpu, i)], 0);
				for_each_possible_cpu(tcpu) {
					if (tcpu == cpu)
						break;
					for (i = page_start; i < page_end; i++)
						__free_pages(pages[pcpu_page_idx(tcpu, i)], 0);
				}
				return -ENOMEM;
			}
		}
	}
	return 0;
}

static void pcpu_post_unmap_tlb_flush(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	flush_tlb_kernel_range(pcpu_chunk_addr(chunk, pcpu_low_unit_cpu, page_start),
			       pcpu_chunk_addr(chunk, pcpu_high_unit_cpu, page_end));
}

static void pcpu_unmap_pages(struct pcpu_chunk *chunk, struct page **pages, int page_start, int page_end)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = vmalloc_to_page((void *)pcpu_chunk_addr(chunk, cpu, i));
			WARN_ON(!page);
			pages[pcpu_page_idx(cpu, i)] = page;
		}
		__vunmap_range_noflush(pcpu_chunk_addr(chunk, cpu, page_start), pcpu_chunk_addr(chunk, cpu, page_end));
	}
}

static int pcpu_map_pages(struct pcpu_chunk *chunk, struct page **pages, int page_start, int page_end)
{
	unsigned int cpu, tcpu;

	for_each_possible_cpu(cpu) {
		int err = vmap_pages_range_noflush(pcpu_chunk_addr(chunk, cpu, page_start),
						   pcpu_chunk_addr(chunk, cpu, page_end), PAGE_KERNEL,
						   &pages[pcpu_page_idx(cpu, page_start)], PAGE_SHIFT);
		if (err < 0) {
			for_each_possible_cpu(tcpu) {
				if (tcpu == cpu)
					break;
				__vunmap_range_noflush(pcpu_chunk_addr(chunk, tcpu, page_start),
						       pcpu_chunk_addr(chunk, tcpu, page_end));
			}
			pcpu_post_unmap_tlb_flush(chunk, page_start, page_end);
			return err;
		}
		// A populated page records its chunk for free_percpu.
		for (int i = page_start; i < page_end; i++)
			pages[pcpu_page_idx(cpu, i)]->index = (unsigned long)chunk;
	}
	return 0;
}

int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp)
{
	struct page **pages = pcpu_get_pages();

	if (!pages)
		return -ENOMEM;
	if (pcpu_alloc_pages(pages, page_start, page_end, gfp))
		return -ENOMEM;
	if (pcpu_map_pages(chunk, pages, page_start, page_end)) {
		pcpu_free_pages(pages, page_start, page_end);
		return -ENOMEM;
	}
	return 0;
}

void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	struct page **pages = pcpu_get_pages();

	BUG_ON(!pages);
	pcpu_unmap_pages(chunk, pages, page_start, page_end);
	pcpu_free_pages(pages, page_start, page_end);
}

void pcpu_flush_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	pcpu_post_unmap_tlb_flush(chunk, page_start, page_end);
}

struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	struct pcpu_chunk *chunk = pcpu_alloc_chunk(gfp);
	if (!chunk)
		return nullptr;

	struct vm_struct **vms = pcpu_get_vm_areas(pcpu_group_offsets, pcpu_group_sizes, pcpu_nr_groups,
						   (size_t)pcpu_atom_size);
	if (!vms) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}
	chunk->data = vms;
	chunk->base_addr = (char *)vms[0]->addr - pcpu_group_offsets[0];
	return chunk;
}

void pcpu_destroy_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	if (chunk->data)
		pcpu_free_vm_areas(static_cast<struct vm_struct **>(chunk->data), pcpu_nr_groups);
	pcpu_free_chunk(chunk);
}

struct page *pcpu_addr_to_page(void *addr)
{
	return vmalloc_to_page(addr);
}
