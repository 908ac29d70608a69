// Per-CPU allocator chunks: the allocation bitmap with one bit per 4 bytes
// of every unit, the per-block and per-chunk hints that let a search skip
// blocks, the area search, allocation and free of areas, and the slot
// lists that order chunks by their largest free run.
//
// Context: every function here runs under pcpu_lock (interrupts off),
// except the chunk memory helpers, which run under pcpu_alloc_mutex or at
// start-up.
#include <orvek/bitmap.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/find.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
#include <orvek/panic.h>
#include <orvek/printk.h>

#include <arch/pgtable.h>

#include "percpu_internal.h"

int pcpu_unit_pages;
int pcpu_unit_size;
int pcpu_nr_units;
int pcpu_atom_size;
int pcpu_nr_slots;
int pcpu_free_slot;
int pcpu_sidelined_slot;
int pcpu_to_depopulate_slot;
size_t pcpu_chunk_struct_size;

DEFINE_SPINLOCK(pcpu_lock);
DEFINE_MUTEX(pcpu_alloc_mutex);
struct list_head *pcpu_chunk_lists;
int pcpu_nr_empty_pop_pages;
unsigned long pcpu_nr_populated;
struct pcpu_chunk *pcpu_first_chunk;
struct pcpu_chunk *pcpu_reserved_chunk;

static inline int pcpu_index(int bit_off)
{
	return bit_off / PCPU_BITMAP_BLOCK_BITS;
}

static inline int pcpu_block_off(int bit_off)
{
	return bit_off & (PCPU_BITMAP_BLOCK_BITS - 1);
}

static inline int pcpu_off(int index, int off)
{
	return index * PCPU_BITMAP_BLOCK_BITS + off;
}

static inline unsigned long *pcpu_index_alloc_map(struct pcpu_chunk *chunk, int index)
{
	return chunk->alloc_map + index * PCPU_BITMAP_BLOCK_BITS / BITS_PER_LONG;
}

static inline int ialign(int x, int a)
{
	return (x + a - 1) & ~(a - 1);
}

static inline bool pcpu_region_overlap(int a, int b, int x, int y)
{
	return a < y && x < b;
}

// ---- Slots ----

int __pcpu_size_to_slot(int size)
{
	int highbit = fls(size);
	return max(highbit - PCPU_MIN_ALLOC_SHIFT - 1, 1);
}

int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_free_slot;
	return __pcpu_size_to_slot(size);
}

int pcpu_chunk_slot(const struct pcpu_chunk *chunk)
{
	const struct pcpu_block_md *md = &chunk->chunk_md;

	if (chunk->free_bytes < PCPU_MIN_ALLOC_SIZE || md->contig_hint == 0)
		return 0;
	return pcpu_size_to_slot(md->contig_hint * PCPU_MIN_ALLOC_SIZE);
}

static void __pcpu_chunk_move(struct pcpu_chunk *chunk, int slot, bool move_front)
{
	if (chunk == pcpu_reserved_chunk)
		return;
	if (move_front)
		list_move(&chunk->list, &pcpu_chunk_lists[slot]);
	else
		list_move_tail(&chunk->list, &pcpu_chunk_lists[slot]);
}

void pcpu_chunk_move(struct pcpu_chunk *chunk, int slot)
{
	__pcpu_chunk_move(chunk, slot, true);
}

// Moves a chunk whose slot changed: to the front when it moved up (more
// free space), to the back when it moved down. Isolated chunks stay on
// their depopulation lists.
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);

	if (chunk->isolated)
		return;
	if (oslot != nslot)
		__pcpu_chunk_move(chunk, nslot, oslot < nslot);
}

void pcpu_update_empty_pages(struct pcpu_chunk *chunk, int nr)
{
	chunk->nr_empty_pop_pages += nr;
	if (chunk != pcpu_reserved_chunk && !chunk->isolated)
		pcpu_nr_empty_pop_pages += nr;
}

// ---- Hints ----

static void pcpu_init_md_block(struct pcpu_block_md *block, int nr_bits)
{
	block->scan_hint = 0;
	block->contig_hint = nr_bits;
	block->left_free = nr_bits;
	block->right_free = nr_bits;
	block->first_free = 0;
	block->nr_bits = nr_bits;
}

