// The fork copy of page tables over fabricated tables: copy-on-write
// write-protects both sides, special entries are copied as the parent
// keeps them, and pinned pages are copied at once.
#include <gtest/gtest.h>

#include <cstring>

#include "host_support.h"
#include "../mm_rmap/rmap_doubles.h"
#include "space_doubles.h"

namespace {

constexpr unsigned long A = 0x40000000, PRIVATE = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

struct Fork {
	copyt::Space parent, child;
	struct vm_area_struct *pvma, *cvma;

	explicit Fork(unsigned long flags)
	{
		rmapt::init_caches();
		pvma = parent.area(A, A + 0x10000, flags);
		cvma = child.area(A, A + 0x10000, flags);
	}
	// An anonymous page mapped writable at addr, as a write fault leaves it.
	struct page *anon(unsigned long addr)
	{
		if (!pvma->anon_vma) {
			EXPECT_EQ(__anon_vma_prepare(pvma), 0);
		}
		struct page *pg = copyt::new_page();
		page_add_new_anon_rmap(pg, pvma, addr);
		set_pte(parent.slot(addr), pte_mkdirty(pte_mkwrite(mk_pte(pg, pvma->vm_page_prot))));
		add_mm_counter(parent.mm, MM_ANONPAGES, 1);
		return pg;
	}
	int copy()
	{
		cvma->anon_vma = pvma->anon_vma;
		EXPECT_EQ(anon_vma_fork(cvma, pvma), 0);
		return copy_page_range(cvma, pvma);
	}
};

TEST(CopyPageRange, CowAreaWriteProtectsBothSides)
{
	Fork f(PRIVATE);
	struct page *pages[3];
	for (int i = 0; i < 3; i++)
		pages[i] = f.anon(A + (unsigned long)i * PAGE_SIZE);

	ASSERT_EQ(f.copy(), 0);
	for (int i = 0; i < 3; i++) {
		unsigned long addr = A + (unsigned long)i * PAGE_SIZE;
		pte_t p = f.parent.entry(addr), c = f.child.entry(addr);
		EXPECT_FALSE(pte_write(p)) << i;
		EXPECT_FALSE(pte_write(c)) << i;
		EXPECT_FALSE(pte_young(c)) << i;
		EXPECT_EQ(pte_pfn(p), pte_pfn(c));
		EXPECT_EQ(atomic_read(&pages[i]->_mapcount), 1);
		EXPECT_EQ(page_ref_count(pages[i]), 2);
		// Shared now: neither process may reuse it without a check.
		EXPECT_FALSE(PageAnonExclusive(pages[i]));
	}
	EXPECT_EQ(get_mm_counter(f.child.mm, MM_ANONPAGES), 3u);
}

// The parent's entries that lose exclusivity or write access keep only
// the downgraded form, and the child gets that same form: otherwise one
// of the two could later map the page writable while the other maps it.
TEST(CopyPageRange, SpecialEntriesCopiedAsDowngraded)
{
	Fork f(PRIVATE);
	ASSERT_EQ(__anon_vma_prepare(f.pvma), 0);
	struct page *migrating = copyt::new_page();
	page_add_new_anon_rmap(migrating, f.pvma, A);

	struct page *device = copyt::new_page();
	page_add_new_anon_rmap(device, f.pvma, A + 2 * PAGE_SIZE);

	const unsigned long mig = A, swp = A + PAGE_SIZE, dev = A + 2 * PAGE_SIZE;
	pte_t wmig = swp_entry_to_pte(make_writable_migration_entry(page_to_pfn(migrating)));
	set_pte(f.parent.slot(mig), pte_swp_mksoft_dirty(wmig));
	pte_t slot = pte_swp_mkexclusive(swp_entry_to_pte(swp_entry(3, 0x1234)));
	set_pte(f.parent.slot(swp), slot);
	pte_t wdev = swp_entry_to_pte(swp_entry(SWP_DEVICE_WRITE, page_to_pfn(device)));
	set_pte(f.parent.slot(dev), pte_swp_mkuffd_wp(wdev));

	copyt::swap_dups = 0;
	ASSERT_EQ(f.copy(), 0);

	struct {
		const char *what;
		unsigned long addr;
	} cases[] = {{"migration", mig}, {"swap", swp}, {"device-private", dev}};
	for (auto &c : cases) {
		// The child's area has no userfaultfd tracking: its copy drops
		// that mark, nothing else.
		pte_t p = f.parent.entry(c.addr), ch = f.child.entry(c.addr);
		EXPECT_EQ(pte_val(pte_swp_clear_uffd_wp(p)), pte_val(ch)) << c.what << ": child differs from the parent";
	}
	pte_t pm = f.parent.entry(mig), cm = f.child.entry(mig);
	EXPECT_TRUE(is_readable_migration_entry(pte_to_swp_entry(pm)));
	EXPECT_TRUE(is_readable_migration_entry(pte_to_swp_entry(cm)));
	EXPECT_TRUE(pte_swp_soft_dirty(pm));
	EXPECT_FALSE(pte_swp_exclusive(f.parent.entry(swp)));
	EXPECT_FALSE(pte_swp_exclusive(f.child.entry(swp)));
	EXPECT_EQ(swp_offset(pte_to_swp_entry(f.child.entry(swp))), 0x1234UL);
	EXPECT_EQ(swp_type(pte_to_swp_entry(f.parent.entry(dev))), (unsigned long)SWP_DEVICE_READ);
	EXPECT_TRUE(pte_swp_uffd_wp(f.parent.entry(dev)));
	// The child maps the device page too: a reference and a map count.
	EXPECT_EQ(page_ref_count(device), 2);
	EXPECT_EQ(atomic_read(&device->_mapcount), 1);
	EXPECT_EQ(copyt::swap_dups, 1);
	EXPECT_EQ(get_mm_counter(f.child.mm, MM_SWAPENTS), 1u);
	EXPECT_EQ(get_mm_counter(f.child.mm, MM_ANONPAGES), 2u);
}

// A shared area without anonymous pages is refilled by faults: nothing
// is copied. With an anon_vma it is copied, writable and clean.
TEST(CopyPageRange, SharedAreas)
{
	const unsigned long shared = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;
	{
		Fork f(shared);
		struct page *pg = copyt::new_page();
		pg->mapping = (struct address_space *)0x7000;
		atomic_set(&pg->_mapcount, 0);
		set_pte(f.parent.slot(A), pte_mkdirty(pte_mkwrite(mk_pte(pg, f.pvma->vm_page_prot))));
		ASSERT_EQ(copy_page_range(f.cvma, f.pvma), 0);
		EXPECT_TRUE(pte_none(f.child.entry(A)));
		EXPECT_TRUE(pte_write(f.parent.entry(A)));
	}
	{
		Fork f(shared);
		f.anon(A);
		ASSERT_EQ(f.copy(), 0);
		pte_t c = f.child.entry(A);
		EXPECT_TRUE(pte_write(f.parent.entry(A)));
		EXPECT_TRUE(pte_write(c));
		EXPECT_FALSE(pte_dirty(c));
	}
}

// A page the parent may have pinned for DMA stays the parent's, mapped
// writable; the child gets its own copy of the contents at once.
TEST(CopyPageRange, PinnedPageIsCopiedAtOnce)
{
	Fork f(PRIVATE);
	struct page *pg = f.anon(A);
	__builtin_memcpy(copyt::page_mem(pg), "pinned", 7);
	page_ref_add(pg, GUP_PIN_COUNTING_BIAS);
	set_bit(MMF_HAS_PINNED, &f.parent.mm->flags);

	ASSERT_EQ(f.copy(), 0);
	pte_t p = f.parent.entry(A), c = f.child.entry(A);
	EXPECT_TRUE(pte_write(p));
	EXPECT_NE(pte_pfn(p), pte_pfn(c));
	EXPECT_TRUE(pte_write(c));
	EXPECT_TRUE(PageAnonExclusive(pg));
	EXPECT_EQ(atomic_read(&pg->_mapcount), 0);
	struct page *copy = pfn_to_page(pte_pfn(c));
	EXPECT_STREQ((const char *)copyt::page_mem(copy), "pinned");
	EXPECT_TRUE(PageAnonExclusive(copy));
	EXPECT_EQ(get_mm_counter(f.child.mm, MM_ANONPAGES), 1u);
}

} // namespace
