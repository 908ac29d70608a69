// Scatterlists: chained tables of 1 to 10,000 entries walked and copied
// against a flat model, building from page arrays with merging, page
// lists, the page and mapping iterators, and the pooled tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../lib_iov_iter/pages_double.h"
#include "host_support.h"

#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/highmem.h>
#include <orvek/scatterlist.h>
#include <orvek/slab.h>

namespace {

class SgTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::printk_clear();
		host::kmalloc_fail_nth(0);
		pages_before = pages_double::pages_in_use();
	}
	void TearDown() override
	{
		host::kmalloc_fail_nth(0);
		EXPECT_EQ(pages_double::pages_in_use(), pages_before) << "pages leaked";
	}
	size_t pages_before = 0;
};

bool warned()
{
	return host::printk_log().find("WARNING") != std::string::npos;
}

// The arrays of a table: their slot counts, read from the chain links.
std::vector<unsigned int> array_sizes(struct scatterlist *sgl)
{
	std::vector<unsigned int> sizes;
	unsigned int n = 0;
	for (struct scatterlist *sg = sgl;; sg++) {
		n++;
		if (sg_is_chain(sg)) {
			sizes.push_back(n);
			n = 0;
			sg = sg_chain_ptr(sg) - 1;
		} else if (sg_is_last(sg)) {
			sizes.push_back(n);
			return sizes;
		}
	}
}

TEST_F(SgTest, TableShapes)
{
	struct {
		unsigned int nents;
		std::vector<unsigned int> data_per_array; // data entries, links not counted
	} cases[] = {
		{1, {1}}, {127, {127}}, {128, {128}}, {129, {127, 2}}, {300, {127, 127, 46}}, {381, {127, 127, 127}},
		{382, {127, 127, 128}}, {383, {127, 127, 127, 2}},
	};
	for (auto &c : cases) {
		struct sg_table t;
		ASSERT_EQ(sg_alloc_table(&t, c.nents, GFP_KERNEL), 0);
		EXPECT_EQ(t.orig_nents, c.nents);
		EXPECT_EQ(t.nents, c.nents);
		EXPECT_EQ(sg_nents(t.sgl), (int)c.nents);
		std::vector<unsigned int> sizes = array_sizes(t.sgl);
		ASSERT_EQ(sizes.size(), c.data_per_array.size()) << c.nents;
		for (size_t k = 0; k < sizes.size(); k++) {
			bool last = k + 1 == sizes.size();
			// Full arrays are whole pages: 127 entries and a link.
			EXPECT_EQ(sizes[k], c.data_per_array[k] + (last ? 0 : 1)) << c.nents;
		}
		EXPECT_TRUE(sg_is_last(sg_last(t.sgl, c.nents)));
		sg_free_table(&t);
		EXPECT_EQ(t.sgl, nullptr);
	}
	struct sg_table t;
	EXPECT_EQ(sg_alloc_table(&t, 0, GFP_KERNEL), -EINVAL);
}

TEST_F(SgTest, FailedBuildsLeaveNothingBehind)
{
	// Each array allocation in turn fails; the partial table is freed
	// (LeakSanitizer and the page count check it).
	for (unsigned long nth = 1; nth <= 4; nth++) {
		struct sg_table t;
		host::kmalloc_fail_nth(nth);
		int ret = sg_alloc_table(&t, 400, GFP_KERNEL);
		host::kmalloc_fail_nth(0);
		EXPECT_EQ(ret, -ENOMEM) << nth;
		EXPECT_EQ(t.sgl, nullptr);
	}
}