void pcpu_init_md_blocks(struct pcpu_chunk *chunk)
{
	pcpu_init_md_block(&chunk->chunk_md, pcpu_chunk_map_bits(chunk));
	for (int i = 0; i < chunk->nr_pages; i++)
		pcpu_init_md_block(&chunk->md_blocks[i], PCPU_BITMAP_BLOCK_BITS);
}

// Where a search of block should start: past the scan hint when that run
// is too small for the request and lies before the contig hint.
static int pcpu_next_hint(const struct pcpu_block_md *block, int alloc_bits)
{
	if (block->scan_hint && block->contig_hint_start > block->scan_hint_start && alloc_bits > block->scan_hint)
		return block->scan_hint_start + block->scan_hint;
	return block->first_free;
}

// Feeds one free run [start, end) of a block (or chunk) into its hints.
void pcpu_block_update(struct pcpu_block_md *block, int start, int end)
{
	int contig = end - start;

	block->first_free = min(block->first_free, start);
	if (start == 0)
		block->left_free = contig;
	if (end == block->nr_bits)
		block->right_free = contig;

	if (contig > block->contig_hint) {
		if (start > block->contig_hint_start) {
			if (block->contig_hint > block->scan_hint) {
				block->scan_hint_start = block->contig_hint_start;
				block->scan_hint = block->contig_hint;
			} else if (start < block->scan_hint_start) {
				block->scan_hint = 0;
			}
		} else {
			block->scan_hint = 0;
		}
		block->contig_hint_start = start;
		block->contig_hint = contig;
	} else if (contig == block->contig_hint) {
		// Of equal runs the better aligned one is the contig hint.
		if (block->contig_hint_start &&
		    (!start || __ffs((unsigned long)start) > __ffs((unsigned long)block->contig_hint_start))) {
			block->contig_hint_start = start;
			if (start < block->scan_hint_start && block->contig_hint > block->scan_hint)
				block->scan_hint = 0;
		} else if (start > block->scan_hint_start || block->contig_hint > block->scan_hint) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	} else {
		if (start < block->contig_hint_start &&
		    (contig > block->scan_hint || (contig == block->scan_hint && start > block->scan_hint_start))) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	}
}

// Rescans one block's free runs after its contig hint was consumed.
static void pcpu_block_refresh_hint(struct pcpu_chunk *chunk, int index)
{
	struct pcpu_block_md *block = chunk->md_blocks + index;
	unsigned long *map = pcpu_index_alloc_map(chunk, index);
	unsigned long start;

	if (block->scan_hint) {
		start = block->scan_hint_start + block->scan_hint;
		block->contig_hint_start = block->scan_hint_start;
		block->contig_hint = block->scan_hint;
		block->scan_hint = 0;
	} else {
		start = block->first_free;
		block->contig_hint = 0;
	}
	block->right_free = 0;

	for (;;) {
		unsigned long rs = find_next_zero_bit(map, PCPU_BITMAP_BLOCK_BITS, start);
		if (rs >= PCPU_BITMAP_BLOCK_BITS)
			break;
		unsigned long re = find_next_bit(map, PCPU_BITMAP_BLOCK_BITS, rs);
		pcpu_block_update(block, (int)rs, (int)re);
		start = re;
	}
}

// Advances to the next free region described by the block hints; runs
// may continue across block borders.
static void pcpu_next_md_free_region(struct pcpu_chunk *chunk, int *bit_off, int *bits)
{
	int i = pcpu_index(*bit_off);
	int block_off = pcpu_block_off(*bit_off);

	*bits = 0;
	for (struct pcpu_block_md *block = chunk->md_blocks + i; i < chunk->nr_pages; block++, i++) {
		if (*bits) {
			*bits += block->left_free;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
			return;
		}
		*bits = block->contig_hint;
		if (*bits && block->contig_hint_start >= block_off &&
		    *bits + block->contig_hint_start < PCPU_BITMAP_BLOCK_BITS) {
			*bit_off = pcpu_off(i, block->contig_hint_start);
			return;
		}
		block_off = 0;
		*bits = block->right_free;
		*bit_off = (i + 1) * PCPU_BITMAP_BLOCK_BITS - block->right_free;
	}
}

