// Page-based entry points for callers that still name pages: each acts on
// the page's folio.
#include <orvek/mm.h>
#include <orvek/pagemap.h>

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
