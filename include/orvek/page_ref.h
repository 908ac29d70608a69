// Page reference counts: _refcount of the descriptor (compound heads hold
// the count of the whole compound page).
#pragma once

#include <orvek/atomic.h>
#include <orvek/mm_types.h>

static inline int page_ref_count(const struct page *page)
{
	return atomic_read(&page->_refcount);
}
static inline int page_count(const struct page *page)
{
	return page_ref_count(compound_head(page));
}
static inline void set_page_count(struct page *page, int v)
{
	atomic_set(&page->_refcount, v);
}
static inline void init_page_count(struct page *page)
{
	set_page_count(page, 1);
}
static inline void page_ref_add(struct page *page, int nr)
{
	atomic_add(nr, &page->_refcount);
}
static inline void page_ref_sub(struct page *page, int nr)
{
	atomic_sub(nr, &page->_refcount);
}
static inline void page_ref_inc(struct page *page)
{
	atomic_inc(&page->_refcount);
}
static inline int page_ref_sub_and_test(struct page *page, int nr)
{
	return atomic_sub_and_test(nr, &page->_refcount);
}
static inline int page_ref_dec_and_test(struct page *page)
{
	return atomic_dec_and_test(&page->_refcount);
}
static inline int put_page_testzero(struct page *page)
{
	return page_ref_dec_and_test(page);
}
static inline int page_mapcount_raw(const struct page *page)
{
	return atomic_read(&page->_mapcount);
}
static inline void page_mapcount_reset(struct page *page)
{
	atomic_set(&page->_mapcount, -1);
}