void pcpu_chunk_refresh_hint(struct pcpu_chunk *chunk, bool full_scan)
{
	struct pcpu_block_md *md = &chunk->chunk_md;
	int bit_off, bits;

	if (!full_scan && md->scan_hint) {
		bit_off = md->scan_hint_start + md->scan_hint;
		md->contig_hint_start = md->scan_hint_start;
		md->contig_hint = md->scan_hint;
		md->scan_hint = 0;
	} else {
		bit_off = md->first_free;
		md->contig_hint = 0;
	}

	int map_bits = pcpu_chunk_map_bits(chunk);
	for (pcpu_next_md_free_region(chunk, &bit_off, &bits); bit_off < map_bits;
	     bit_off += bits + 1, pcpu_next_md_free_region(chunk, &bit_off, &bits))
		pcpu_block_update(md, bit_off, bit_off + bits);
}

// The free run [bit_off, bit_off + bits) that an allocation search stepped
// over, fed into its block's hints when it lies in one block.
static void pcpu_block_update_scan(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int s_off = pcpu_block_off(bit_off);
	int e_off = s_off + bits;

	if (e_off > PCPU_BITMAP_BLOCK_BITS)
		return;
	int s_index = pcpu_index(bit_off);
	struct pcpu_block_md *block = chunk->md_blocks + s_index;
	unsigned long l_bit = find_last_bit(pcpu_index_alloc_map(chunk, s_index), s_off);
	int start = l_bit == (unsigned long)s_off ? 0 : (int)l_bit + 1;

	pcpu_block_update(block, start, e_off);
}

