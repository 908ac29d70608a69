#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
dev_t blk_lookup_devt(const char *name, int partno);
void printk_all_partitions(void);
dev_t blk_find_partuuid(const char *uuid, size_t len, int offset, bool use_offset);
dev_t blk_find_partlabel(const char *label);
__END_DECLS

struct block_device;
__BEGIN_DECLS
// Flushing a device's dirty buffers; none is accepted and does nothing.
int sync_blockdev(struct block_device *bdev);
int sync_blockdev_nowait(struct block_device *bdev);
void sync_bdevs(bool wait);
__END_DECLS