// A table of n entries over random fragments of compound pages, walked,
// counted and copied in both directions with random skips against the
// concatenation of its fragments.
void check_chain(unsigned int nents, std::mt19937 &rng, std::vector<struct page *> &blocks)
{
	struct sg_table t;
	ASSERT_EQ(sg_alloc_table(&t, nents, GFP_KERNEL), 0);

	std::string model;
	struct scatterlist *sg;
	unsigned int i;
	for_each_sg(t.sgl, sg, nents, i) {
		struct page *head = blocks[rng() % blocks.size()];
		unsigned int len = rng() % 16 ? rng() % 64 : rng() % 9000;
		unsigned int off = rng() % (16384 - len);
		if (rng() % 2) { // address the fragment from its own page
			struct page *pg = head + off / 4096;
			sg_set_page(sg, pg, len, off % 4096);
		} else {
			sg_set_page(sg, head, len, off);
		}
		model.append((char *)page_address(head) + off, len);
	}
	EXPECT_EQ(i, nents);
	EXPECT_EQ(sg, nullptr);
	EXPECT_EQ(sg_nents(t.sgl), (int)nents);
	EXPECT_EQ(sg_nents_for_len(t.sgl, model.size()), model.empty() ? 0 : (int)nents - [&] {
		// trailing empty entries are not needed to reach the length
		int n = 0;
		for_each_sg(t.sgl, sg, nents, i)
			n = sg->length ? 0 : n + 1;
		return n;
	}());
	EXPECT_EQ(sg_nents_for_len(t.sgl, model.size() + 1), -EINVAL);

	for (int round = 0; round < 3; round++) {
		size_t skip = rng() % (model.size() + 10);
		size_t len = rng() % (model.size() + 10);
		size_t avail = skip < model.size() ? model.size() - skip : 0;
		std::string out(len, '?');
		size_t got = sg_pcopy_to_buffer(t.sgl, nents, out.data(), len, (long)skip);
		ASSERT_EQ(got, std::min<size_t>(len, avail)) << nents;
		ASSERT_EQ(out.substr(0, got), model.substr(std::min<size_t>(skip, model.size()), got));

		// Write back a changed version through the list.
		std::string in(len, 0);
		for (char &c : in)
			c = (char)rng();
		got = sg_pcopy_from_buffer(t.sgl, nents, in.data(), len, (long)skip);
		ASSERT_EQ(got, std::min<size_t>(len, avail));
		model.replace(std::min<size_t>(skip, model.size()), got, in.substr(0, got));
		// Fragments may share bytes: the list itself is the model now.
		std::string whole(model.size(), 0);
		ASSERT_EQ(sg_copy_to_buffer(t.sgl, nents, whole.data(), whole.size()), model.size());
		model = whole;
	}
	size_t zeroed = sg_zero_buffer(t.sgl, nents, 50, 10);
	EXPECT_EQ(zeroed, std::min<size_t>((size_t)50, model.size() > 10 ? model.size() - 10 : 0));
	EXPECT_FALSE(pagefault_disabled());
	sg_free_table(&t);
}

TEST_F(SgTest, ChainsOfOneToTenThousandEntries)
{
	std::mt19937 rng(11);
	std::vector<struct page *> blocks;
	for (int k = 0; k < 8; k++)
		blocks.push_back(alloc_pages(GFP_KERNEL, 2));
	std::vector<unsigned int> sizes = {1, 2, 126, 127, 128, 129, 254, 255, 256, 300, 1000, 4097, 10000};
	for (int k = 0; k < 6; k++)
		sizes.push_back(1 + rng() % 10000);
	for (unsigned int n : sizes) {
		SCOPED_TRACE(n);
		check_chain(n, rng, blocks);
		if (HasFatalFailure())
			break;
	}
	for (struct page *b : blocks)
		__free_pages(b, 2);
}