// Hint bookkeeping after [bit_off, bit_off + bits) was allocated.
static void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	struct pcpu_block_md *md = &chunk->chunk_md;
	int nr_empty_pages = 0;
	int s_index = pcpu_index(bit_off);
	int e_index = pcpu_index(bit_off + bits - 1);
	int s_off = pcpu_block_off(bit_off);
	int e_off = pcpu_block_off(bit_off + bits - 1) + 1;
	struct pcpu_block_md *s_block = chunk->md_blocks + s_index;
	struct pcpu_block_md *e_block = chunk->md_blocks + e_index;

	if (s_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	if (s_off == s_block->first_free)
		s_block->first_free = (int)find_next_zero_bit(pcpu_index_alloc_map(chunk, s_index),
							      PCPU_BITMAP_BLOCK_BITS, s_off + bits);
	if (pcpu_region_overlap(s_block->scan_hint_start, s_block->scan_hint_start + s_block->scan_hint, s_off,
				s_off + bits))
		s_block->scan_hint = 0;
	if (pcpu_region_overlap(s_block->contig_hint_start, s_block->contig_hint_start + s_block->contig_hint,
				s_off, s_off + bits)) {
		if (!s_off)
			s_block->left_free = 0;
		pcpu_block_refresh_hint(chunk, s_index);
	} else {
		s_block->left_free = min(s_block->left_free, s_off);
		if (s_index == e_index)
			s_block->right_free = min(s_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		else
			s_block->right_free = 0;
	}

	if (s_index != e_index) {
		if (e_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		e_block->first_free = (int)find_next_zero_bit(pcpu_index_alloc_map(chunk, e_index),
							      PCPU_BITMAP_BLOCK_BITS, e_off);
		if (e_off == PCPU_BITMAP_BLOCK_BITS) {
			e_block++; // wholly covered: cleared with the middle blocks
		} else {
			if (e_off > e_block->scan_hint_start)
				e_block->scan_hint = 0;
			e_block->left_free = 0;
			if (e_off > e_block->contig_hint_start)
				pcpu_block_refresh_hint(chunk, e_index);
			else
				e_block->right_free = min(e_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		}
		nr_empty_pages += e_index - s_index - 1;
		for (struct pcpu_block_md *block = s_block + 1; block < e_block; block++) {
			block->scan_hint = 0;
			block->contig_hint = 0;
			block->left_free = 0;
			block->right_free = 0;
		}
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, -nr_empty_pages);

	if (pcpu_region_overlap(md->scan_hint_start, md->scan_hint_start + md->scan_hint, bit_off, bit_off + bits))
		md->scan_hint = 0;
	if (pcpu_region_overlap(md->contig_hint_start, md->contig_hint_start + md->contig_hint, bit_off,
				bit_off + bits))
		pcpu_chunk_refresh_hint(chunk, false);
}

// Hint bookkeeping after [bit_off, bit_off + bits) was freed: the run is
// widened to the whole free area around it first.
static void pcpu_block_update_hint_free(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int s_index = pcpu_index(bit_off);
	int e_index = pcpu_index(bit_off + bits - 1);
	int s_off = pcpu_block_off(bit_off);
	int e_off = pcpu_block_off(bit_off + bits - 1) + 1;
	struct pcpu_block_md *s_block = chunk->md_blocks + s_index;
	struct pcpu_block_md *e_block = chunk->md_blocks + e_index;
	int start = s_off, end = e_off;
	int nr_empty_pages = 0;

	if (s_off == s_block->contig_hint + s_block->contig_hint_start) {
		start = s_block->contig_hint_start;
	} else {
		unsigned long l_bit = find_last_bit(pcpu_index_alloc_map(chunk, s_index), start);
		start = l_bit == (unsigned long)start ? 0 : (int)l_bit + 1;
	}
	if (e_off == e_block->contig_hint_start)
		end = e_block->contig_hint_start + e_block->contig_hint;
	else
		end = (int)find_next_bit(pcpu_index_alloc_map(chunk, e_index), PCPU_BITMAP_BLOCK_BITS, end);

	int s_end = s_index == e_index ? end : PCPU_BITMAP_BLOCK_BITS;
	if (!start && s_end == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	pcpu_block_update(s_block, start, s_end);

	if (s_index != e_index) {
		if (end == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		pcpu_block_update(e_block, 0, end);
		nr_empty_pages += e_index - s_index - 1;
		for (struct pcpu_block_md *block = s_block + 1; block < e_block; block++) {
			block->first_free = 0;
			block->scan_hint = 0;
			block->contig_hint_start = 0;
			block->contig_hint = PCPU_BITMAP_BLOCK_BITS;
			block->left_free = PCPU_BITMAP_BLOCK_BITS;
			block->right_free = PCPU_BITMAP_BLOCK_BITS;
		}
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, nr_empty_pages);

	if (end - start >= PCPU_BITMAP_BLOCK_BITS || s_index != e_index)
		pcpu_chunk_refresh_hint(chunk, true);
	else
		pcpu_block_update(&chunk->chunk_md, pcpu_off(s_index, start), pcpu_off(s_index, end));
}

// ---- Search ----

static bool pcpu_check_block_hint(const struct pcpu_block_md *block, int bits, size_t align)
{
	int bit_off = ialign(block->contig_hint_start, (int)align) - block->contig_hint_start;
	return bit_off + bits <= block->contig_hint;
}

// Whether the pages under [bit_off, bit_off + bits) are all populated;
// otherwise *next_off is the first bit of the next populated run.
static bool pcpu_is_populated(struct pcpu_chunk *chunk, int bit_off, int bits, int *next_off)
{
	unsigned long start = (unsigned long)bit_off * PCPU_MIN_ALLOC_SIZE / PAGE_SIZE;
	unsigned long end = DIV_ROUND_UP((unsigned long)(bit_off + bits) * PCPU_MIN_ALLOC_SIZE, PAGE_SIZE);
	unsigned long rs = find_next_zero_bit(chunk->populated, end, start);

	if (rs >= end)
		return true;
	unsigned long re = find_next_bit(chunk->populated, chunk->nr_pages, rs);
	*next_off = (int)re * PCPU_BITMAP_BLOCK_BITS;
	return false;
}

static void pcpu_next_fit_region(struct pcpu_chunk *chunk, int alloc_bits, int align, int *bit_off, int *bits)
{
	int i = pcpu_index(*bit_off);
	int block_off = pcpu_block_off(*bit_off);

	*bits = 0;
	for (struct pcpu_block_md *block = chunk->md_blocks + i; i < chunk->nr_pages; block++, i++) {
		if (*bits) {
			*bits += block->left_free;
			if (*bits >= alloc_bits)
				return;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
		}

		*bits = ialign(block->contig_hint_start, align) - block->contig_hint_start;
		if (block->contig_hint && block->contig_hint_start >= block_off &&
		    block->contig_hint >= *bits + alloc_bits) {
			int start = pcpu_next_hint(block, alloc_bits);

			*bits += alloc_bits + block->contig_hint_start - start;
			*bit_off = pcpu_off(i, start);
			return;
		}
		block_off = 0;

		*bit_off = ialign(PCPU_BITMAP_BLOCK_BITS - block->right_free, align);
		*bits = PCPU_BITMAP_BLOCK_BITS - *bit_off;
		*bit_off = pcpu_off(i, *bit_off);
		if (*bits >= alloc_bits)
			return;
	}
	*bit_off = pcpu_chunk_map_bits(chunk);
}

int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only)
{
	struct pcpu_block_md *md = &chunk->chunk_md;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int bit_off, bits, next_off;

	// A failed precheck is taken as pressure: a new chunk will be made.
	if (!pcpu_check_block_hint(md, alloc_bits, align))
		return -1;

	bit_off = pcpu_next_hint(md, alloc_bits);
	for (pcpu_next_fit_region(chunk, alloc_bits, (int)align, &bit_off, &bits); bit_off < map_bits;
	     bit_off += bits, pcpu_next_fit_region(chunk, alloc_bits, (int)align, &bit_off, &bits)) {
		if (!pop_only || pcpu_is_populated(chunk, bit_off, bits, &next_off))
			break;
		bit_off = next_off;
		bits = 0;
	}
	if (bit_off >= map_bits)
		return -1;
	return bit_off;
}

// First fit of nr aligned bits in map from start below size; remembers the
// longest (then best aligned) free run that was stepped over.
static unsigned long pcpu_find_zero_area(unsigned long *map, unsigned long size, unsigned long start,
					 unsigned long nr, unsigned long align_mask, unsigned long *largest_off,
					 unsigned long *largest_bits)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);
		index = (index + align_mask) & ~align_mask;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		unsigned long area_bits = i - index;
		if (area_bits > *largest_bits ||
		    (area_bits == *largest_bits && *largest_off && (!index || __ffs(index) > __ffs(*largest_off)))) {
			*largest_off = index;
			*largest_bits = area_bits;
		}
		start = i + 1;
	}
}

int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start)
{
	struct pcpu_block_md *md = &chunk->chunk_md;
	unsigned long area_off = 0, area_bits = 0;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int oslot = pcpu_chunk_slot(chunk);
	int end = min(start + alloc_bits + PCPU_BITMAP_BLOCK_BITS, map_bits);

	unsigned long bit_off = pcpu_find_zero_area(chunk->alloc_map, (unsigned long)end, (unsigned long)start,
						    (unsigned long)alloc_bits, align - 1, &area_off, &area_bits);
	if (bit_off >= (unsigned long)end)
		return -1;
	if (area_bits)
		pcpu_block_update_scan(chunk, (int)area_off, (int)area_bits);

	bitmap_set(chunk->alloc_map, (unsigned int)bit_off, (unsigned int)alloc_bits);
	__set_bit(bit_off, chunk->bound_map);
	if (alloc_bits > 1)
		bitmap_clear(chunk->bound_map, (unsigned int)bit_off + 1, (unsigned int)alloc_bits - 1);
	__set_bit(bit_off + alloc_bits, chunk->bound_map);

	chunk->free_bytes -= alloc_bits * PCPU_MIN_ALLOC_SIZE;
	if ((int)bit_off == md->first_free)
		md->first_free = (int)find_next_zero_bit(chunk->alloc_map, map_bits, bit_off + alloc_bits);

	pcpu_block_update_hint_alloc(chunk, (int)bit_off, alloc_bits);
	pcpu_chunk_relocate(chunk, oslot);
	return (int)bit_off * PCPU_MIN_ALLOC_SIZE;
}

