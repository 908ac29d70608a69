// State of the boot memory allocator shared between its core and the
// hand-over to the page allocator. Boot processor only.
#pragma once

#include <orvek/memblock.h>
#include <orvek/printk.h>

extern struct memblock_region memblock_memory_init_regions[];
extern struct memblock_region memblock_reserved_init_regions[];
// The current array of that type came from the slab allocator.
extern int memblock_memory_in_slab;
extern int memblock_reserved_in_slab;
// &memblock.memory until memblock_discard clears it.
extern struct memblock_type *memblock_memory;

#define memblock_dbg(fmt, ...)                       \
	do {                                         \
		if (memblock_debug)                  \
			pr_info(fmt, ##__VA_ARGS__); \
	} while (0)
