// Mapping counts: the first and last mapping of a page move the node
// counters and give an anonymous page its identity; later ones only
// count.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host_support.h"
#include "rmap_doubles.h"

namespace {

// A compound page of 2^order descriptors, as the allocator leaves it.
struct Pages {
	struct page *p;
	unsigned n;
	explicit Pages(unsigned order) : n(1u << order)
	{
		p = (struct page *)calloc(n, sizeof(struct page));
		for (unsigned i = 0; i < n; i++)
			atomic_set(&p[i]._mapcount, -1);
		if (order) {
			p[0].flags |= 1UL << PG_head;
			for (unsigned i = 1; i < n; i++)
				p[i].compound_head = (unsigned long)p | 1;
			p[1].compound_order = (unsigned char)order;
			p[1].compound_nr = n;
			atomic_set(&p[1].compound_mapcount, -1);
		}
	}
	~Pages()
	{
		free(p);
	}
};

class MapCount : public ::testing::Test {
protected:
	void SetUp() override
	{
		rmapt::init_caches();
		rmapt::reset_stats();
		area = rmapt::new_vma(m.mm, 0x10000, 0x20000, 0x10);
		ASSERT_EQ(__anon_vma_prepare(area), 0);
	}
	void TearDown() override
	{
		unlink_anon_vmas(area);
		rmapt::free_vma(area);
	}
	rmapt::Mm m;
	struct vm_area_struct *area = nullptr;
};

struct anon_vma *anon_of(struct page *p)
{
	unsigned long m = (unsigned long)p->mapping;
	EXPECT_EQ(m & PAGE_MAPPING_FLAGS, PAGE_MAPPING_ANON);
	return (struct anon_vma *)(m & ~PAGE_MAPPING_FLAGS);
}

TEST_F(MapCount, NewAnonPageGetsIdentityOfOwnAnonVma)
{
	Pages pg(0);
	page_add_new_anon_rmap(pg.p, area, 0x13000);
	EXPECT_EQ(atomic_read(&pg.p->_mapcount), 0);
	EXPECT_EQ(rmapt::stat(NR_ANON_MAPPED), 1);
	EXPECT_TRUE(PageAnonExclusive(pg.p));
	EXPECT_TRUE(PageSwapBacked(pg.p));
	EXPECT_EQ(anon_of(pg.p), area->anon_vma);
	EXPECT_EQ(pg.p->index, 0x13UL);

	// Unmapping the last mapping drops the counter but keeps mapping.
	page_remove_rmap(pg.p, area, false);
	EXPECT_EQ(atomic_read(&pg.p->_mapcount), -1);
	EXPECT_EQ(rmapt::stat(NR_ANON_MAPPED), 0);
	EXPECT_EQ(anon_of(pg.p), area->anon_vma);
}

// Adds of an existing anonymous page: shared ones are filed under the
// family's root; a page already anonymous keeps mapping and index.
TEST_F(MapCount, AnonAddsByFlags)
{
	auto *child = rmapt::new_vma(m.mm, area->vm_start, area->vm_end, area->vm_pgoff);
	child->anon_vma = area->anon_vma;
	ASSERT_EQ(anon_vma_fork(child, area), 0);
	ASSERT_NE(child->anon_vma, area->anon_vma);

	struct {
		rmap_t flags;
		bool exclusive;
		struct anon_vma *want;
	} cases[] = {
		{RMAP_NONE, false, area->anon_vma}, // the root of child's family
		{RMAP_ADD_EXCLUSIVE, true, child->anon_vma},
	};
	for (auto &c : cases) {
		Pages pg(0);
		rmapt::reset_stats();
		page_add_anon_rmap(pg.p, child, 0x15000, c.flags);
		EXPECT_EQ(anon_of(pg.p), c.want);
		EXPECT_EQ(PageAnonExclusive(pg.p), c.exclusive);
		EXPECT_EQ(rmapt::stat(NR_ANON_MAPPED), 1);
		// A second mapping only counts.
		page_add_anon_rmap(pg.p, area, 0x17000, RMAP_ADD_EXCLUSIVE);
		EXPECT_EQ(anon_of(pg.p), c.want);
		EXPECT_EQ(pg.p->index, 0x15UL);
		EXPECT_EQ(atomic_read(&pg.p->_mapcount), 1);
		EXPECT_EQ(rmapt::stat(NR_ANON_MAPPED), 1);
	}
	unlink_anon_vmas(child);
	rmapt::free_vma(child);
}

TEST_F(MapCount, KsmPageKeepsItsMapping)
{
	Pages pg(0);
	const unsigned long ksm = 0x5000 | PAGE_MAPPING_KSM;
	pg.p->mapping = (struct address_space *)ksm;
	atomic_set(&pg.p->_mapcount, 0);
	page_add_anon_rmap(pg.p, area, 0x12000, RMAP_NONE);
	EXPECT_EQ((unsigned long)pg.p->mapping, ksm);
	EXPECT_EQ(atomic_read(&pg.p->_mapcount), 1);
}

// File pages: a PMD mapping of a huge page raises every subpage; a PTE
// mapping of one subpage marks the huge page double-mapped.
TEST_F(MapCount, FileHugePageCounts)
{
	Pages pg(9);
	pg.p->mapping = (struct address_space *)0x7000; // a file
	page_add_file_rmap(pg.p, area, true);
	page_add_file_rmap(pg.p, area, true);
	for (unsigned i = 0; i < pg.n; i += 97)
		EXPECT_EQ(atomic_read(&pg.p[i]._mapcount), 1) << i;
	EXPECT_EQ(rmapt::stat(NR_FILE_PMDMAPPED), 512);
	EXPECT_EQ(rmapt::stat(NR_FILE_MAPPED), 512);

	page_add_file_rmap(&pg.p[3], area, false);
	EXPECT_TRUE(PageDoubleMap(pg.p));
	EXPECT_EQ(rmapt::stat(NR_FILE_MAPPED), 512);

	page_remove_rmap(&pg.p[3], area, false);
	page_remove_rmap(pg.p, area, true);
	page_remove_rmap(pg.p, area, true);
	EXPECT_EQ(rmapt::stat(NR_FILE_PMDMAPPED), 0);
	EXPECT_EQ(rmapt::stat(NR_FILE_MAPPED), 0);
	EXPECT_EQ(atomic_read(&pg.p[1].compound_mapcount), -1);
}

// Removing the last PTE mapping of an anonymous subpage queues the huge
// page for splitting; mlock follows whole-page mappings only.
TEST_F(MapCount, AnonSubpageAndMlock)
{
	Pages pg(9);
	area->vm_flags |= VM_LOCKED;
	page_add_new_anon_rmap(pg.p, area, 0x10000); // PMD mapping of the whole page
	EXPECT_EQ(rmapt::stat(NR_ANON_THPS), 512);
	EXPECT_EQ(atomic_read(&pg.p[1].compound_mapcount), 0);

	page_add_anon_rmap(&pg.p[5], area, 0x15000, RMAP_NONE);
	EXPECT_EQ(rmapt::mlocks(), 0);
	page_remove_rmap(&pg.p[5], area, false);
	EXPECT_EQ(rmapt::deferred_splits(), 1);
	EXPECT_EQ(rmapt::munlocks(), 0);

	Pages small(0);
	page_add_anon_rmap(small.p, area, 0x11000, RMAP_ADD_EXCLUSIVE);
	EXPECT_EQ(rmapt::mlocks(), 1);
	page_remove_rmap(small.p, area, false);
	EXPECT_EQ(rmapt::munlocks(), 1);
	area->vm_flags &= ~VM_LOCKED;
}

} // namespace