int pcpu_free_area(struct pcpu_chunk *chunk, int off)
{
	struct pcpu_block_md *md = &chunk->chunk_md;
	int oslot = pcpu_chunk_slot(chunk);
	int bit_off = off / PCPU_MIN_ALLOC_SIZE;
	int end = (int)find_next_bit(chunk->bound_map, pcpu_chunk_map_bits(chunk), bit_off + 1);
	int bits = end - bit_off;

	bitmap_clear(chunk->alloc_map, (unsigned int)bit_off, (unsigned int)bits);
	int freed = bits * PCPU_MIN_ALLOC_SIZE;
	chunk->free_bytes += freed;
	md->first_free = min(md->first_free, bit_off);

	pcpu_block_update_hint_free(chunk, bit_off, bits);
	pcpu_chunk_relocate(chunk, oslot);
	return freed;
}

// ---- Population bookkeeping ----

void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_set(chunk->populated, (unsigned int)page_start, (unsigned int)nr);
	chunk->nr_populated += nr;
	pcpu_nr_populated += nr;
	pcpu_update_empty_pages(chunk, nr);
}

void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_clear(chunk->populated, (unsigned int)page_start, (unsigned int)nr);
	chunk->nr_populated -= nr;
	pcpu_nr_populated -= nr;
	pcpu_update_empty_pages(chunk, -nr);
}

