#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void pagecache_init(void);
__END_DECLS

// ---- page-cache services the fault path calls (address spaces) ----
struct page;
struct address_space;
__BEGIN_DECLS
// Drops a clean, unmapped page from its file's cache; true when it went.
bool invalidate_inode_page(struct page *page);
// Throttles a task that dirtied pages of mapping.
void balance_dirty_pages_ratelimited(struct address_space *mapping);
__END_DECLS

struct file;
__BEGIN_DECLS
// Range writeback of a file's cached pages and waiting for it.
int file_fdatawait_range(struct file *file, loff_t start, loff_t end);
int filemap_fdatawrite_wbc_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode);
__END_DECLS
