// Inode writeback and the flusher threads.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct super_block;
struct inode;

enum wb_reason {
	WB_REASON_BACKGROUND = 0,
	WB_REASON_VMSCAN = 1,
	WB_REASON_SYNC = 2,
};

enum writeback_sync_modes {
	WB_SYNC_NONE = 0,
	WB_SYNC_ALL = 1,
};

__BEGIN_DECLS
void writeback_inodes_sb(struct super_block *sb);
void sync_inodes_sb(struct super_block *sb);
void wakeup_flusher_threads(enum wb_reason reason);
void mark_inode_dirty_sync(struct inode *inode);
__END_DECLS

// ---- Writing back a mapping (page cache) ----
struct address_space;
struct bdi_writeback;
struct folio;
struct swap_iocb;

// Built on the caller's stack, zeroed, with the fields it needs.
struct writeback_control {
	long nr_to_write;
	long pages_skipped;
	loff_t range_start;
	loff_t range_end; // inclusive; 0 to LLONG_MAX is the whole file
	enum writeback_sync_modes sync_mode;
	unsigned for_kupdate : 1;
	unsigned for_background : 1;
	unsigned tagged_writepages : 1;
	unsigned for_reclaim : 1;
	unsigned range_cyclic : 1;
	unsigned for_sync : 1;
	unsigned unpinned_fscache_wb : 1;
	unsigned no_cgroup_owner : 1;
	unsigned punt_to_cgroup : 1;
	struct swap_iocb **swap_plug;
	struct bdi_writeback *wb;
	struct inode *inode;
	int wb_id, wb_lcand_id, wb_tcand_id;
	size_t wb_bytes, wb_lcand_bytes, wb_tcand_bytes;
};

typedef int (*writepage_t)(struct folio *folio, struct writeback_control *wbc, void *data);

__BEGIN_DECLS
int do_writepages(struct address_space *mapping, struct writeback_control *wbc);
int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc, writepage_t writepage,
		      void *data);
bool folio_redirty_for_writepage(struct writeback_control *wbc, struct folio *folio);
int generic_writepages(struct address_space *mapping, struct writeback_control *wbc);
int folio_write_one(struct folio *folio);
void __mark_inode_dirty(struct inode *inode, int flags);
__END_DECLS
