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
