// The page cache: every cached file keeps its data in folios indexed by
// page index in its address_space (see include/orvek/fs.h).
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <orvek/atomic.h>
#include <orvek/bitops.h>
#include <orvek/errseq.h>
#include <orvek/gfp.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/page_ref.h>
#include <orvek/xarray.h>

struct address_space;
struct file;
struct inode;
struct writeback_control;
struct readahead_control;
struct kiocb;
struct iov_iter;
struct page;

// Bits of address_space.flags.
enum mapping_flags {
	AS_EIO = 0,
	AS_ENOSPC = 1,
	AS_MM_ALL_LOCKS = 2,
	AS_UNEVICTABLE = 3,
	AS_EXITING = 4,
	AS_NO_WRITEBACK_TAGS = 5,
	AS_LARGE_FOLIO_SUPPORT = 6,
	AS_RELEASE_ALWAYS = 7,
	AS_STABLE_WRITES = 8,
};

// Marks of address_space.i_pages.
#define CACHE_MARK_DIRTY XA_MARK_0
#define CACHE_MARK_WRITEBACK XA_MARK_1
#define CACHE_MARK_TOWRITE XA_MARK_2

// Lookup flags of __filemap_get_folio.
#define GETF_ACCESSED 0x1
#define GETF_LOCK 0x2
#define GETF_CREAT 0x4
#define GETF_WRITE 0x8
#define GETF_NOFS 0x10
#define GETF_NOWAIT 0x20
#define GETF_FOR_MMAP 0x40
#define GETF_HEAD 0x80
#define GETF_ENTRY 0x100
#define GETF_STABLE 0x200

// Results of address-space operations that are not errors.
#define AOP_WRITEPAGE_ACTIVATE 0x80000
#define AOP_TRUNCATED_PAGE 0x80001

// The readahead marker shares its bit with PG_reclaim; it means the marker
// only on a folio that is not under writeback.
#define PG_readahead PG_reclaim

#define SEEK_DATA 3
#define SEEK_HOLE 4

struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*read_folio)(struct file *file, struct folio *folio);
	int (*writepages)(struct address_space *mapping, struct writeback_control *wbc);
	bool (*dirty_folio)(struct address_space *mapping, struct folio *folio);
	void (*readahead)(struct readahead_control *rac);
	int (*write_begin)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			   struct page **pagep, void **fsdata);
	int (*write_end)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			 unsigned copied, struct page *page, void *fsdata);
	u64 (*bmap)(struct address_space *mapping, u64 block);
	void (*invalidate_folio)(struct folio *folio, size_t offset, size_t len);
	bool (*release_folio)(struct folio *folio, gfp_t gfp);
	void (*free_folio)(struct folio *folio);
	ssize_t (*direct_IO)(struct kiocb *iocb, struct iov_iter *iter);
	int (*migrate_folio)(struct address_space *mapping, struct folio *dst, struct folio *src, int mode);
	int (*launder_folio)(struct folio *folio);
	bool (*is_partially_uptodate)(struct folio *folio, size_t from, size_t count);
	void (*is_dirty_writeback)(struct folio *folio, bool *dirty, bool *wb);
	int (*error_remove_page)(struct address_space *mapping, struct page *page);
	int (*swap_activate)(void *sis, struct file *file, u64 *span);
	void (*swap_deactivate)(struct file *file);
	int (*swap_rw)(struct kiocb *iocb, struct iov_iter *iter);
};

// A batch of folios collected by one lookup; a lookup stops at the 15th.
#define FOLIO_BATCH_SIZE 15
struct folio_batch {
	unsigned char nr;
	bool percpu_pvec_drained;
	struct folio *folios[FOLIO_BATCH_SIZE];
};

static inline void folio_batch_init(struct folio_batch *fbatch)
{
	fbatch->nr = 0;
	fbatch->percpu_pvec_drained = false;
}

static inline unsigned int folio_batch_count(const struct folio_batch *fbatch)
{
	return fbatch->nr;
}

static inline unsigned int folio_batch_space(const struct folio_batch *fbatch)
{
	return FOLIO_BATCH_SIZE - fbatch->nr;
}

// Returns the space left after adding; the caller never adds to a full batch.
static inline unsigned int folio_batch_add(struct folio_batch *fbatch, struct folio *folio)
{
	fbatch->folios[fbatch->nr++] = folio;
	return folio_batch_space(fbatch);
}

struct file_ra_state;