// Copies through fragments that do not share bytes, checked against the
// model byte for byte.
TEST_F(SgTest, CopiesMatchTheFlatModel)
{
	std::mt19937 rng(5);
	struct page *block = alloc_pages(GFP_KERNEL, 4);
	char *mem = (char *)page_address(block);
	const unsigned int nents = 700;
	struct sg_table t;
	ASSERT_EQ(sg_alloc_table(&t, nents, GFP_KERNEL), 0);

	// Disjoint fragments in a shuffled order.
	std::vector<std::pair<unsigned int, unsigned int>> frags;
	unsigned int at = 0;
	for (unsigned int k = 0; k < nents; k++) {
		unsigned int len = rng() % 5 ? rng() % 100 : 0;
		frags.emplace_back(at, len);
		at += len + rng() % 3;
	}
	ASSERT_LT(at, 65536u);
	std::shuffle(frags.begin(), frags.end(), rng);
	std::string model;
	struct scatterlist *sg;
	unsigned int i;
	for_each_sg(t.sgl, sg, nents, i) {
		sg_set_page(sg, block, frags[i].second, frags[i].first);
		model.append(mem + frags[i].first, frags[i].second);
	}
	for (int round = 0; round < 50; round++) {
		size_t skip = rng() % (model.size() + 5), len = rng() % 3000;
		std::string in(len, 0);
		for (char &c : in)
			c = (char)rng();
		size_t got = sg_pcopy_from_buffer(t.sgl, nents, in.data(), len, (long)skip);
		size_t avail = skip < model.size() ? model.size() - skip : 0;
		ASSERT_EQ(got, std::min<size_t>(len, avail));
		model.replace(std::min<size_t>(skip, model.size()), got, in.substr(0, got));
		std::string out(model.size(), 0);
		ASSERT_EQ(sg_copy_to_buffer(t.sgl, nents, out.data(), out.size()), model.size());
		ASSERT_EQ(out, model);
	}
	sg_free_table(&t);
	__free_pages(block, 4);
}

TEST_F(SgTest, CountingAndEdges)
{
	struct page *pg = alloc_pages(GFP_KERNEL, 1);
	struct scatterlist sgl[3];
	sg_init_table(sgl, 3);
	for (int k = 0; k < 3; k++)
		sg_set_page(&sgl[k], pg, 100, 100 * k);
	EXPECT_EQ(sg_nents_for_len(sgl, 150), 2);
	EXPECT_EQ(sg_nents_for_len(sgl, 300), 3);
	EXPECT_EQ(sg_nents_for_len(sgl, 301), -EINVAL);
	EXPECT_EQ(sg_nents_for_len(sgl, 0), 0);
	EXPECT_EQ(sg_nents_for_len(nullptr, 1), -EINVAL);
	EXPECT_EQ(sg_nents(nullptr), 0);
	char buf[10];
	EXPECT_EQ(sg_pcopy_to_buffer(sgl, 3, buf, 10, 300), 0u);
	EXPECT_EQ(sg_pcopy_to_buffer(sgl, 3, buf, 10, 295), 5u);
	// nents bounds the walk as well as the end mark.
	EXPECT_EQ(sg_pcopy_to_buffer(sgl, 1, buf, 10, 95), 5u);
	EXPECT_DEATH(sg_last(sgl, 2), "kernel BUG");
	EXPECT_DEATH(sg_last(sgl, 4), "kernel BUG");

	// The mapping iterator on an entry whose data start in its second page.
	struct scatterlist one;
	sg_init_table(&one, 1);
	sg_set_page(&one, pg, 100, 5000);
	struct sg_mapping_iter miter;
	sg_miter_start(&miter, &one, 1, SG_MITER_FROM_SG);
	ASSERT_TRUE(sg_miter_next(&miter));
	EXPECT_EQ(miter.page, pg + 1);
	EXPECT_EQ(miter.addr, (char *)page_address(pg) + 5000);
	EXPECT_EQ(miter.length, 100u);
	EXPECT_FALSE(sg_miter_next(&miter));
	sg_miter_stop(&miter);

	// A consumed count above the piece is reported and clamped.
	sg_miter_start(&miter, sgl, 3, SG_MITER_ATOMIC | SG_MITER_TO_SG);
	ASSERT_TRUE(sg_miter_next(&miter));
	EXPECT_TRUE(pagefault_disabled());
	miter.consumed = 500;
	ASSERT_TRUE(sg_miter_next(&miter));
	EXPECT_TRUE(warned());
	EXPECT_EQ(miter.addr, (char *)page_address(pg) + 100);
	sg_miter_stop(&miter);
	EXPECT_FALSE(pagefault_disabled());

	host::printk_clear();
	sg_miter_start(&miter, sgl, 3, 0);
	EXPECT_TRUE(warned());
	sg_miter_stop(&miter);
	__free_pages(pg, 1);
}

