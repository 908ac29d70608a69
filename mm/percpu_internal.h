// Per-CPU allocator internals shared by its files: chunk and block
// metadata, the slot lists and the global layout parameters.
#pragma once

#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/spinlock.h>

// Hints of one 4096-byte block of a chunk's map, or of the whole chunk,
// in 4-byte bits relative to the block (chunk).
struct pcpu_block_md {
	int scan_hint;         // a free run before the contig hint; 0 = none
	int scan_hint_start;
	int contig_hint;       // the largest free run
	int contig_hint_start;
	int left_free;         // free bits at the start
	int right_free;        // free bits at the end
	int first_free;
	int nr_bits;
};

struct pcpu_chunk {
	struct list_head list; // slot list; guarded by pcpu_lock, as every field below
	int free_bytes;
	struct pcpu_block_md chunk_md;
	void *base_addr;
	unsigned long *alloc_map;
	unsigned long *bound_map; // one bit more than alloc_map
	struct pcpu_block_md *md_blocks;
	void *data;
	bool immutable;
	bool isolated;
	int start_offset;
	int end_offset;
	void **obj_cgroups;
	int nr_pages;
	int nr_populated;
	int nr_empty_pop_pages;
	unsigned long populated[]; // pcpu_chunk_struct_size covers it
};

__BEGIN_DECLS
// Layout, written once by pcpu_setup_first_chunk.
extern int pcpu_unit_pages;
extern int pcpu_unit_size;
extern int pcpu_nr_units;
extern int pcpu_atom_size;
extern int pcpu_nr_slots;
extern int pcpu_free_slot;
extern int pcpu_sidelined_slot;
extern int pcpu_to_depopulate_slot;
extern size_t pcpu_chunk_struct_size;
extern int pcpu_nr_groups;
extern const unsigned long *pcpu_group_offsets;
extern const size_t *pcpu_group_sizes;
extern const int *pcpu_unit_map;
extern unsigned int pcpu_low_unit_cpu;
extern unsigned int pcpu_high_unit_cpu;

extern spinlock_t pcpu_lock;
extern struct mutex pcpu_alloc_mutex;
extern struct list_head *pcpu_chunk_lists; // guarded by pcpu_lock
extern int pcpu_nr_empty_pop_pages;        // guarded by pcpu_lock
extern unsigned long pcpu_nr_populated;    // guarded by pcpu_lock
extern struct pcpu_chunk *pcpu_first_chunk;
extern struct pcpu_chunk *pcpu_reserved_chunk;

static inline int pcpu_chunk_map_bits(const struct pcpu_chunk *chunk)
{
	return chunk->nr_pages * PCPU_BITMAP_BLOCK_BITS;
}

// Chunk maps and hints; the caller holds pcpu_lock.
int __pcpu_size_to_slot(int size);
int pcpu_size_to_slot(int size);
int pcpu_chunk_slot(const struct pcpu_chunk *chunk);
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot);
void pcpu_chunk_move(struct pcpu_chunk *chunk, int slot);
void pcpu_init_md_blocks(struct pcpu_chunk *chunk);
void pcpu_block_update(struct pcpu_block_md *block, int start, int end);
void pcpu_chunk_refresh_hint(struct pcpu_chunk *chunk, bool full_scan);
int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only);
int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start);
int pcpu_free_area(struct pcpu_chunk *chunk, int off);
void pcpu_update_empty_pages(struct pcpu_chunk *chunk, int nr);
void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end);
struct pcpu_chunk *pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size);
// Boot memory for a processor's units, near its node.
void *pcpu_fc_alloc(unsigned int cpu, size_t size, size_t align, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn);

// Chunk memory.
void *pcpu_mem_zalloc(size_t size, gfp_t gfp);
void pcpu_mem_free(void *ptr);
struct pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp);
void pcpu_free_chunk(struct pcpu_chunk *chunk);
__END_DECLS

// Run-time chunks: address space, population and pages; the caller holds
// pcpu_alloc_mutex, not pcpu_lock.
__BEGIN_DECLS
struct page;
struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp);
void pcpu_destroy_chunk(struct pcpu_chunk *chunk);
int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp);
void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_flush_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end);
struct page *pcpu_addr_to_page(void *addr);
__END_DECLS

struct work_struct;
__BEGIN_DECLS
// The balance work's function; suites run it directly.
void pcpu_balance_workfn(struct work_struct *work);
__END_DECLS