// One readahead request: the folios from _index covering _nr_pages pages
// are in the cache, locked, each with one reference owned by the batch.
struct readahead_control {
	struct file *file;
	struct address_space *mapping;
	struct file_ra_state *ra;
	unsigned long _index;
	unsigned int _nr_pages;
	unsigned int _batch_count;
	bool _workingset;
	unsigned long _pflags;
};

// Folio state helpers built on the page flag bits.
#define FOLIO_FLAG_OPS(name, bit)                                             \
	static inline bool folio_test_##name(const struct folio *folio)       \
	{                                                                     \
		return test_bit(bit, &folio->page.flags);                     \
	}                                                                     \
	static inline void folio_set_##name(struct folio *folio)              \
	{                                                                     \
		set_bit(bit, &folio->page.flags);                             \
	}                                                                     \
	static inline void folio_clear_##name(struct folio *folio)            \
	{                                                                     \
		clear_bit(bit, &folio->page.flags);                           \
	}                                                                     \
	static inline bool folio_test_set_##name(struct folio *folio)         \
	{                                                                     \
		return test_and_set_bit(bit, &folio->page.flags);             \
	}                                                                     \
	static inline bool folio_test_clear_##name(struct folio *folio)       \
	{                                                                     \
		return test_and_clear_bit(bit, &folio->page.flags);           \
	}

FOLIO_FLAG_OPS(referenced, PG_referenced)
FOLIO_FLAG_OPS(dirty, PG_dirty)
FOLIO_FLAG_OPS(active, PG_active)
FOLIO_FLAG_OPS(workingset, PG_workingset)
FOLIO_FLAG_OPS(waiters, PG_waiters)
FOLIO_FLAG_OPS(error, PG_error)
FOLIO_FLAG_OPS(private, PG_private)
FOLIO_FLAG_OPS(private_2, PG_private_2)
FOLIO_FLAG_OPS(writeback, PG_writeback)
FOLIO_FLAG_OPS(mappedtodisk, PG_mappedtodisk)
FOLIO_FLAG_OPS(reclaim, PG_reclaim)
FOLIO_FLAG_OPS(readahead, PG_readahead)
FOLIO_FLAG_OPS(idle, PG_idle)

static inline void folio_clear_uptodate(struct folio *folio)
{
	clear_bit(PG_uptodate, &folio->page.flags);
}

static inline bool folio_test_large(const struct folio *folio)
{
	return PageHead(&folio->page);
}

static inline loff_t folio_pos(const struct folio *folio)
{
	return (loff_t)folio->page.index << PAGE_SHIFT;
}

static inline unsigned long folio_index(const struct folio *folio)
{
	return folio->page.index;
}

// The index just past the folio.
static inline unsigned long folio_next_index(const struct folio *folio)
{
	return folio->page.index + folio_nr_pages(folio);
}

static inline void *folio_address(const struct folio *folio)
{
	return page_address(&folio->page);
}

static inline void folio_ref_add(struct folio *folio, int nr)
{
	page_ref_add(&folio->page, nr);
}

// Takes a reference unless the count is already zero (the folio is being
// freed); the lockless lookups depend on this.
static inline bool folio_try_get_rcu(struct folio *folio)
{
	return atomic_add_unless(&folio->page._refcount, 1, 0);
}

static inline void __folio_set_locked(struct folio *folio)
{
	folio->page.flags |= 1UL << PG_locked;
}

static inline void __folio_clear_locked(struct folio *folio)
{
	folio->page.flags &= ~(1UL << PG_locked);
}

static inline void __folio_set_referenced(struct folio *folio)
{
	folio->page.flags |= 1UL << PG_referenced;
}

static inline struct address_space *folio_mapping_raw(const struct folio *folio)
{
	return READ_ONCE(folio->page.mapping);
}

__BEGIN_DECLS
void pagecache_init(void);
// Drops a clean, unmapped page from its file's cache; true when it went.
bool invalidate_inode_page(struct page *page);
// Throttles a task that dirtied pages of mapping.
void balance_dirty_pages_ratelimited(struct address_space *mapping);