TEST_F(SgTest, PageIteration)
{
	struct page *block = alloc_pages(GFP_KERNEL, 2);
	struct scatterlist sgl[4];
	sg_init_table(sgl, 4);
	sg_set_page(&sgl[0], block, 4096, 0);	  // 1 page
	sg_set_page(&sgl[1], block, 1, 4095);	  // 1 page
	sg_set_page(&sgl[2], block, 0, 0);	  // none
	sg_set_page(&sgl[3], block, 8000, 5000); // 3 pages (offset into page 1)
	struct sg_page_iter piter;
	std::vector<struct page *> seen;
	for_each_sg_page(sgl, &piter, 4, 0)
		seen.push_back(sg_page_iter_page(&piter));
	// Pages count from the entry's page, whatever its offset.
	std::vector<struct page *> want = {block, block, block, block + 1, block + 2, block + 3};
	EXPECT_EQ(seen, want);

	seen.clear();
	for_each_sg_page(sgl, &piter, 4, 1) // starting one page in
		seen.push_back(sg_page_iter_page(&piter));
	EXPECT_EQ(seen.size(), 5u);

	struct sg_dma_page_iter dmi;
	for (int k = 0; k < 4; k++)
		sgl[k].dma_length = k == 3 ? 4096 : 0;
	__sg_page_iter_start(&dmi.base, sgl, 4, 0);
	int dma_pages = 0;
	while (__sg_page_iter_dma_next(&dmi))
		dma_pages++;
	EXPECT_EQ(dma_pages, 1 + 3); // 4095 + 0 bytes: one; 5000 + 4096: three
	__free_pages(block, 2);
}

// ---------------------------------------------------------------------------
// Building from page arrays.

std::vector<struct page *> frames(std::initializer_list<unsigned long> pfns)
{
	std::vector<struct page *> v;
	for (unsigned long pfn : pfns)
		v.push_back(pages_double::pfn_page(pfn));
	return v;
}

struct seg {
	unsigned long pfn;
	unsigned int offset, length;
	bool operator==(const seg &o) const
	{
		return pfn == o.pfn && offset == o.offset && length == o.length;
	}
};

std::ostream &operator<<(std::ostream &os, const seg &s)
{
	return os << "{" << s.pfn << "," << s.offset << "," << s.length << "}";
}

std::vector<seg> segments(struct sg_table *t)
{
	std::vector<seg> v;
	struct scatterlist *sg;
	unsigned int i;
	for_each_sgtable_sg(t, sg, i)
		v.push_back({page_to_pfn(sg_page(sg)), sg->offset, sg->length});
	return v;
}

TEST_F(SgTest, FromPagesMergesContiguousFrames)
{
	auto pages = frames({10, 11, 12, 20});
	struct sg_table t;
	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, pages.data(), 4, 0, 4 * 4096, 8192, GFP_KERNEL), 0);
	std::vector<seg> want = {{10, 0, 8192}, {12, 0, 4096}, {20, 0, 4096}};
	EXPECT_EQ(segments(&t), want);
	EXPECT_TRUE(sg_is_last(&t.sgl[2]));
	sg_free_table(&t);

	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, pages.data(), 4, 100, 3 * 4096 + 50, 1 << 20, GFP_KERNEL), 0);
	want = {{10, 100, 3 * 4096 - 100}, {20, 0, 150}};
	EXPECT_EQ(segments(&t), want);
	sg_free_table(&t);

	EXPECT_EQ(sg_alloc_table_from_pages_segment(&t, pages.data(), 4, 0, 4096, 4095, GFP_KERNEL), -EINVAL);
	EXPECT_TRUE(warned());
}

