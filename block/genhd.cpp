// Entry points of the block layer service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/blkdev.h>

// Empty until the block layer service is built.
extern "C" dev_t blk_lookup_devt(const char *name, int partno)
{
	return 0;
}

// Empty until the block layer service is built.
extern "C" void printk_all_partitions(void)
{
}

// Empty until the block layer service is built.
extern "C" dev_t blk_find_partuuid(const char *uuid, size_t len, int offset, bool use_offset)
{
	return 0;
}

// Empty until the block layer service is built.
extern "C" dev_t blk_find_partlabel(const char *label)
{
	return 0;
}
