// Backing devices and their writeback contexts: the types.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/flex_proportions.h>
#include <orvek/kref.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/percpu_counter.h>
#include <orvek/rbtree.h>
#include <orvek/rwsem.h>
#include <orvek/spinlock.h>
#include <orvek/timer.h>
#include <orvek/types.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>
#include <orvek/writeback.h>

struct device;
struct dentry;

// Bits of bdi_writeback::state.
enum wb_state {
	WB_registered = 0,	  // accepts work; cleared once by wb_shutdown
	WB_writeback_running = 1, // the flusher is writing
	WB_has_dirty_io = 2,	  // some list holds a dirty inode
	WB_start_all = 3,	  // a write-all request is pending
};

enum wb_stat_item {
	WB_RECLAIMABLE = 0,
	WB_WRITEBACK = 1,
	WB_DIRTIED = 2,
	WB_WRITTEN = 3,
	NR_WB_STAT_ITEMS
};

// A new bdi both writes dirty data back and keeps the dirty counters.
#define BDI_CAP_WRITEBACK 0x1U
#define BDI_CAP_WRITEBACK_ACCT 0x2U

// Per-CPU slack of the context counters before they fold into the total.
#define WB_STAT_BATCH 32

#define INIT_BW (100UL << (20 - PAGE_SHIFT)) // 25600 pages a second

// One writeback context. Without cgroup writeback there is only the root
// context embedded in each bdi; it lives and dies with the bdi and takes no
// reference of its own.
struct bdi_writeback {
	struct backing_dev_info *bdi;
	unsigned long state; // bits of enum wb_state; atomic bit ops
	unsigned long last_old_flush;

	// Guarded by list_lock.
	struct list_head b_dirty;
	struct list_head b_io;
	struct list_head b_more_io;
	struct list_head b_dirty_time;
	spinlock_t list_lock;

	atomic_t writeback_inodes;
	struct percpu_counter stat[NR_WB_STAT_ITEMS];

	unsigned long bw_time_stamp;
	unsigned long dirtied_stamp;
	unsigned long written_stamp;
	unsigned long write_bandwidth;
	unsigned long avg_write_bandwidth;
	unsigned long dirty_ratelimit;
	unsigned long balanced_dirty_ratelimit;

	struct fprop_local_percpu completions;
	int dirty_exceeded;
	enum wb_reason start_all_reason;

	// Guards work_list and the WB_registered transitions, so that a
	// flusher is never queued for a context that wb_shutdown has passed.
	spinlock_t work_lock;
	struct list_head work_list;
	struct delayed_work dwork;
	struct delayed_work bw_dwork;

	unsigned long dirty_sleep;
	struct list_head bdi_node; // in bdi->wb_list, under cgwb_lock
};

struct backing_dev_info {
	u64 id; // 0 until registered
	struct rb_node rb_node;	   // in bdi_tree, under bdi_lock
	struct list_head bdi_list; // under bdi_lock; readers use RCU
	unsigned long ra_pages;
	unsigned long io_pages;
	struct kref refcnt;
	unsigned int capabilities;
	unsigned int min_ratio;
	unsigned int max_ratio;
	unsigned int max_prop_frac;
	atomic_long_t tot_write_bandwidth;

	struct bdi_writeback wb;
	struct list_head wb_list; // registered contexts, under cgwb_lock
	struct mutex cgwb_release_mutex;
	struct rw_semaphore wb_switch_rwsem;
	wait_queue_head_t wb_waitq;

	struct device *dev; // the class device while registered
	char dev_name[64];
	struct device *owner;

	struct timer_list laptop_mode_wb_timer;
	struct dentry *debug_dir;
};