TEST_F(SgTest, AppendContinuesTheLastEntry)
{
	auto first = frames({10, 11, 12, 20});
	auto second = frames({21, 22});
	struct sg_append_table app = {};

	ASSERT_EQ(sg_alloc_append_table_from_pages(&app, first.data(), 4, 0, 4 * 4096, 8192, 2, GFP_KERNEL), 0);
	EXPECT_EQ(app.total_nents, 5u);
	EXPECT_EQ(app.sgt.orig_nents, 3u);
	EXPECT_FALSE(sg_is_last(app.prv));
	ASSERT_EQ(sg_alloc_append_table_from_pages(&app, second.data(), 2, 0, 2 * 4096, 8192, 0, GFP_KERNEL), 0);
	std::vector<seg> want = {{10, 0, 8192}, {12, 0, 4096}, {20, 0, 8192}, {22, 0, 4096}};
	EXPECT_EQ(segments(&app.sgt), want);
	EXPECT_EQ(app.sgt.orig_nents, 4u);
	EXPECT_EQ(app.total_nents, 5u);
	EXPECT_TRUE(sg_is_last(&app.sgt.sgl[3]));

	// A completed table takes nothing more.
	EXPECT_EQ(sg_alloc_append_table_from_pages(&app, second.data(), 1, 0, 4096, 8192, 0, GFP_KERNEL), -EINVAL);
	EXPECT_TRUE(warned());
	sg_free_append_table(&app);
}

TEST_F(SgTest, AppendNeverMergesAfterAPartialPage)
{
	auto first = frames({10, 11});
	auto second = frames({12});
	struct sg_append_table app = {};

	ASSERT_EQ(sg_alloc_append_table_from_pages(&app, first.data(), 2, 0, 6000, 1 << 20, 1, GFP_KERNEL), 0);
	ASSERT_EQ(sg_alloc_append_table_from_pages(&app, second.data(), 1, 0, 4096, 1 << 20, 0, GFP_KERNEL), 0);
	std::vector<seg> want = {{10, 0, 6000}, {12, 0, 4096}};
	EXPECT_EQ(segments(&app.sgt), want);
	EXPECT_EQ(sg_alloc_append_table_from_pages(&app, nullptr, 0, 0, 0, 1 << 20, 0, GFP_KERNEL), -EINVAL);
	sg_free_append_table(&app);

	struct sg_append_table fresh = {};
	EXPECT_EQ(sg_alloc_append_table_from_pages(&fresh, nullptr, 0, 0, 0, 4096, 0, GFP_KERNEL), -EINVAL);
	struct sg_append_table cont = {};
	ASSERT_EQ(sg_alloc_append_table_from_pages(&cont, first.data(), 1, 0, 4096, 4096, 1, GFP_KERNEL), 0);
	EXPECT_EQ(sg_alloc_append_table_from_pages(&cont, second.data(), 1, 8, 4096, 4096, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(sg_alloc_append_table_from_pages(&cont, second.data(), 0, 0, 0, 4096, 0, GFP_KERNEL), 0);
	EXPECT_TRUE(sg_is_last(cont.prv));
	sg_free_append_table(&cont);
}

// Random frame runs: the entries must describe exactly the pages' bytes,
// each a physically contiguous run no longer than max_segment.
TEST_F(SgTest, FromPagesAgainstModel)
{
	std::mt19937 rng(3);
	for (int round = 0; round < 300; round++) {
		std::vector<struct page *> pages;
		unsigned long pfn = 1 + rng() % 100;
		unsigned int n = 1 + rng() % 600;
		for (unsigned int k = 0; k < n; k++) {
			pages.push_back(pages_double::pfn_page(pfn));
			pfn = rng() % 4 ? pfn + 1 : 1 + rng() % (pages_double::kArenaPages - 700);
		}
		unsigned int offset = rng() % 4096;
		unsigned long size = (unsigned long)n * 4096 - offset - rng() % 4096;
		if (!size || size > (unsigned long)n * 4096 - offset || (size + offset + 4095) / 4096 != n)
			continue;
		unsigned int max_segment = 4096 * (1 + rng() % 8) + rng() % 4096;
		struct sg_table t;
		ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, pages.data(), n, offset, size, max_segment, GFP_KERNEL), 0);

		// Split the entries back into per-page pieces (pfn, offset,
		// length) and compare with the pages' bytes.
		std::vector<seg> got, want;
		for (unsigned long b = 0; b < size;) {
			unsigned int in_page = (offset + b) % 4096;
			unsigned int len = (unsigned int)std::min<unsigned long>(4096 - in_page, size - b);
			want.push_back({page_to_pfn(pages[(offset + b) / 4096]), in_page, len});
			b += len;
		}
		struct scatterlist *sg;
		unsigned int i;
		for_each_sgtable_sg(&t, sg, i) {
			ASSERT_LE(sg->length + 0ul, max_segment / 4096 * 4096ul);
			for (unsigned int b = 0; b < sg->length;) {
				unsigned int in_page = (sg->offset + b) % 4096;
				unsigned int len = (std::min)(4096 - in_page, sg->length - b);
				got.push_back({page_to_pfn(sg_page(sg)) + (sg->offset + b) / 4096, in_page, len});
				b += len;
			}
		}
		ASSERT_EQ(got, want) << "round " << round;
		sg_free_table(&t);
	}
}

