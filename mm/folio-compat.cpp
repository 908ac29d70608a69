// Page-based entry points for callers that still name pages: each acts on
// the page's folio.
#include <orvek/fs.h>
#include <orvek/mm.h>
#include <orvek/pagemap.h>
#include <orvek/writeback.h>

extern "C" bool trylock_page(struct page *page)
{
	return folio_trylock(page_folio(page));
}

extern "C" void unlock_page(struct page *page)
{
	folio_unlock(page_folio(page));
}

extern "C" void lock_page(struct page *page)
{
	folio_lock(page_folio(page));
}

extern "C" void end_page_writeback(struct page *page)
{
	folio_end_writeback(page_folio(page));
}

extern "C" void wait_on_page_writeback(struct page *page)
{
	folio_wait_writeback(page_folio(page));
}

extern "C" void mark_page_accessed(struct page *page)
{
	folio_mark_accessed(page_folio(page));
}

extern "C" bool set_page_dirty(struct page *page)
{
	return folio_mark_dirty(page_folio(page));
}

extern "C" bool clear_page_dirty_for_io(struct page *page)
{
	return folio_clear_dirty_for_io(page_folio(page));
}

extern "C" int set_page_dirty_lock(struct page *page)
{
	int ret;

	lock_page(page);
	ret = set_page_dirty(page);
	unlock_page(page);
	return ret;
}

extern "C" void wait_for_stable_page(struct page *page)
{
	folio_wait_stable(page_folio(page));
}

extern "C" bool page_mapped(struct page *page)
{
	return folio_mapped(page_folio(page));
}

extern "C" bool set_page_writeback(struct page *page)
{
	return __folio_start_writeback(page_folio(page), false);
}

extern "C" int __set_page_dirty_nobuffers(struct page *page)
{
	struct folio *folio = page_folio(page);

	return filemap_dirty_folio(folio_mapping(folio), folio) ? 1 : 0;
}

extern "C" bool redirty_page_for_writepage(struct writeback_control *wbc, struct page *page)
{
	return folio_redirty_for_writepage(wbc, page_folio(page));
}

extern "C" void lru_cache_add(struct page *page)
{
	folio_add_lru(page_folio(page));
}

extern "C" int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	return filemap_add_folio(mapping, page_folio(page), index, gfp);
}

extern "C" void delete_from_page_cache(struct page *page)
{
	filemap_remove_folio(page_folio(page));
}

extern "C" int try_to_release_page(struct page *page, gfp_t gfp)
{
	return filemap_release_folio(page_folio(page), gfp) ? 1 : 0;
}

// The page for index: the head of a hugetlb or single-page folio, else
// the page at index within the folio; the head with GETF_HEAD.
extern "C" struct page *pagecache_get_page(struct address_space *mapping, unsigned long index, int fgp_flags,
					   gfp_t gfp)
{
	struct folio *folio = __filemap_get_folio(mapping, index, fgp_flags, gfp);

	if (!folio || xa_is_value(folio))
		return (struct page *)folio;
	if ((fgp_flags & GETF_HEAD) || folio_test_hugetlb(folio) || !folio_test_large(folio))
		return &folio->page;
	return folio_page(folio, index & (folio_nr_pages(folio) - 1));
}

extern "C" struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index)
{
	return pagecache_get_page(mapping, index, GETF_LOCK | GETF_CREAT | GETF_WRITE | GETF_STABLE,
				  mapping->gfp_mask);
}
