// The TLB-gather batch: page batches grow to their limit and are reused,
// one flush covers what was cleared, nested gathers flush everything,
// and page-table pages wait for RCU in batches of 509.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/mm.h>
#include <orvek/mmu_gather.h>
#include <orvek/rcupdate.h>
#include <orvek/smp.h>

#undef min
#undef max

namespace {

struct Flush {
	unsigned long start, end;
	unsigned int stride;
	bool freed_tables;
};

std::vector<Flush> flushes;
std::multiset<struct page *> freed;	// pages given back through the swap-cache path
long pages_out;				// batch pages handed out and not freed
int ipi_rounds;
int fail_page_allocs;			// this many batch allocations fail next

} // namespace

// The lower layers the gather calls.
extern "C" {
unsigned long __get_free_pages(gfp_t, unsigned int)
{
	if (fail_page_allocs > 0) {
		fail_page_allocs--;
		return 0;
	}
	pages_out++;
	return (unsigned long)aligned_alloc(PAGE_SIZE, PAGE_SIZE);
}
void free_pages(unsigned long addr, unsigned int)
{
	pages_out--;
	free((void *)addr);
}
void free_pages_and_swap_cache(struct page **pages, int nr)
{
	for (int i = 0; i < nr; i++)
		freed.insert(pages[i]);
}
void free_page_and_swap_cache(struct page *page)
{
	freed.insert(page);
}
void flush_tlb_mm_range(struct mm_struct *, unsigned long start, unsigned long end, unsigned int stride_shift,
			bool freed_tables)
{
	flushes.push_back({start, end, stride_shift, freed_tables});
}
void smp_call_function(smp_call_func_t func, void *info, int)
{
	ipi_rounds++;
	func(info);
}
int cond_resched(void)
{
	return 0;
}
void might_resched(void)
{
}
void pgtable_pte_page_dtor(struct page *)
{
}
void pgtable_pmd_page_dtor(struct page *)
{
}
struct page *virt_to_page(const void *addr)
{
	return (struct page *)addr;
}
void __mmu_notifier_invalidate_range(struct mm_struct *, unsigned long, unsigned long)
{
}
}

namespace {

// Distinct fake page pointers; the gather only stores and hands them on.
struct page *fake_page(unsigned long i)
{
	return (struct page *)(0x100000UL + i * 64);
}

class Gather : public ::testing::Test {
protected:
	void SetUp() override
	{
		mm = (struct mm_struct *)calloc(1, sizeof(struct mm_struct));
		flushes.clear();
		freed.clear();
		pages_out = 0;
		ipi_rounds = 0;
		fail_page_allocs = 0;
	}
	void TearDown() override
	{
		EXPECT_EQ(atomic_read(&mm->tlb_flush_pending), 0);
		EXPECT_EQ(pages_out, 0) << "batch pages leaked";
		free(mm);
	}
	struct mm_struct *mm;
};

TEST_F(Gather, PageBatchesGrowToTheirLimitAndAreReused)
{
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, mm);
	EXPECT_EQ(atomic_read(&mm->tlb_flush_pending), 1);

	unsigned long n = 0;
	for (; n < 8; n++)
		EXPECT_FALSE(__tlb_remove_page_size(&tlb, fake_page(n), PAGE_SIZE));
	// The 8th filled the built-in batch: a batch of 510 was added.
	EXPECT_EQ(tlb.batch_count, 1u);
	EXPECT_EQ(tlb.active->max, 510u);

	// 19 extra batches: 8 + 19 x 510 pages, the last one asks to flush.
	const unsigned long limit = 8 + 19 * 510;
	bool full = false;
	for (; n < limit && !full; n++)
		full = __tlb_remove_page_size(&tlb, fake_page(n), PAGE_SIZE);
	EXPECT_TRUE(full);
	EXPECT_EQ(n, limit);
	EXPECT_EQ(tlb.batch_count, 19u);
	EXPECT_EQ(pages_out, 19);

	// Nothing was cleared: pages are freed, but no TLB flush happens.
	tlb_flush_mmu(&tlb);
	EXPECT_TRUE(flushes.empty());
	EXPECT_EQ(freed.size(), limit);
	EXPECT_EQ(tlb.active, &tlb.local);