TEST_F(SgTest, FromPagesAllocationFailure)
{
	std::vector<struct page *> pages;
	for (unsigned long k = 0; k < 400; k++)
		pages.push_back(pages_double::pfn_page(2 * k + 1)); // nothing merges
	for (unsigned long nth = 1; nth <= 3; nth++) {
		struct sg_table t;
		host::kmalloc_fail_nth(nth);
		EXPECT_EQ(sg_alloc_table_from_pages_segment(&t, pages.data(), 400, 0, 400 * 4096, 4096, GFP_KERNEL),
			  -ENOMEM);
		host::kmalloc_fail_nth(0);
	}
}

// ---------------------------------------------------------------------------
// Lists of whole pages.

TEST_F(SgTest, PageBackedLists)
{
	unsigned int nent = 0;
	struct scatterlist *sgl = sgl_alloc_order(10000, 0, true, GFP_KERNEL, &nent);
	ASSERT_NE(sgl, nullptr);
	EXPECT_EQ(nent, 3u);
	EXPECT_EQ(sgl[0].length, 4096u);
	EXPECT_EQ(sgl[2].length, 10000u - 8192);
	EXPECT_FALSE(sg_is_last(&sgl[2]));
	EXPECT_TRUE(sg_is_last(&sgl[3]));
	EXPECT_EQ(sg_page(&sgl[3]), nullptr);
	EXPECT_EQ(pages_double::pages_in_use() - pages_before, 3u);
	sgl_free(sgl);

	sgl = sgl_alloc_order(20000, 2, false, GFP_KERNEL, nullptr);
	ASSERT_NE(sgl, nullptr);
	EXPECT_EQ(sg_nents(sgl), 2);
	EXPECT_EQ(sgl[1].length, 20000u - 16384);
	sgl_free_order(sgl, 2);

	EXPECT_EQ(sgl_alloc(0, GFP_KERNEL, &nent), nullptr);
	EXPECT_EQ(sgl_alloc(1ull << 32, GFP_KERNEL, &nent), nullptr);
	EXPECT_EQ(sgl_alloc_order(1, 63, false, GFP_KERNEL, &nent), nullptr);
	for (unsigned long nth = 1; nth <= 3; nth++) {
		host::kmalloc_fail_nth(nth);
		EXPECT_EQ(sgl_alloc(9000, GFP_KERNEL, &nent), nullptr);
		host::kmalloc_fail_nth(0);
	}
}

// ---------------------------------------------------------------------------
// The pools.

