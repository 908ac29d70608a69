// The low-memory corruption check: the free pages of the lowest part of
// memory are withheld at boot, zeroed, and checked later for words that
// firmware wrote into them.
//
// Set-up runs on the boot processor; the check runs in a worker. The scan
// areas are reserved and belong to no one else, so no lock is needed.
#include <arch/pgtable.h>
#include <arch/setup.h>
#include <orvek/bug.h>
#include <orvek/cmdline.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/memblock.h>
#include <orvek/printk.h>
#include <orvek/string.h>
#include <orvek/workqueue.h>

#include "check.h"

#define MAX_SCAN_AREAS 8

static int memory_corruption_check = -1;
static unsigned int corruption_check_size = 64 * 1024;
static unsigned int corruption_check_period = 60;

static struct scan_area {
	u64 addr;
	u64 size;
} scan_areas[MAX_SCAN_AREAS];
static int num_scan_areas;

static int set_corruption_check(char *arg)
{
	if (!arg) {
		printk(KERN_ERR "check: memory_corruption_check config string not provided\n");
		return -EINVAL;
	}
	unsigned long val;
	int ret = kstrtoul(arg, 10, &val);
	if (ret)
		return ret;
	memory_corruption_check = val;
	return 0;
}
early_param("memory_corruption_check", set_corruption_check);

static int set_corruption_check_period(char *arg)
{
	if (!arg) {
		printk(KERN_ERR "check: memory_corruption_check_period config string not provided\n");
		return -EINVAL;
	}
	unsigned long val;
	int ret = kstrtoul(arg, 10, &val);
	if (ret)
		return ret;
	corruption_check_period = val;
	return 0;
}
early_param("memory_corruption_check_period", set_corruption_check_period);

static int set_corruption_check_size(char *arg)
{
	if (!arg) {
		printk(KERN_ERR "check: memory_corruption_check_size config string not provided\n");
		return -EINVAL;
	}
	char *end;
	unsigned long long size = memparse(arg, &end);
	if (*end == '\0')
		corruption_check_size = size;
	return (size == corruption_check_size) ? 0 : -EINVAL;
}
early_param("memory_corruption_check_size", set_corruption_check_size);

void corruption_check_reset(int enabled, unsigned int size, unsigned int period)
{
	memory_corruption_check = enabled;
	corruption_check_size = size;
	corruption_check_period = period;
	num_scan_areas = 0;
}

int corruption_check_areas(u64 *addr, u64 *size, int max)
{
	int n = 0;
	for (; n < num_scan_areas && n < max; n++) {
		addr[n] = scan_areas[n].addr;
		size[n] = scan_areas[n].size;
	}
	return num_scan_areas;
}

#ifndef ORVEK_HOST_TEST
// One free range of the boot allocator per call, in ascending order.
bool memblock_next_free_range(u64 *idx, phys_addr_t *out_start, phys_addr_t *out_end)
{
	__next_mem_range(idx, NUMA_NO_NODE, MEMBLOCK_NONE, &memblock.memory, &memblock.reserved, out_start, out_end,
			 nullptr);
	return *idx != (u64)ULLONG_MAX;
}
#endif

static u64 clamp_u64(u64 v, u64 lo, u64 hi)
{
	return v < lo ? lo : (v > hi ? hi : v);
}

extern "C" void __init setup_bios_corruption_check(void)
{
	phys_addr_t start, end;
	u64 i = 0;

	if (memory_corruption_check == -1)
		memory_corruption_check = 1;
	if (corruption_check_size == 0)
		memory_corruption_check = 0;
	if (!memory_corruption_check)
		return;

	corruption_check_size = (corruption_check_size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);

	while (memblock_next_free_range(&i, &start, &end)) {
		// Page 0 is never scanned.
		start = clamp_u64((start + PAGE_SIZE - 1) & ~(u64)(PAGE_SIZE - 1), PAGE_SIZE, corruption_check_size);
		end = clamp_u64(end & ~(u64)(PAGE_SIZE - 1), PAGE_SIZE, corruption_check_size);
		if (start >= end)
			continue;
		memblock_reserve(start, end - start);
		scan_areas[num_scan_areas].addr = start;
		scan_areas[num_scan_areas].size = end - start;
		memset(__va(start), 0, end - start);
		if (++num_scan_areas >= MAX_SCAN_AREAS)
			break;
	}

	if (num_scan_areas)
		printk(KERN_INFO "check: Scanning %d areas for low memory corruption\n", num_scan_areas);
}

// Reports and clears every non-zero word; the warning is raised only at
// the first detection in the system's life.
extern "C" void check_for_bios_corruption(void)
{
	bool corruption = false;

	if (!memory_corruption_check)
		return;
	for (int i = 0; i < num_scan_areas; i++) {
		unsigned long *addr = (unsigned long *)__va(scan_areas[i].addr);
		unsigned long size = scan_areas[i].size;
		for (; size; addr++, size -= sizeof(unsigned long)) {
			if (!*addr)
				continue;
			printk(KERN_ERR "check: Corrupted low memory at %p (%lx phys) = %08lx\n", addr,
			       (unsigned long)__pa(addr), *addr);
			corruption = true;
			*addr = 0;
		}
	}
	WARN_ONCE(corruption, "Memory corruption detected in low memory\n");
}

static void check_corruption(struct work_struct *dummy)
{
	(void)dummy;
	check_for_bios_corruption();
	// Re-queued every corruption_check_period seconds once the workqueues
	// provide delayed work.
}

static DECLARE_WORK(bios_check_work, check_corruption);

static int __init start_periodic_check_for_corruption(void)
{
	if (!num_scan_areas || !memory_corruption_check || corruption_check_period == 0)
		return 0;
	printk(KERN_INFO "check: Scanning for low memory corruption every %d seconds\n", corruption_check_period);
	schedule_work(&bios_check_work);
	return 0;
}
device_initcall(start_periodic_check_for_corruption);
