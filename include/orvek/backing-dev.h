// Backing devices: registration, lookup and the inode's device.
#pragma once

#include <orvek/backing-dev-defs.h>
#include <orvek/bitops.h>
#include <orvek/compiler.h>

struct inode;
struct address_space;
struct folio;

__BEGIN_DECLS
extern struct backing_dev_info noop_backing_dev_info;
extern struct workqueue_struct *bdi_wq;
// List of registered bdis; writeback walks it under RCU.
extern struct list_head bdi_list;

struct backing_dev_info *bdi_alloc(int node_id);
int bdi_init(struct backing_dev_info *bdi);
__printf(2, 3) int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...);
int bdi_register_va(struct backing_dev_info *bdi, const char *fmt, va_list args);
void bdi_unregister(struct backing_dev_info *bdi);
void bdi_put(struct backing_dev_info *bdi);
struct backing_dev_info *bdi_get_by_id(u64 id);
void bdi_set_owner(struct backing_dev_info *bdi, struct device *owner);
const char *bdi_dev_name(struct backing_dev_info *bdi);
struct backing_dev_info *inode_to_bdi(struct inode *inode);
void wb_wakeup_delayed(struct bdi_writeback *wb);
void noop_backing_dev_info_init(void);

// Shares of the dirty limit, in percent: 0 or -EINVAL.
int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio);
int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio);

// Dirty throttling entry points; the dirty-limit work fills them in.
int balance_dirty_pages(struct bdi_writeback *wb, unsigned long pages_dirtied, unsigned int flags);
void wb_update_bandwidth(struct bdi_writeback *wb);
int balance_dirty_pages_ratelimited_flags(struct address_space *mapping, unsigned int flags);
#define BDP_ASYNC 0x1U // do not sleep; -EAGAIN instead

// Centiseconds between periodic flushes.
extern int dirty_writeback_interval;

// The flusher of a writeback context (inode writeback).
void wb_workfn(struct work_struct *work);

// Binding of inodes and writeback controls to contexts.
void __inode_attach_wb(struct inode *inode, struct folio *folio);
void inode_detach_wb(struct inode *inode);
// The inode's writeback context; NULL until __inode_attach_wb.
struct bdi_writeback *inode_to_wb(const struct inode *inode);
void wbc_attach_and_unlock_inode(struct writeback_control *wbc, struct inode *inode);
void wbc_attach_fdatawrite_inode(struct writeback_control *wbc, struct inode *inode);
void wbc_detach_inode(struct writeback_control *wbc);
__END_DECLS

static inline bool bdi_cap_writeback(const struct backing_dev_info *bdi)
{
	return bdi->capabilities & BDI_CAP_WRITEBACK;
}

static inline void inode_attach_wb(struct inode *inode, struct folio *folio)
{
	if (!inode_to_wb(inode))
		__inode_attach_wb(inode, folio);
}

static inline bool wb_has_dirty_io(struct bdi_writeback *wb)
{
	return test_bit(WB_has_dirty_io, &wb->state);
}