TEST_F(SgTest, PoolsAndChainedTables)
{
	// A failed start-up destroys whatever it created.
	size_t alive = host::mempool_pools_alive();
	host::mempool_fail_create_nth(3);
	EXPECT_EQ(sg_pool_init(), -ENOMEM);
	EXPECT_NE(host::printk_log().find("SG_POOL: can't init sg mempool sgpool-32\n"), std::string::npos);
	EXPECT_EQ(host::mempool_pools_alive(), alive);

	ASSERT_EQ(sg_pool_init(), 0);
	ASSERT_EQ(host::mempool_pools_alive(), alive + 5);

	// Fits the caller's chunk: nothing allocated.
	struct scatterlist chunk[8];
	struct sg_table t = {chunk, 0, 0};
	ASSERT_EQ(sg_alloc_table_chained(&t, 5, chunk, 8), 0);
	EXPECT_EQ(t.orig_nents, 5u);
	EXPECT_TRUE(sg_is_last(&chunk[4]));
	for (size_t k = 0; k < 5; k++)
		EXPECT_EQ(host::mempool_outstanding(alive + k), 0);
	sg_free_table_chained(&t, 8);

	// 7 entries in the chunk, then arrays of 128, 128 and 39 slots.
	t = {chunk, 0, 0};
	ASSERT_EQ(sg_alloc_table_chained(&t, 300, chunk, 8), 0);
	EXPECT_EQ(sg_nents(t.sgl), 300);
	EXPECT_EQ(t.sgl, chunk);
	EXPECT_EQ(host::mempool_outstanding(alive + 4), 2);
	EXPECT_EQ(host::mempool_outstanding(alive + 3), 1); // 39 entries: the 64 pool
	sg_free_table_chained(&t, 8);
	for (size_t k = 0; k < 5; k++)
		EXPECT_EQ(host::mempool_outstanding(alive + k), 0);

	// Pool choice by size, and a one-entry chunk is ignored.
	struct {
		int nents;
		size_t pool;
	} sizes[] = {{2, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {64, 3}, {65, 4}, {128, 4}};
	for (auto s : sizes) {
		t = {chunk, 0, 0};
		ASSERT_EQ(sg_alloc_table_chained(&t, s.nents, chunk, 1), 0);
		EXPECT_NE(t.sgl, chunk);
		EXPECT_EQ(host::mempool_outstanding(alive + s.pool), 1) << s.nents;
		sg_free_table_chained(&t, 1);
		EXPECT_EQ(host::mempool_outstanding(alive + s.pool), 0);
	}

	// When the allocator fails, the reserve of two serves.
	t = {};
	host::kmalloc_fail_nth(1);
	ASSERT_EQ(sg_alloc_table_chained(&t, 5, nullptr, 0), 0);
	host::kmalloc_fail_nth(0);
	EXPECT_EQ(host::mempool_reserve(alive + 0), 1u);
	sg_free_table_chained(&t, 0);
	EXPECT_EQ(host::mempool_reserve(alive + 0), 2u);
	EXPECT_DEATH(sg_alloc_table_chained(&t, 0, nullptr, 0), "kernel BUG");
}

} // namespace

namespace {

// Table allocation swept over every failure point, the failure staying
// armed: -ENOMEM, no table, and every array allocated before the failure
// freed again.
TEST_F(SgTest, TableAllocationSweptOverEveryFailurePoint)
{
	for (unsigned int nents : {1U, 128U, 400U, 5000U}) {
		const long live_before = host::live_allocs();
		unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			struct sg_table t;
			host::fail_allocs_after(n);
			int ret = sg_alloc_table(&t, nents, GFP_KERNEL);
			host::stop_failing_allocs();
			if (ret) {
				EXPECT_EQ(ret, -ENOMEM) << nents << " n=" << n;
				EXPECT_EQ(t.sgl, nullptr) << nents << " n=" << n;
			} else {
				sg_free_table(&t);
			}
			EXPECT_EQ(host::live_allocs(), live_before) << nents << " n=" << n;
			return !::testing::Test::HasFatalFailure();
		});
		EXPECT_GE(failures, 1UL) << nents;
	}
}

} // namespace
