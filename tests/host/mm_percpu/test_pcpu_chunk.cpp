// Per-CPU chunk maps and hints against a plain bitmap model: random
// allocations and frees with alignments (areas aligned, never
// overlapping, sizes, free bytes and empty pages exact, hints never
// overstating), fits across block borders, the chunk precheck rejecting
// at once, frees merging neighbours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel_names.h"

#include "../../../mm/percpu_internal.h"

#include <orvek/bitops.h>
#include <orvek/kernel.h>
#include <orvek/slab.h>

#undef min
#undef max

namespace {

constexpr int BB = PCPU_BITMAP_BLOCK_BITS;

struct Model {
	std::vector<bool> used;
	// Largest free run in [from, to) and its start.
	std::pair<int, int> largest(int from, int to) const
	{
		int best = 0, best_start = 0, run = 0;
		for (int i = from; i < to; i++) {
			run = used[i] ? 0 : run + 1;
			if (run > best) {
				best = run;
				best_start = i - run + 1;
			}
		}
		return {best, best_start};
	}
	bool fits(int bits, int align) const
	{
		for (int s = 0; s + bits <= (int)used.size(); s += align) {
			bool ok = true;
			for (int i = s; i < s + bits && ok; i++)
				ok = !used[i];
			if (ok)
				return true;
		}
		return false;
	}
	bool all_free(int start, int len) const
	{
		for (int i = start; i < start + len; i++)
			if (used[i])
				return false;
		return true;
	}
};

struct PcpuChunk : ::testing::Test {
	static constexpr int PAGES = 4;
	std::vector<struct list_head> lists;
	struct pcpu_chunk *chunk = nullptr;
	Model model;

	void SetUp() override
	{
		pcpu_unit_pages = PAGES;
		pcpu_unit_size = PAGES * 4096;
		int s = __pcpu_size_to_slot(pcpu_unit_size);
		pcpu_sidelined_slot = s + 1;
		pcpu_free_slot = s + 2;
		pcpu_to_depopulate_slot = s + 3;
		pcpu_nr_slots = s + 4;
		pcpu_chunk_struct_size = sizeof(struct pcpu_chunk) + BITS_TO_LONGS(PAGES) * sizeof(unsigned long);
		lists.resize(pcpu_nr_slots);
		for (auto &l : lists)
			INIT_LIST_HEAD(&l);
		pcpu_chunk_lists = lists.data();
		pcpu_nr_empty_pop_pages = 0;
		pcpu_nr_populated = 0;
		chunk = make_chunk();
		pcpu_chunk_populated(chunk, 0, PAGES);
		pcpu_chunk_relocate(chunk, -1);
		model.used.assign(PAGES * BB, false);
	}
	void TearDown() override
	{
		free(chunk->alloc_map);
		free(chunk->bound_map);
		free(chunk->md_blocks);
		free(chunk);
	}
	// A chunk of PAGES empty pages, as chunk creation leaves it.
	static struct pcpu_chunk *make_chunk()
	{
		auto *c = static_cast<struct pcpu_chunk *>(calloc(1, pcpu_chunk_struct_size));
		INIT_LIST_HEAD(&c->list);
		c->nr_pages = PAGES;
		c->alloc_map = static_cast<unsigned long *>(calloc(BITS_TO_LONGS(PAGES * BB), sizeof(long)));
		c->bound_map = static_cast<unsigned long *>(calloc(BITS_TO_LONGS(PAGES * BB + 1), sizeof(long)));
		c->md_blocks = static_cast<struct pcpu_block_md *>(calloc(PAGES, sizeof(struct pcpu_block_md)));
		pcpu_init_md_blocks(c);
		c->free_bytes = PAGES * 4096;
		return c;
	}

	int alloc(int bits, int align_bits)
	{
		int off = pcpu_find_block_fit(chunk, bits, align_bits, false);
		if (off < 0)
			return -1;
		int byte_off = pcpu_alloc_area(chunk, bits, align_bits, off);
		EXPECT_GE(byte_off, 0);
		int b = byte_off / 4;
		EXPECT_EQ(b % align_bits, 0);
		EXPECT_TRUE(model.all_free(b, bits));
		for (int i = b; i < b + bits; i++)
			model.used[i] = true;
		return b;
	}
	void release(int bit, int bits)
	{
		EXPECT_EQ(pcpu_free_area(chunk, bit * 4), bits * 4);
		for (int i = bit; i < bit + bits; i++)
			model.used[i] = false;
	}