// Folio locks and the hashed wait table.
int folio_wait_bit_common(struct folio *folio, int bit_nr, unsigned int state, int behavior);
void __folio_lock(struct folio *folio);
int __folio_lock_killable(struct folio *folio);
void folio_wait_bit(struct folio *folio, int bit_nr);
int folio_wait_bit_killable(struct folio *folio, int bit_nr);
void folio_wake_bit(struct folio *folio, int bit_nr);
void folio_wait_private_2(struct folio *folio);
int folio_wait_private_2_killable(struct folio *folio);
void folio_end_private_2(struct folio *folio);
void folio_end_writeback(struct folio *folio);
void folio_wait_writeback(struct folio *folio);
void folio_mark_accessed(struct folio *folio);
void page_endio(struct page *page, bool is_write, int err);
struct mm_struct;
bool __folio_lock_or_retry(struct folio *folio, struct mm_struct *mm, unsigned int flags);
void folio_wait_stable(struct folio *folio);
bool mapping_can_writeback(struct address_space *mapping);
extern int sysctl_page_lock_unfairness;

// The index.
struct folio *filemap_alloc_folio(gfp_t gfp, unsigned int order);
int __filemap_add_folio(struct address_space *mapping, struct folio *folio, unsigned long index, gfp_t gfp,
			void **shadowp);
int filemap_add_folio(struct address_space *mapping, struct folio *folio, unsigned long index, gfp_t gfp);
struct folio *__filemap_get_folio(struct address_space *mapping, unsigned long index, int fgp_flags, gfp_t gfp);
unsigned find_get_entries(struct address_space *mapping, unsigned long start, unsigned long end,
			  struct folio_batch *fbatch, unsigned long *indices);
unsigned find_lock_entries(struct address_space *mapping, unsigned long start, unsigned long end,
			   struct folio_batch *fbatch, unsigned long *indices);
unsigned filemap_get_folios(struct address_space *mapping, unsigned long *start, unsigned long end,
			    struct folio_batch *fbatch);
unsigned filemap_get_folios_tag(struct address_space *mapping, unsigned long *start, unsigned long end,
				xa_mark_t tag, struct folio_batch *fbatch);
void __filemap_remove_folio(struct folio *folio, void *shadow);
void filemap_remove_folio(struct folio *folio);
void delete_from_page_cache_batch(struct address_space *mapping, struct folio_batch *fbatch);
void filemap_free_folio(struct address_space *mapping, struct folio *folio);
unsigned long page_cache_next_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan);
unsigned long page_cache_prev_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan);
loff_t mapping_seek_hole_data(struct address_space *mapping, loff_t start, loff_t end, int whence);
void folio_batch_release(struct folio_batch *fbatch);

// Writeback waiting and error tracking.
int filemap_check_errors(struct address_space *mapping);
int filemap_check_errors_keep(struct address_space *mapping);
void __filemap_set_wb_err(struct address_space *mapping, int err);
void mapping_set_error(struct address_space *mapping, int error);
errseq_t filemap_sample_wb_err(struct address_space *mapping);
void __filemap_fdatawait_range(struct address_space *mapping, loff_t start, loff_t end);
int filemap_fdatawait_range(struct address_space *mapping, loff_t start, loff_t end);
bool filemap_range_has_page(struct address_space *mapping, loff_t start, loff_t end);
bool filemap_range_has_writeback(struct address_space *mapping, loff_t start, loff_t end);
int filemap_fdatawrite_wbc(struct address_space *mapping, struct writeback_control *wbc);
int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode);
int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end);
int filemap_fdatawrite(struct address_space *mapping);
int filemap_flush(struct address_space *mapping);
int filemap_fdatawait_range_keep_errors(struct address_space *mapping, loff_t start, loff_t end);
int filemap_fdatawait_keep_errors(struct address_space *mapping);
int file_check_and_advance_wb_err(struct file *file);
int file_fdatawait_range(struct file *file, loff_t start, loff_t end);
int filemap_write_and_wait_range(struct address_space *mapping, loff_t start, loff_t end);
int file_write_and_wait_range(struct file *file, loff_t start, loff_t end);
void filemap_invalidate_lock_two(struct address_space *m1, struct address_space *m2);
void filemap_invalidate_unlock_two(struct address_space *m1, struct address_space *m2);

// Buffered reads.
ssize_t filemap_read(struct kiocb *iocb, struct iov_iter *iter, ssize_t already_read);
ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter);
struct folio *read_cache_folio(struct address_space *mapping, unsigned long index,
			       int (*filler)(struct file *, struct folio *), struct file *file);
