// DMA pools over a stand-in coherent allocator: block sizes and chains
// with boundaries, allocation across pages, frees that do not name a
// handed-out block, destruction with busy blocks, the "pools" text.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/dma-mapping.h>
#include <orvek/dmapool.h>
#include <orvek/printk.h>

namespace {

// Coherent memory: device addresses differ from kernel addresses.
std::map<void *, dma_addr_t> coherent_live;
dma_addr_t next_dma = 0x40000000;

} // namespace

extern "C" void *dma_alloc_attrs(struct device *, size_t size, dma_addr_t *handle, gfp_t, unsigned long)
{
	void *p = aligned_alloc(4096, (size + 4095) / 4096 * 4096);
	*handle = next_dma;
	next_dma += 0x100000;
	coherent_live[p] = *handle;
	return p;
}

extern "C" void dma_free_attrs(struct device *, size_t, void *cpu_addr, dma_addr_t handle, unsigned long)
{
	EXPECT_EQ(coherent_live.at(cpu_addr), handle);
	coherent_live.erase(cpu_addr);
	free(cpu_addr);
}

extern "C" void _dev_err(const struct device *, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
}

namespace {

struct Block {
	void *vaddr;
	dma_addr_t dma;
};

// All blocks of the first backing allocation, in hand-out order.
std::vector<Block> take_page(struct dma_pool *pool, size_t count)
{
	std::vector<Block> out;
	for (size_t i = 0; i < count; i++) {
		Block b;
		b.vaddr = dma_pool_alloc(pool, GFP_KERNEL, &b.dma);
		EXPECT_NE(b.vaddr, nullptr);
		out.push_back(b);
	}
	return out;
}

TEST(DmaPool, BlockChainsWithBoundaries)
{
	struct Case {
		size_t size, align, boundary;
		size_t want_size, per_segment, want_blocks;
	} cases[] = {
		{3, 0, 0, 4, 1024, 1024},
		{10, 8, 0, 16, 256, 256},
		{96, 0, 1024, 96, 10, 40},
		{128, 0, 1024, 128, 8, 32},
		// A boundary beyond the allocation is clamped to it, so no block
		// runs past the end of its allocation.
		{100, 0, 8192, 100, 40, 40},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.size);
		struct dma_pool *pool = dma_pool_create("test", nullptr, c.size, c.align, c.boundary);
		ASSERT_NE(pool, nullptr);
		EXPECT_EQ(pool->size, c.want_size);
		EXPECT_EQ(pool->allocation, 4096u);
		std::vector<Block> blocks = take_page(pool, c.want_blocks);
		ASSERT_EQ(coherent_live.size(), 1u);
		char *base = static_cast<char *>(blocks[0].vaddr);
		size_t seg = c.boundary ? std::min<size_t>(c.boundary, 4096) : 4096;
		for (size_t i = 0; i < blocks.size(); i++) {
			size_t off = static_cast<char *>(blocks[i].vaddr) - base;
			EXPECT_EQ(off, (i / c.per_segment) * seg + (i % c.per_segment) * c.want_size);
			EXPECT_LE(off % seg + c.want_size, seg); // never crosses a boundary
			EXPECT_LE(off + c.want_size, 4096u);
			EXPECT_EQ(blocks[i].dma, blocks[0].dma + off);
		}
		// The next block comes from a new allocation.
		Block more;
		more.vaddr = dma_pool_alloc(pool, GFP_KERNEL, &more.dma);
		EXPECT_EQ(coherent_live.size(), 2u);
		dma_pool_free(pool, more.vaddr, more.dma);
		for (const Block &b : blocks)
			dma_pool_free(pool, b.vaddr, b.dma);
		dma_pool_destroy(pool);
		EXPECT_TRUE(coherent_live.empty());
	}
}