// ---- First chunk ----

static void *pcpu_boot_alloc(size_t size, const char *func)
{
	void *p = memblock_alloc(size, 64);
	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", func, size);
	return p;
}

struct pcpu_chunk *pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size)
{
	unsigned long aligned_addr = tmp_addr & PAGE_MASK;
	int start_offset = (int)(tmp_addr - aligned_addr);
	int region_size = (int)ALIGN((unsigned long)(start_offset + map_size), PAGE_SIZE);

	auto *chunk = static_cast<struct pcpu_chunk *>(pcpu_boot_alloc(pcpu_chunk_struct_size, __func__));
	INIT_LIST_HEAD(&chunk->list);
	chunk->base_addr = (void *)aligned_addr;
	chunk->start_offset = start_offset;
	chunk->end_offset = region_size - chunk->start_offset - map_size;
	chunk->nr_pages = region_size >> PAGE_SHIFT;
	int region_bits = pcpu_chunk_map_bits(chunk);

	chunk->alloc_map = static_cast<unsigned long *>(
		pcpu_boot_alloc(BITS_TO_LONGS(region_bits) * sizeof(unsigned long), __func__));
	chunk->bound_map = static_cast<unsigned long *>(
		pcpu_boot_alloc(BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), __func__));
	chunk->md_blocks = static_cast<struct pcpu_block_md *>(
		pcpu_boot_alloc(chunk->nr_pages * sizeof(struct pcpu_block_md), __func__));
	chunk->obj_cgroups = nullptr;
	pcpu_init_md_blocks(chunk);

	// The first chunk is immutable and wholly populated.
	chunk->immutable = true;
	bitmap_fill(chunk->populated, (unsigned int)chunk->nr_pages);
	chunk->nr_populated = chunk->nr_pages;
	chunk->nr_empty_pop_pages = chunk->nr_pages;
	chunk->free_bytes = map_size;

	// The bytes around the region are marked allocated so they are never
	// handed out.
	if (chunk->start_offset) {
		int offset_bits = chunk->start_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, 0, (unsigned int)offset_bits);
		__set_bit(0, chunk->bound_map);
		__set_bit((unsigned long)offset_bits, chunk->bound_map);
		chunk->chunk_md.first_free = offset_bits;
		pcpu_block_update_hint_alloc(chunk, 0, offset_bits);
	}
	if (chunk->end_offset) {
		int offset_bits = chunk->end_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, (unsigned int)(region_bits - offset_bits), (unsigned int)offset_bits);
		__set_bit((unsigned long)((start_offset + map_size) / PCPU_MIN_ALLOC_SIZE), chunk->bound_map);
		__set_bit((unsigned long)region_bits, chunk->bound_map);
		pcpu_block_update_hint_alloc(chunk, region_bits - offset_bits, offset_bits);
	}
	return chunk;
}