	static std::string check_md(const struct pcpu_block_md &md, const Model &m, int from, int to, const char *what)
	{
		auto [big, big_start] = m.largest(from, to);
		(void)big_start;
		std::string w = std::string(what) + ": ";
		// The contig hint is the largest known run: a rescan that starts
		// after a promoted scan hint may miss a larger earlier run.
		if (md.contig_hint > big)
			return w + "contig_hint " + std::to_string(md.contig_hint) + " want " + std::to_string(big);
		if (!m.all_free(from + md.contig_hint_start, md.contig_hint))
			return w + "contig hint run not free";
		// A scan hint is a free run no larger than the contig hint; one of
		// equal size may lie after it (searches skip only earlier ones).
		if (md.scan_hint && (!m.all_free(from + md.scan_hint_start, md.scan_hint) ||
				     md.scan_hint > md.contig_hint ||
				     (md.scan_hint_start > md.contig_hint_start && md.scan_hint != md.contig_hint)))
			return w + "bad scan hint " + std::to_string(md.scan_hint_start) + "+" + std::to_string(md.scan_hint) +
			       " contig " + std::to_string(md.contig_hint_start) + "+" + std::to_string(md.contig_hint) +
			       (m.all_free(from + md.scan_hint_start, md.scan_hint) ? " free" : " used");
		int first = from;
		while (first < to && m.used[first])
			first++;
		if (md.first_free > first - from)
			return w + "first_free past the first free bit";
		int left = 0, right = 0;
		while (from + left < to && !m.used[from + left])
			left++;
		while (to - 1 - right >= from && !m.used[to - 1 - right])
			right++;
		if (md.left_free > left || md.right_free > right)
			return w + "left/right free " + std::to_string(md.left_free) + "/" + std::to_string(md.right_free) +
			       " want " + std::to_string(left) + "/" + std::to_string(right);
		return "";
	}

	std::string dump()
	{
		std::string out;
		auto md = [&](const struct pcpu_block_md &b) {
			auto n = [](int v) { return std::to_string(v); };
			return " scan " + n(b.scan_hint_start) + "+" + n(b.scan_hint) + " contig " + n(b.contig_hint_start) +
			       "+" + n(b.contig_hint) + " l" + n(b.left_free) + " r" + n(b.right_free) + " ff" +
			       n(b.first_free) + "\n";
		};
		out += "\nchunk" + md(chunk->chunk_md);
		for (int i = 0; i < PAGES; i++)
			out += "block" + md(chunk->md_blocks[i]);
		int run = 0;
		for (int i = 0; i <= PAGES * BB; i++) {
			if (i < PAGES * BB && !model.used[i]) {
				run++;
				continue;
			}
			if (run)
				out += " free " + std::to_string(i - run) + "+" + std::to_string(run);
			run = 0;
		}
		return out;
	}