TEST(DmaPool, RejectedParameters)
{
	EXPECT_EQ(dma_pool_create("t", nullptr, 16, 6, 0), nullptr);
	EXPECT_EQ(dma_pool_create("t", nullptr, 128, 0, 64), nullptr);
	EXPECT_EQ(dma_pool_create("t", nullptr, 128, 0, 1000), nullptr);
	EXPECT_EQ(dma_pool_create("t", nullptr, 0, 0, 0), nullptr);
	dma_pool_destroy(nullptr);
}

// A free whose kernel address does not match its device address, one in
// the middle of a block, an unknown address and a free on a page with
// nothing out are all refused with the "bad dma" error; no block is
// handed out twice after.
TEST(DmaPool, FreeThatNamesNoHandedOutBlockChangesNothing)
{
	struct dma_pool *pool = dma_pool_create("guard", nullptr, 64, 0, 0);
	ASSERT_NE(pool, nullptr);
	std::vector<Block> blocks = take_page(pool, 64);
	const Block a = blocks[3], b = blocks[7];

	struct Bad {
		const char *what;
		void *vaddr;
		dma_addr_t dma;
	} bad[] = {
		{"address of another block", b.vaddr, a.dma},
		{"middle of a block", static_cast<char *>(a.vaddr) + 8, a.dma + 8},
		{"unknown device address", a.vaddr, 0x1234},
	};
	for (const Bad &x : bad) {
		SCOPED_TRACE(x.what);
		host::printk_clear();
		dma_pool_free(pool, x.vaddr, x.dma);
		EXPECT_NE(host::printk_log().find("dma_pool_free guard, "), std::string::npos);
		EXPECT_NE(host::printk_log().find(" (bad dma)\n"), std::string::npos);
	}

	// A repeated free once the page has nothing out.
	for (const Block &blk : blocks)
		dma_pool_free(pool, blk.vaddr, blk.dma);
	host::printk_clear();
	dma_pool_free(pool, a.vaddr, a.dma);
	EXPECT_NE(host::printk_log().find("(bad dma)"), std::string::npos);

	// The chain is intact: the page hands out each block once, then a
	// new backing allocation is needed.
	std::set<void *> seen;
	blocks = take_page(pool, 64);
	for (const Block &blk : blocks)
		EXPECT_TRUE(seen.insert(blk.vaddr).second);
	EXPECT_EQ(coherent_live.size(), 1u);
	Block next;
	next.vaddr = dma_pool_alloc(pool, GFP_KERNEL, &next.dma);
	EXPECT_TRUE(seen.insert(next.vaddr).second);
	EXPECT_EQ(coherent_live.size(), 2u);

	// Destroying with blocks in use reports the busy page and keeps its
	// coherent memory; the idle page is released.
	dma_pool_free(pool, next.vaddr, next.dma);
	for (size_t i = 1; i < blocks.size(); i++)
		dma_pool_free(pool, blocks[i].vaddr, blocks[i].dma);
	host::printk_clear();
	dma_pool_destroy(pool);
	EXPECT_NE(host::printk_log().find("dma_pool_destroy guard, "), std::string::npos);
	EXPECT_NE(host::printk_log().find(" busy\n"), std::string::npos);
	ASSERT_EQ(coherent_live.size(), 1u);
	free(coherent_live.begin()->first);
	coherent_live.clear();
}

TEST(DmaPool, PoolsText)
{
	static char dev_anchor;
	auto *dev = reinterpret_cast<struct device *>(&dev_anchor);
	struct dma_pool *pool = dma_pool_create("buffers", dev, 32, 0, 0);
	ASSERT_NE(pool, nullptr);
	std::vector<Block> blocks = take_page(pool, 3);
	char buf[4096];
	long n = pools_show(dev, buf);
	EXPECT_EQ(std::string(buf, n), "poolinfo - 0.1\nbuffers             3  128   32  1\n");
	for (const Block &b : blocks)
		dma_pool_free(pool, b.vaddr, b.dma);
	dma_pool_destroy(pool);
	EXPECT_TRUE(coherent_live.empty());
}

} // namespace