ssize_t generic_perform_write(struct kiocb *iocb, struct iov_iter *i);
// The write_iter of page-cache files: serialised on i_rwsem, checked,
// copied in and synced when the file or the request asks for it.
ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
// Updates the access time unless the file was opened without.
void file_accessed(struct file *file);
// Drops the mmap lock of a fault for I/O when its flags allow, pinning
// the area's file; returns the pinned file (fpin if already pinned) or
// NULL when the lock is still held.
struct vm_fault;
struct file *maybe_unlock_mmap_for_io(struct vm_fault *vmf, struct file *fpin);
ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
struct vm_area_struct;
struct vm_fault;
vm_fault_t filemap_page_mkwrite(struct vm_fault *vmf);
int generic_file_mmap(struct file *file, struct vm_area_struct *vma);
int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma);
extern const struct vm_operations_struct generic_file_vm_ops;
struct path;
void touch_atime(const struct path *path);

// Dirty and writeback state.
bool filemap_dirty_folio(struct address_space *mapping, struct folio *folio);
bool noop_dirty_folio(struct address_space *mapping, struct folio *folio);
void __folio_mark_dirty(struct folio *folio, struct address_space *mapping, int warn);
void folio_account_cleaned(struct folio *folio);
void __folio_cancel_dirty(struct folio *folio);
bool folio_clear_dirty_for_io(struct folio *folio);
bool __folio_start_writeback(struct folio *folio, bool keep_write);
bool __folio_end_writeback(struct folio *folio);

// Readahead.
void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping);
void page_cache_sync_ra(struct readahead_control *ractl, unsigned long req_count);
void page_cache_async_ra(struct readahead_control *ractl, struct folio *folio, unsigned long req_count);
void page_cache_ra_unbounded(struct readahead_control *ractl, unsigned long nr_to_read,
			     unsigned long lookahead_size);
void page_cache_ra_order(struct readahead_control *ractl, struct file_ra_state *ra, unsigned int new_order);
void force_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read);
struct folio *readahead_folio(struct readahead_control *ractl);

// Page-based forms of the folio calls.
void lock_page(struct page *page);
void end_page_writeback(struct page *page);
void wait_on_page_writeback(struct page *page);
void mark_page_accessed(struct page *page);
bool clear_page_dirty_for_io(struct page *page);
void wait_for_stable_page(struct page *page);
bool page_mapped(struct page *page);
bool set_page_writeback(struct page *page);
int __set_page_dirty_nobuffers(struct page *page);
bool redirty_page_for_writepage(struct writeback_control *wbc, struct page *page);
void lru_cache_add(struct page *page);
int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp);
void delete_from_page_cache(struct page *page);
int try_to_release_page(struct page *page, gfp_t gfp);
struct page *pagecache_get_page(struct address_space *mapping, unsigned long index, int fgp_flags, gfp_t gfp);
struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index);
int set_page_dirty_lock(struct page *page);

// Truncation.
void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend);
void truncate_inode_pages(struct address_space *mapping, loff_t lstart);
void truncate_inode_pages_final(struct address_space *mapping);
bool truncate_inode_partial_folio(struct folio *folio, loff_t start, loff_t end);
int truncate_inode_folio(struct address_space *mapping, struct folio *folio);
void truncate_cleanup_folio(struct folio *folio);
void folio_invalidate(struct folio *folio, size_t offset, size_t length);
bool filemap_release_folio(struct folio *folio, gfp_t gfp);
void truncate_pagecache(struct inode *inode, loff_t newsize);
void truncate_setsize(struct inode *inode, loff_t newsize);
void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to);
void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend);
long mapping_evict_folio(struct address_space *mapping, struct folio *folio);
void clear_shadow_entry(struct address_space *mapping, unsigned long index, void *entry);
unsigned long invalidate_mapping_pagevec(struct address_space *mapping, unsigned long start, unsigned long end,
					 unsigned long *nr_failed);
unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end);
int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start, unsigned long end);
int invalidate_inode_pages2(struct address_space *mapping);
__END_DECLS

static inline int folio_lock_killable(struct folio *folio)
{
	if (!folio_trylock(folio))
		return __folio_lock_killable(folio);
	return 0;
}

static inline bool folio_start_writeback(struct folio *folio)
{
	return __folio_start_writeback(folio, false);
}

static inline struct folio *filemap_get_folio(struct address_space *mapping, unsigned long index)
{
	return __filemap_get_folio(mapping, index, 0, 0);
}

static inline struct folio *filemap_lock_folio(struct address_space *mapping, unsigned long index)
{
	return __filemap_get_folio(mapping, index, GETF_LOCK, 0);
}

struct file;
__BEGIN_DECLS
// Range writeback of a file's cached pages and waiting for it.
int file_fdatawait_range(struct file *file, loff_t start, loff_t end);
int filemap_fdatawrite_wbc_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode);
__END_DECLS
