// Entry formats of user page tables: swap-format entries round-trip with
// their software bits, protection changes keep the frame of present and
// protection-none entries (stored inverted when not present), and the
// upper-level "none" and "bad" tests.
#include <gtest/gtest.h>

#include <arch/pgtable_64.h>
#include <orvek/swapops.h>

extern "C" {
unsigned long phys_base;
unsigned long page_offset_base = 0xffff888000000000UL;
u64 physical_mask = (1ULL << 46) - 1;
u64 __supported_pte_mask = ~0ULL;
u64 sme_me_mask;
}

namespace {


TEST(SwapEntries, RoundTripTypeOffsetAndSoftwareBits)
{
	const struct {
		unsigned long type, offset;
	} cases[] = {
		{0, 0}, {0, 1}, {21, 0x123456789UL}, {SWP_HWPOISON, 42}, {SWP_MIGRATION_WRITE, (1UL << 34) - 1},
		{SWP_PTE_MARKER, PTE_MARKER_UFFD_WP}, {SWP_SWAPIN_ERROR, 0},
	};
	for (const auto &c : cases) {
		pte_t pte = swp_entry_to_pte(swp_entry(c.type, c.offset));

		// Never present, never protection-none, never empty.
		EXPECT_FALSE(pte_present(pte));
		EXPECT_FALSE(pte_protnone(pte));
		EXPECT_TRUE(is_swap_pte(pte)) << c.type << " " << c.offset;
		pte = pte_swp_mkexclusive(pte_swp_mksoft_dirty(pte_swp_mkuffd_wp(pte)));
		EXPECT_TRUE(pte_swp_exclusive(pte) && pte_swp_soft_dirty(pte) && pte_swp_uffd_wp(pte));
		swp_entry_t e = pte_to_swp_entry(pte);
		EXPECT_EQ(swp_type(e), c.type);
		EXPECT_EQ(swp_offset(e), c.offset);
	}
}

TEST(SwapEntries, Kinds)
{
	EXPECT_TRUE(non_swap_entry(swp_entry(MAX_SWAPFILES, 0)));
	EXPECT_FALSE(non_swap_entry(swp_entry(MAX_SWAPFILES - 1, 0)));
	EXPECT_TRUE(is_migration_entry(swp_entry(SWP_MIGRATION_READ_EXCLUSIVE, 5)));
	EXPECT_FALSE(is_migration_entry(swp_entry(SWP_DEVICE_READ, 5)));
	EXPECT_TRUE(is_pfn_swap_entry(swp_entry(SWP_DEVICE_EXCLUSIVE_READ, 5)));
	EXPECT_FALSE(is_pfn_swap_entry(swp_entry(SWP_HWPOISON, 5)));
}

// Present <-> protection-none keeps the frame: stored as is when present,
// inverted when not.
TEST(Entries, ProtectionChangeKeepsFrameAndState)
{
	const unsigned long pfn = 0x12345;
	pte_t pte = pte_mkdirty(pte_mkyoung(pfn_pte(pfn, PAGE_COPY)));
	pte_t none = pte_modify(pte, PAGE_NONE);

	EXPECT_EQ(pte_pfn(pte), pfn);
	EXPECT_TRUE(pte_protnone(none));
	EXPECT_FALSE(pte_present(none));
	EXPECT_EQ(pte_pfn(none), pfn);
	EXPECT_NE(pte_val(none) & PTE_PFN_MASK, pte_val(pte) & PTE_PFN_MASK);
	EXPECT_TRUE(pte_dirty(none) && pte_young(none));

	pte_t back = pte_modify(none, PAGE_SHARED);
	EXPECT_TRUE(pte_present(back) && pte_write(back) && !pte_exec(back));
	EXPECT_EQ(pte_pfn(back), pfn);
	EXPECT_EQ(pte_val(back) & PTE_PFN_MASK, pte_val(pte) & PTE_PFN_MASK);
	EXPECT_EQ(pte_pfn(pfn_pte(pfn, PAGE_NONE)), pfn);
}

TEST(Entries, WriteProtectAndDirtyBits)
{
	pte_t pte = pfn_pte(7, PAGE_SHARED_EXEC);

	EXPECT_TRUE(pte_write(pte) && pte_exec(pte) && pte_user(pte));
	EXPECT_FALSE(pte_write(pte_wrprotect(pte)));
	EXPECT_TRUE(pte_soft_dirty(pte_mkdirty(pte)));
	EXPECT_FALSE(pte_dirty(pte_mkclean(pte_mkdirty(pte))));
	// The userfaultfd mark write-protects.
	EXPECT_FALSE(pte_write(pte_mkuffd_wp(pte)));
}

TEST(Entries, UpperLevelNoneAndBad)
{
	const struct {
		u64 val;
		bool pmd_none_, pmd_bad_;
	} cases[] = {
		{0, true, false},
		{_PAGE_ACCESSED | _PAGE_DIRTY, true, true},
		{0x1000 | _PAGE_TABLE, false, false},
		{0x1000 | _KERNPG_TABLE, false, false},
		{0x1000 | _PAGE_TABLE | _PAGE_NX, false, true},
		{0x1000 | _PAGE_PRESENT | _PAGE_USER, false, true},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(pmd_none(__pmd(c.val)), c.pmd_none_) << std::hex << c.val;
		if (!c.pmd_none_)
			EXPECT_EQ(pmd_bad(__pmd(c.val)), c.pmd_bad_) << std::hex << c.val;
		EXPECT_EQ(pud_none(__pud(c.val)), c.pmd_none_) << std::hex << c.val;
	}
}

} // namespace
