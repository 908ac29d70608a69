// /proc/meminfo: the memory counters of the whole system, in kB.
#include "internal.h"

#include <orvek/init.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmzone.h>
#include <orvek/percpu.h>
#include <orvek/seq_file.h>
#include <orvek/vmalloc.h>
#include <orvek/vmstat.h>

extern "C" {

// The size of the kernel's virtual-allocation area (2^45 - 1 bytes) in kB.
#define VMALLOC_TOTAL_KB 34359738367UL

static void show_val_kb(struct seq_file *m, const char *s, unsigned long num)
{
	// Counters that read negative while they move are shown as 0.
	if ((long)num < 0)
		num = 0;
	seq_put_decimal_ull_width(m, s, (unsigned long long)num << (PAGE_SHIFT - 10), 8);
	seq_write(m, " kB\n", 4);
}

static unsigned long node_pages(enum node_stat_item item)
{
	long v = (long)global_node_page_state(item);
	return v < 0 ? 0 : (unsigned long)v;
}

static unsigned long zone_pages(enum zone_stat_item item)
{
	long v = (long)global_zone_page_state(item);
	return v < 0 ? 0 : (unsigned long)v;
}

static int meminfo_proc_show(struct seq_file *m, void *v)
{
	unsigned long pages[5];
	unsigned long sreclaimable, sunreclaim;
	unsigned long committed;
	long cached, available;
	// Block-device buffers (block layer), swap (swap service), the
	// compressed swap pool, poisoned pages and the contiguous
	// allocator are not kept here: each shows 0.
	unsigned long buffers = 0, swapcache = node_pages(NR_SWAPCACHE);
	unsigned long totalswap = 0, freeswap = 0;

	(void)v;
	committed = vm_memory_committed();

	cached = (long)node_pages(NR_FILE_PAGES) - (long)swapcache - (long)buffers;
	if (cached < 0)
		cached = 0;

	for (int lru = 0; lru < 5; lru++)
		pages[lru] = node_pages((enum node_stat_item)(NR_LRU_BASE + lru));

	available = si_mem_available();
	sreclaimable = node_pages(NR_SLAB_RECLAIMABLE_B);
	sunreclaim = node_pages(NR_SLAB_UNRECLAIMABLE_B);

	show_val_kb(m, "MemTotal:       ", totalram_pages());
	show_val_kb(m, "MemFree:        ", zone_pages(NR_FREE_PAGES));
	show_val_kb(m, "MemAvailable:   ", (unsigned long)available);
	show_val_kb(m, "Buffers:        ", buffers);
	show_val_kb(m, "Cached:         ", (unsigned long)cached);
	show_val_kb(m, "SwapCached:     ", swapcache);
	show_val_kb(m, "Active:         ", pages[NR_ACTIVE_ANON - NR_LRU_BASE] + pages[NR_ACTIVE_FILE - NR_LRU_BASE]);
	show_val_kb(m, "Inactive:       ", pages[NR_INACTIVE_ANON - NR_LRU_BASE] + pages[NR_INACTIVE_FILE - NR_LRU_BASE]);
	show_val_kb(m, "Active(anon):   ", pages[NR_ACTIVE_ANON - NR_LRU_BASE]);
	show_val_kb(m, "Inactive(anon): ", pages[NR_INACTIVE_ANON - NR_LRU_BASE]);
	show_val_kb(m, "Active(file):   ", pages[NR_ACTIVE_FILE - NR_LRU_BASE]);
	show_val_kb(m, "Inactive(file): ", pages[NR_INACTIVE_FILE - NR_LRU_BASE]);
	show_val_kb(m, "Unevictable:    ", pages[NR_UNEVICTABLE - NR_LRU_BASE]);
	show_val_kb(m, "Mlocked:        ", zone_pages(NR_MLOCK));
	show_val_kb(m, "SwapTotal:      ", totalswap);
	show_val_kb(m, "SwapFree:       ", freeswap);
	seq_printf(m, "Zswap:          %8lu kB\n", 0UL);
	seq_printf(m, "Zswapped:       %8lu kB\n", 0UL);
	show_val_kb(m, "Dirty:          ", node_pages(NR_FILE_DIRTY));
	show_val_kb(m, "Writeback:      ", node_pages(NR_WRITEBACK));
	show_val_kb(m, "AnonPages:      ", node_pages(NR_ANON_MAPPED));
	show_val_kb(m, "Mapped:         ", node_pages(NR_FILE_MAPPED));
	show_val_kb(m, "Shmem:          ", node_pages(NR_SHMEM));
	show_val_kb(m, "KReclaimable:   ", sreclaimable + node_pages(NR_KERNEL_MISC_RECLAIMABLE));
	show_val_kb(m, "Slab:           ", sreclaimable + sunreclaim);
	show_val_kb(m, "SReclaimable:   ", sreclaimable);
	show_val_kb(m, "SUnreclaim:     ", sunreclaim);
	seq_printf(m, "KernelStack:    %8lu kB\n", node_pages(NR_KERNEL_STACK_KB));
	show_val_kb(m, "PageTables:     ", node_pages(NR_PAGETABLE));
	show_val_kb(m, "SecPageTables:  ", node_pages(NR_SECONDARY_PAGETABLE));
	show_val_kb(m, "NFS_Unstable:   ", 0);
	show_val_kb(m, "Bounce:         ", zone_pages(NR_BOUNCE));
	show_val_kb(m, "WritebackTmp:   ", node_pages(NR_WRITEBACK_TEMP));
	show_val_kb(m, "CommitLimit:    ", vm_commit_limit());
	show_val_kb(m, "Committed_AS:   ", committed);
	seq_printf(m, "VmallocTotal:   %8lu kB\n", VMALLOC_TOTAL_KB);
	show_val_kb(m, "VmallocUsed:    ", vmalloc_nr_pages());
	show_val_kb(m, "VmallocChunk:   ", 0);
	show_val_kb(m, "Percpu:         ", pcpu_nr_pages());
	seq_printf(m, "HardwareCorrupted: %5lu kB\n", 0UL);
	show_val_kb(m, "AnonHugePages:  ", node_pages(NR_ANON_THPS));
	show_val_kb(m, "ShmemHugePages: ", node_pages(NR_SHMEM_THPS));
	show_val_kb(m, "ShmemPmdMapped: ", node_pages(NR_SHMEM_PMDMAPPED));
	show_val_kb(m, "FileHugePages:  ", node_pages(NR_FILE_THPS));
	show_val_kb(m, "FilePmdMapped:  ", node_pages(NR_FILE_PMDMAPPED));
	show_val_kb(m, "CmaTotal:       ", 0);
	show_val_kb(m, "CmaFree:        ", zone_pages(NR_FREE_CMA_PAGES));
	// Huge-page pool lines (hugetlbfs) and direct-mapping lines (x86
	// memory management): not built.
	return 0;
}

static int __init proc_meminfo_init(void)
{
	struct proc_dir_entry *pde;

	pde = proc_create_single("meminfo", 0, nullptr, meminfo_proc_show);
	pde_make_permanent(pde);
	return 0;
}
fs_initcall(proc_meminfo_init);

} // extern "C"