	std::string check()
	{
		for (int i = 0; i < PAGES; i++) {
			std::string e = check_md(chunk->md_blocks[i], model, i * BB, (i + 1) * BB, "block");
			if (!e.empty())
				return e + " " + std::to_string(i);
		}
		// The chunk record may understate, as the block records do.
		auto [big, s] = model.largest(0, PAGES * BB);
		(void)s;
		if (chunk->chunk_md.contig_hint > big)
			return "chunk contig_hint " + std::to_string(chunk->chunk_md.contig_hint) + " want " +
			       std::to_string(big);
		if (!model.all_free(chunk->chunk_md.contig_hint_start, chunk->chunk_md.contig_hint))
			return "chunk contig run not free";
		int free_bits = 0, empty = 0;
		for (int i = 0; i < PAGES * BB; i++)
			free_bits += !model.used[i];
		for (int p = 0; p < PAGES; p++)
			empty += model.all_free(p * BB, BB);
		if (chunk->free_bytes != free_bits * 4)
			return "free_bytes";
		if (chunk->nr_empty_pop_pages != empty || pcpu_nr_empty_pop_pages != empty)
			return "empty populated pages " + std::to_string(chunk->nr_empty_pop_pages) + " want " +
			       std::to_string(empty);
		if (chunk->list.next == &chunk->list)
			return "chunk on no slot";
		if (!(chunk->list.prev == &pcpu_chunk_lists[pcpu_chunk_slot(chunk)] ||
		      chunk->list.next == &pcpu_chunk_lists[pcpu_chunk_slot(chunk)]))
			return "chunk not on its slot list";
		return "";
	}
};

TEST_F(PcpuChunk, RandomAgainstBitmapModel)
{
	std::mt19937 rng(7);
	const int sizes[] = {4, 8, 12, 64, 100, 1000, 4096, 6000, 8192};
	const int aligns[] = {4, 8, 16, 64, 256, 4096};
	std::map<int, int> live;

	for (int step = 0; step < 5000; step++) {
		SCOPED_TRACE(step);
		if (rng() % 5 < 3 || live.empty()) {
			int bits = (sizes[rng() % 9] + 3) / 4;
			int align = aligns[rng() % 6] / 4;
			// Hints may understate after rescans, so a miss is allowed;
			// what is found must be aligned and free (checked in alloc).
			int b = alloc(bits, align);
			if (b >= 0)
				live[b] = bits;
		} else {
			auto it = live.begin();
			std::advance(it, rng() % live.size());
			release(it->first, it->second);
			live.erase(it);
		}
		ASSERT_EQ(check(), "") << dump();
	}
}

TEST_F(PcpuChunk, FitAcrossBlockBorder)
{
	ASSERT_EQ(alloc(900, 1), 0);
	ASSERT_EQ(alloc(224, 1), 900);
	ASSERT_EQ(alloc(4 * BB - 1124, 1), 1124);
	release(900, 224);
	ASSERT_EQ(check(), "");
	EXPECT_EQ(chunk->md_blocks[0].right_free, 124);
	EXPECT_EQ(chunk->md_blocks[1].left_free, 100);
	EXPECT_EQ(chunk->chunk_md.contig_hint, 224);
	EXPECT_EQ(alloc(200, 1), 900);
	EXPECT_EQ(check(), "");
}

// The chunk's contig hint cannot take the aligned request, so the search
// gives up at once although a smaller, better aligned run would do.
TEST_F(PcpuChunk, PrecheckRejectsAtOnce)
{
	const int pieces[] = {4, 1028, 1016, 1026, 1022};
	int off = 0;
	for (int p : pieces) {
		ASSERT_EQ(alloc(p, 1), off);
		off += p;
	}
	release(4, 1028);
	release(2048, 1026);
	ASSERT_EQ(check(), "");
	EXPECT_EQ(chunk->chunk_md.contig_hint, 1028);
	EXPECT_EQ(chunk->chunk_md.contig_hint_start, 4);
	EXPECT_TRUE(model.fits(1026, 8));
	EXPECT_EQ(pcpu_find_block_fit(chunk, 1026, 8, false), -1);
	EXPECT_EQ(pcpu_find_block_fit(chunk, 1024, 4, false), 4);
}

TEST_F(PcpuChunk, FreeMergesNeighbours)
{
	ASSERT_EQ(alloc(100, 1), 0);
	ASSERT_EQ(alloc(100, 1), 100);
	ASSERT_EQ(alloc(100, 1), 200);
	ASSERT_EQ(alloc(BB - 300, 1), 300);
	EXPECT_EQ(chunk->nr_empty_pop_pages, PAGES - 1);
	release(0, 100);
	release(200, 100);
	EXPECT_EQ(chunk->md_blocks[0].contig_hint, 100);
	release(100, 100);
	EXPECT_EQ(chunk->md_blocks[0].contig_hint, 300);
	EXPECT_EQ(chunk->md_blocks[0].contig_hint_start, 0);
	EXPECT_EQ(chunk->md_blocks[0].left_free, 300);
	release(300, BB - 300);
	EXPECT_EQ(chunk->nr_empty_pop_pages, PAGES);
	EXPECT_EQ(pcpu_chunk_slot(chunk), pcpu_free_slot);
	EXPECT_EQ(check(), "");
}

// Atomic searches accept only regions whose pages are populated.
TEST_F(PcpuChunk, PopulatedOnlySearch)
{
	pcpu_chunk_depopulated(chunk, 0, 2);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 2);
	EXPECT_EQ(pcpu_find_block_fit(chunk, 8, 1, true), 2 * BB);
	EXPECT_EQ(pcpu_find_block_fit(chunk, 8, 1, false), 0);
	EXPECT_EQ(pcpu_find_block_fit(chunk, 3 * BB, 1, true), -1);
	pcpu_chunk_depopulated(chunk, 3, 4);
	EXPECT_EQ(pcpu_find_block_fit(chunk, BB + 1, 1, true), -1);
	EXPECT_EQ(pcpu_find_block_fit(chunk, BB, 1, true), 2 * BB);
}

TEST_F(PcpuChunk, SlotsFollowTheLargestRun)
{
	EXPECT_EQ(pcpu_chunk_slot(chunk), pcpu_free_slot);
	EXPECT_EQ(chunk->list.prev, &pcpu_chunk_lists[pcpu_free_slot]);
	alloc(4 * BB - 8, 1); // 32 bytes left: slot fls(32) - 3 = 3
	EXPECT_EQ(pcpu_chunk_slot(chunk), 3);
	EXPECT_EQ(chunk->list.prev, &pcpu_chunk_lists[3]);
	alloc(8, 1);
	EXPECT_EQ(pcpu_chunk_slot(chunk), 0);
	EXPECT_EQ(check(), "");
}

} // namespace