	// The same batches serve again, without allocating.
	for (unsigned long i = 0; i < 600; i++)
		EXPECT_FALSE(__tlb_remove_page_size(&tlb, fake_page(i), PAGE_SIZE));
	EXPECT_EQ(pages_out, 19);
	tlb_finish_mmu(&tlb);
	EXPECT_EQ(freed.size(), limit + 600);
}

TEST_F(Gather, NoMemoryForABatchAsksForAFlush)
{
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, mm);
	for (unsigned long n = 0; n < 7; n++)
		EXPECT_FALSE(__tlb_remove_page_size(&tlb, fake_page(n), PAGE_SIZE));
	fail_page_allocs = 1;
	EXPECT_TRUE(__tlb_remove_page_size(&tlb, fake_page(7), PAGE_SIZE));
	tlb_flush_mmu(&tlb);
	EXPECT_EQ(freed.size(), 8u);
	tlb_finish_mmu(&tlb);
}

// One flush covers the cleared range with the stride of the lowest level
// cleared; teardown and nested gathers flush the whole address space.
TEST_F(Gather, FlushRanges)
{
	struct {
		const char *name;
		bool fullmm, nested;
		bool ptes, pmds;
		Flush want;
	} cases[] = {
		{"ptes", false, false, true, false, {0x400000, 0x403000, 12, false}},
		{"pmds", false, false, false, true, {0x400000, 0x403000, 21, false}},
		{"teardown", true, false, true, false, {0, ~0UL, 12, false}},
		{"nested", false, true, true, false, {0, ~0UL, 12, true}},
	};
	for (auto &c : cases) {
		flushes.clear();
		struct mmu_gather tlb, other;
		if (c.nested)
			tlb_gather_mmu(&other, mm);
		if (c.fullmm)
			tlb_gather_mmu_fullmm(&tlb, mm);
		else
			tlb_gather_mmu(&tlb, mm);
		if (c.ptes) {
			tlb_flush_pte_range(&tlb, 0x402000, PAGE_SIZE);
			tlb_flush_pte_range(&tlb, 0x400000, PAGE_SIZE);
		}
		if (c.pmds)
			tlb_flush_pmd_range(&tlb, 0x400000, 0x3000);
		tlb_finish_mmu(&tlb);
		ASSERT_EQ(flushes.size(), 1u) << c.name;
		EXPECT_EQ(flushes[0].start, c.want.start) << c.name;
		EXPECT_EQ(flushes[0].end, c.want.end) << c.name;
		if (!c.nested) {
			EXPECT_EQ(flushes[0].stride, c.want.stride) << c.name;
		}
		EXPECT_EQ(flushes[0].freed_tables, c.want.freed_tables) << c.name;
		if (c.nested)
			tlb_finish_mmu(&other);
	}
}

TEST_F(Gather, TablesWaitForRcuInBatches)
{
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, mm);
	tlb.freed_tables = 1;
	for (unsigned long i = 0; i < 508; i++)
		tlb_remove_table(&tlb, fake_page(i));
	EXPECT_TRUE(flushes.empty());
	ASSERT_NE(tlb.batch, nullptr);

	// The 509th fills the batch: TLB flush, then the batch goes to RCU.
	tlb_remove_table(&tlb, fake_page(508));
	EXPECT_EQ(flushes.size(), 1u);
	EXPECT_EQ(tlb.batch, nullptr);
	// The 510th starts a new batch.
	tlb_remove_table(&tlb, fake_page(509));
	EXPECT_NE(tlb.batch, nullptr);
	tlb_finish_mmu(&tlb);
	rcu_barrier();
	EXPECT_EQ(freed.size(), 510u);
}

TEST_F(Gather, TableFreedAtOnceWithoutMemoryAfterAnInterruptRound)
{
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, mm);
	tlb_flush_pte_range(&tlb, 0x1000, PAGE_SIZE);
	fail_page_allocs = 1;
	tlb_remove_table(&tlb, fake_page(1));
	EXPECT_EQ(flushes.size(), 1u);
	EXPECT_EQ(ipi_rounds, 1);
	EXPECT_EQ(freed.count(fake_page(1)), 1u);
	tlb_finish_mmu(&tlb);
}

} // namespace
