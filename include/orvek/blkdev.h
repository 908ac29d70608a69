#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
dev_t blk_lookup_devt(const char *name, int partno);
void printk_all_partitions(void);
dev_t blk_find_partuuid(const char *uuid, size_t len, int offset, bool use_offset);
dev_t blk_find_partlabel(const char *label);
__END_DECLS
