// Boot-time geometry of the page allocator: zone and node sizing with
// "kernelcore"/"movablecore", free_area_init, the page-frame map
// initialisation and the hand-over helpers of boot memory.
//
// Runs once on the boot CPU before any page is allocated; no locks, except
// the pfn-to-node cache, which later callers may use in parallel.
#include "internal.h"

#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/cmdline.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
#include <orvek/printk.h>
#include <orvek/string.h>

nodemask_t node_states[NR_NODE_STATES];
unsigned int nr_node_ids = MAX_NUMNODES;
const char *const zone_names[MAX_NR_ZONES] = {"DMA", "DMA32", "Normal", "Movable", "Device"};
unsigned long highest_memmap_pfn;
unsigned long nr_kernel_pages;
unsigned long nr_all_pages;
unsigned long dma_reserve;
// "kernelcore=mirror": mirrored memory stays in the kernel zones.
bool mirrored_kernelcore;
int movable_zone;
unsigned long required_kernelcore;
unsigned long required_kernelcore_percent;
unsigned long required_movablecore;
unsigned long required_movablecore_percent;
unsigned long zone_movable_pfn[MAX_NUMNODES];
static unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
static unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];

DEFINE_PER_CPU(struct per_cpu_pages, boot_pageset);
DEFINE_PER_CPU(struct per_cpu_zonestat, boot_zonestats);
DEFINE_PER_CPU(struct per_cpu_nodestat, boot_nodestats);

#define roundup(x, y) ((((x) + ((y) - 1)) / (y)) * (y))

// ---- Boot options ----

static int cmdline_parse_core(char *p, unsigned long *core, unsigned long *percent)
{
	char *endptr;

	if (!p)
		return -EINVAL;
	unsigned long long coremem = simple_strtoull(p, &endptr, 0);
	if (*endptr == '%') {
		if (coremem > 100)
			printk(KERN_WARNING "kernelcore: percentage %llu exceeds 100\n", coremem);
		*percent = (unsigned long)coremem;
	} else {
		coremem = memparse(p, &p);
		*core = (unsigned long)(coremem >> PAGE_SHIFT);
		*percent = 0UL;
	}
	return 0;
}

extern "C" int cmdline_parse_kernelcore(char *p)
{
	if (p && parse_option_str(p, "mirror")) {
		mirrored_kernelcore = true;
		return 0;
	}
	return cmdline_parse_core(p, &required_kernelcore, &required_kernelcore_percent);
}

extern "C" int cmdline_parse_movablecore(char *p)
{
	return cmdline_parse_core(p, &required_movablecore, &required_movablecore_percent);
}

early_param("kernelcore", cmdline_parse_kernelcore);
early_param("movablecore", cmdline_parse_movablecore);

// Pages of ZONE_DMA the platform keeps for itself; taken off the DMA
// zone's estimate at boot.
extern "C" void set_dma_reserve(unsigned long new_dma_reserve)
{
	dma_reserve = new_dma_reserve;
}

// ---- Ranges of nodes and zones ----

extern "C" void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long this_start_pfn, this_end_pfn;
	int i;

	*start_pfn = -1UL;
	*end_pfn = 0;
	for_each_mem_pfn_range(i, (int)nid, &this_start_pfn, &this_end_pfn, nullptr) {
		*start_pfn = min(*start_pfn, this_start_pfn);
		*end_pfn = max(*end_pfn, this_end_pfn);
	}
	if (*start_pfn == -1UL)
		*start_pfn = 0;
}

extern "C" unsigned long __absent_pages_in_range(int nid, unsigned long range_start_pfn, unsigned long range_end_pfn)
{
	unsigned long nr_absent = range_end_pfn - range_start_pfn;
	unsigned long start_pfn, end_pfn;
	int i;

	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
		start_pfn = clamp(start_pfn, range_start_pfn, range_end_pfn);
		end_pfn = clamp(end_pfn, range_start_pfn, range_end_pfn);
		nr_absent -= end_pfn - start_pfn;
	}
	return nr_absent;
}

static void find_usable_zone_for_movable(void)
{
	int zone_index;

	for (zone_index = MAX_NR_ZONES - 1; zone_index >= 0; zone_index--) {
		if (zone_index == ZONE_MOVABLE)
			continue;
		if (arch_zone_highest_possible_pfn[zone_index] > arch_zone_lowest_possible_pfn[zone_index])
			break;
	}
	movable_zone = zone_index;
}

extern "C" void find_zone_movable_pfns_for_nodes(void)
{
	unsigned long totalpages = 0;
	unsigned long start_pfn, end_pfn;
	nodemask_t saved_node_state = node_states[N_MEMORY];
	int i, nid;

	memset(zone_movable_pfn, 0, sizeof(zone_movable_pfn));
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid) {
		unsigned long pages = end_pfn - start_pfn;

		totalpages += pages;
		if (pages)
			node_set_state(nid, N_MEMORY);
	}
	int usable_nodes = num_node_state(N_MEMORY);
	unsigned long kernelcore_node, kernelcore_remaining;
	unsigned long usable_startpfn;

	find_usable_zone_for_movable();

	// Movable-node and mirror placement join here with memblock's region
	// flags; mirror mode is recognised but no region is marked mirrored
	// until memblock carries the flag.
	if (mirrored_kernelcore)
		goto out2;

	if (required_kernelcore_percent)
		required_kernelcore = (required_kernelcore_percent * totalpages * 100) / 10000UL;
	if (required_movablecore_percent)
		required_movablecore = (required_movablecore_percent * totalpages * 100) / 10000UL;

	if (required_movablecore) {
		required_movablecore = roundup(required_movablecore, MAX_ORDER_NR_PAGES);
		required_movablecore = min(totalpages, required_movablecore);
		unsigned long corepages = totalpages - required_movablecore;

		required_kernelcore = max(required_kernelcore, corepages);
	}
	if (!required_kernelcore || required_kernelcore >= totalpages)
		goto out;

	usable_startpfn = arch_zone_lowest_possible_pfn[movable_zone];

restart:
	kernelcore_node = required_kernelcore / (unsigned long)usable_nodes;
	for_each_node_state(nid, N_MEMORY) {
		if (required_kernelcore < kernelcore_node)
			kernelcore_node = required_kernelcore / (unsigned long)usable_nodes;
		kernelcore_remaining = kernelcore_node;

		for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
			unsigned long size_pages;

			start_pfn = max(start_pfn, zone_movable_pfn[nid]);
			if (start_pfn >= end_pfn)
				continue;
			if (start_pfn < usable_startpfn) {
				unsigned long kernel_pages = min(end_pfn, usable_startpfn) - start_pfn;

				kernelcore_remaining -= min(kernel_pages, kernelcore_remaining);
				required_kernelcore -= min(kernel_pages, required_kernelcore);
				if (end_pfn <= usable_startpfn) {
					zone_movable_pfn[nid] = end_pfn;
					continue;
				}
				start_pfn = usable_startpfn;
			}
			size_pages = end_pfn - start_pfn;
			if (size_pages > kernelcore_remaining)
				size_pages = kernelcore_remaining;
			zone_movable_pfn[nid] = start_pfn + size_pages;
			required_kernelcore -= min(required_kernelcore, size_pages);
			kernelcore_remaining -= size_pages;
			if (!kernelcore_remaining)
				break;
		}
	}
	usable_nodes--;
	if (usable_nodes && required_kernelcore > (unsigned long)usable_nodes)
		goto restart;

out2:
	for (nid = 0; nid < MAX_NUMNODES; nid++) {
		unsigned long start, end;

		zone_movable_pfn[nid] = roundup(zone_movable_pfn[nid], MAX_ORDER_NR_PAGES);
		get_pfn_range_for_nid((unsigned int)nid, &start, &end);
		if (zone_movable_pfn[nid] >= end)
			zone_movable_pfn[nid] = 0;
	}
out:
	node_states[N_MEMORY] = saved_node_state;
}

static void adjust_zone_range_for_zone_movable(int nid, unsigned long zone_type, unsigned long node_end_pfn,
					       unsigned long *zone_start_pfn, unsigned long *zone_end_pfn)
{
	if (!zone_movable_pfn[nid])
		return;
	if (zone_type == ZONE_MOVABLE) {
		*zone_start_pfn = zone_movable_pfn[nid];
		*zone_end_pfn = min(node_end_pfn, arch_zone_highest_possible_pfn[movable_zone]);
	} else if (!mirrored_kernelcore && *zone_start_pfn < zone_movable_pfn[nid] &&
		   *zone_end_pfn > zone_movable_pfn[nid]) {
		*zone_end_pfn = zone_movable_pfn[nid];
	} else if (*zone_start_pfn >= zone_movable_pfn[nid]) {
		*zone_start_pfn = *zone_end_pfn;
	}
}

static unsigned long zone_spanned_pages_in_node(int nid, unsigned long zone_type, unsigned long node_start_pfn,
						unsigned long node_end_pfn, unsigned long *zone_start_pfn,
						unsigned long *zone_end_pfn)
{
	unsigned long zone_low = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_high = arch_zone_highest_possible_pfn[zone_type];

	if (!node_start_pfn && !node_end_pfn)
		return 0;
	*zone_start_pfn = clamp(node_start_pfn, zone_low, zone_high);
	*zone_end_pfn = clamp(node_end_pfn, zone_low, zone_high);
	adjust_zone_range_for_zone_movable(nid, zone_type, node_end_pfn, zone_start_pfn, zone_end_pfn);
	if (*zone_end_pfn < node_start_pfn || *zone_start_pfn > node_end_pfn)
		return 0;
	*zone_end_pfn = min(*zone_end_pfn, node_end_pfn);
	*zone_start_pfn = max(*zone_start_pfn, node_start_pfn);
	return *zone_end_pfn - *zone_start_pfn;
}

static unsigned long zone_absent_pages_in_node(int nid, unsigned long zone_type, unsigned long node_start_pfn,
					       unsigned long node_end_pfn)
{
	unsigned long zone_low = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_high = arch_zone_highest_possible_pfn[zone_type];

	if (!node_start_pfn && !node_end_pfn)
		return 0;
	unsigned long zone_start_pfn = clamp(node_start_pfn, zone_low, zone_high);
	unsigned long zone_end_pfn = clamp(node_end_pfn, zone_low, zone_high);

	adjust_zone_range_for_zone_movable(nid, zone_type, node_end_pfn, &zone_start_pfn, &zone_end_pfn);
	if (zone_end_pfn < zone_start_pfn)
		return 0;
	return __absent_pages_in_range(nid, zone_start_pfn, zone_end_pfn);
}

static void calculate_node_totalpages(struct pglist_data *pgdat, unsigned long node_start_pfn,
				      unsigned long node_end_pfn)
{
	unsigned long realtotalpages = 0, totalpages = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = pgdat->node_zones + i;
		unsigned long zone_start_pfn = 0, zone_end_pfn = 0;
		unsigned long spanned, absent, size;

		spanned = zone_spanned_pages_in_node(pgdat->node_id, (unsigned long)i, node_start_pfn, node_end_pfn,
						     &zone_start_pfn, &zone_end_pfn);
		absent = spanned ? zone_absent_pages_in_node(pgdat->node_id, (unsigned long)i, node_start_pfn,
							     node_end_pfn)
				 : 0;
		size = spanned;
		unsigned long real_size = size - absent;

		zone->zone_start_pfn = size ? zone_start_pfn : 0;
		zone->spanned_pages = size;
		zone->present_pages = real_size;
		zone->present_early_pages = real_size;
		totalpages += size;
		realtotalpages += real_size;
	}
	pgdat->node_spanned_pages = totalpages;
	pgdat->node_present_pages = realtotalpages;
	printk(KERN_DEBUG "On node %d totalpages: %lu\n", pgdat->node_id, realtotalpages);
}

static unsigned long calc_memmap_size(unsigned long spanned_pages, unsigned long present_pages)
{
	unsigned long pages = spanned_pages;

	if (spanned_pages > present_pages + (present_pages >> 4))
		pages = present_pages;
	return PAGE_ALIGN(pages * sizeof(struct page)) >> PAGE_SHIFT;
}

static void zone_init_internals(struct zone *zone, enum zone_type idx, int nid, unsigned long remaining_pages)
{
	atomic_long_set(&zone->managed_pages, (long)remaining_pages);
	zone->node = nid;
	zone->name = zone_names[idx];
	zone->zone_pgdat = NODE_DATA(nid);
	spin_lock_init(&zone->lock);
	seqcount_init(&zone->span_seqcount);
	// Boot lists: high 0 and batch 1 send every freed page straight back
	// to the zone until the zone's own lists exist.
	zone->per_cpu_pageset = &boot_pageset;
	zone->per_cpu_zonestats = &boot_zonestats;
	zone->pageset_high = 0;
	zone->pageset_batch = 1;
	if (populated_zone(zone))
		printk(KERN_DEBUG "  %s zone: %lu pages, LIFO batch:%u\n", zone->name, zone->present_pages,
		       zone_batchsize(zone));
}

static void init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size)
{
	struct pglist_data *pgdat = zone->zone_pgdat;
	int zone_idx = zone_idx(zone) + 1;

	(void)size;
	if (zone_idx > pgdat->nr_zones)
		pgdat->nr_zones = zone_idx;
	zone->zone_start_pfn = zone_start_pfn;
	for (unsigned int order = 0; order < NR_FREE_ORDERS; order++) {
		for (int t = 0; t < MIGRATE_TYPES; t++)
			INIT_LIST_HEAD(&zone->free_area[order].free_list[t]);
		zone->free_area[order].nr_free = 0;
	}
	zone->initialized = 1;
}

static void free_area_init_core(struct pglist_data *pgdat)
{
	int nid = pgdat->node_id;

	pgdat->per_cpu_nodestats = &boot_nodestats;
	for (int j = 0; j < MAX_NR_ZONES; j++) {
		struct zone *zone = pgdat->node_zones + j;
		unsigned long size = zone->spanned_pages;
		unsigned long freesize = zone->present_pages;
		unsigned long memmap_pages = calc_memmap_size(size, freesize);

		if (freesize >= memmap_pages) {
			freesize -= memmap_pages;
			if (memmap_pages)
				printk(KERN_DEBUG "  %s zone: %lu pages used for memmap\n", zone_names[j], memmap_pages);
		} else {
			printk(KERN_WARNING "  %s zone: %lu memmap pages exceeds freesize %lu\n", zone_names[j],
			       memmap_pages, freesize);
		}
		if (j == 0 && freesize > dma_reserve) {
			freesize -= dma_reserve;
			if (dma_reserve)
				printk(KERN_DEBUG "  %s zone: %lu pages reserved\n", zone_names[0], dma_reserve);
		}
		nr_kernel_pages += freesize;
		nr_all_pages += freesize;
		zone_init_internals(zone, (enum zone_type)j, nid, freesize);
		if (!size)
			continue;
		init_currently_empty_zone(zone, zone->zone_start_pfn, size);
	}
}

static void free_area_init_node(int nid)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	unsigned long start_pfn = 0, end_pfn = 0;

	WARN_ON(pgdat->nr_zones || pgdat->kswapd_highest_zoneidx);
	get_pfn_range_for_nid((unsigned int)nid, &start_pfn, &end_pfn);
	pgdat->node_id = nid;
	pgdat->node_start_pfn = start_pfn;
	pgdat->per_cpu_nodestats = nullptr;
	if (start_pfn != end_pfn)
		printk(KERN_INFO "Initmem setup node %d [mem %#018llx-%#018llx]\n", nid,
		       (unsigned long long)PFN_PHYS(start_pfn),
		       end_pfn ? (unsigned long long)PFN_PHYS(end_pfn) - 1 : 0ULL);
	else
		printk(KERN_INFO "Initmem setup node %d as memoryless\n", nid);
	calculate_node_totalpages(pgdat, start_pfn, end_pfn);
	free_area_init_core(pgdat);
}

static void check_for_memory(struct pglist_data *pgdat)
{
	if (!pgdat->node_present_pages)
		return;
	node_set_state(pgdat->node_id, N_MEMORY);
	for (int zone_type = 0; zone_type <= ZONE_NORMAL; zone_type++) {
		if (populated_zone(&pgdat->node_zones[zone_type])) {
			node_set_state(pgdat->node_id, N_NORMAL_MEMORY);
			break;
		}
	}
}

static void setup_nr_node_ids(void)
{
	nr_node_ids = (unsigned int)last_node(&node_states[N_POSSIBLE]) + 1;
}

static unsigned long find_min_pfn_with_active_regions(void)
{
	unsigned long start, end;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, &nid) return start;
	return 0;
}

extern "C" void free_area_init(unsigned long *max_zone_pfn)
{
	unsigned long start_pfn, end_pfn;
	int i, nid;

	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));
	start_pfn = find_min_pfn_with_active_regions();
	for (int zone = 0; zone < MAX_NR_ZONES; zone++) {
		if (zone == ZONE_MOVABLE)
			continue;
		end_pfn = max(max_zone_pfn[zone], start_pfn);
		arch_zone_lowest_possible_pfn[zone] = start_pfn;
		arch_zone_highest_possible_pfn[zone] = end_pfn;
		start_pfn = end_pfn;
	}

	find_zone_movable_pfns_for_nodes();

	printk(KERN_INFO "Zone ranges:\n");
	for (int zone = 0; zone < MAX_NR_ZONES; zone++) {
		if (zone == ZONE_MOVABLE)
			continue;
		printk(KERN_INFO "  %-8s ", zone_names[zone]);
		if (arch_zone_lowest_possible_pfn[zone] == arch_zone_highest_possible_pfn[zone])
			printk(KERN_CONT "empty\n");
		else
			printk(KERN_CONT "[mem %#018llx-%#018llx]\n",
			       (unsigned long long)PFN_PHYS(arch_zone_lowest_possible_pfn[zone]),
			       (unsigned long long)PFN_PHYS(arch_zone_highest_possible_pfn[zone]) - 1);
	}
	printk(KERN_INFO "Movable zone start for each node\n");
	for (int n = 0; n < MAX_NUMNODES; n++) {
		if (zone_movable_pfn[n])
			printk(KERN_INFO "  Node %d: %#018llx\n", n, (unsigned long long)PFN_PHYS(zone_movable_pfn[n]));
	}
	printk(KERN_INFO "Early memory node ranges\n");
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid) {
		printk(KERN_INFO "  node %3d: [mem %#018llx-%#018llx]\n", nid, (unsigned long long)PFN_PHYS(start_pfn),
		       (unsigned long long)PFN_PHYS(end_pfn) - 1);
		subsection_map_init(start_pfn, end_pfn - start_pfn);
	}

	setup_nr_node_ids();
	for_each_node(nid) {
		struct pglist_data *pgdat;

		if (!node_online(nid)) {
			printk(KERN_INFO "Initializing node %d as memoryless\n", nid);
			pgdat = (struct pglist_data *)memblock_alloc_try_nid(sizeof(*pgdat), 64, 0,
									     MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
			if (!pgdat) {
				printk(KERN_ERR "Cannot allocate %zuB for node %d.\n", sizeof(*pgdat), nid);
				continue;
			}
			node_data[nid] = pgdat;
			free_area_init_node(nid);
			continue;
		}
		pgdat = NODE_DATA(nid);
		free_area_init_node(nid);
		check_for_memory(pgdat);
	}
	memmap_init();
}

// ---- Page-frame map ----

extern "C" void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid)
{
	(void)pfn;
	memset(page, 0, sizeof(*page));
	set_page_links(page, zone, nid);
	init_page_count(page);
	page_mapcount_reset(page);
	page_cpupid_reset_last(page);
	INIT_LIST_HEAD(&page->lru);
}

extern "C" void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
				  unsigned long zone_end_pfn, int context, void *altmap, int migratetype)
{
	unsigned long end_pfn = start_pfn + size;

	(void)zone_end_pfn;
	(void)altmap;
	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;
	if (zone == ZONE_DEVICE)
		return;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		struct page *page = __pfn_to_page(pfn);

		__init_single_page(page, pfn, zone, nid);
		if (context == MEMINIT_HOTPLUG)
			__SetPageReserved(page);
		if ((pfn & (pageblock_nr_pages - 1)) == 0)
			set_pageblock_migratetype(page, migratetype);
	}
}

static void init_unavailable_range(unsigned long spfn, unsigned long epfn, int zone, int node)
{
	unsigned long pgcnt = 0;

	for (unsigned long pfn = spfn; pfn < epfn; pfn++) {
		if (!pfn_valid(pfn & ~(pageblock_nr_pages - 1))) {
			pfn = (pfn & ~(pageblock_nr_pages - 1)) + pageblock_nr_pages - 1;
			continue;
		}
		__init_single_page(__pfn_to_page(pfn), pfn, (unsigned long)zone, node);
		__SetPageReserved(__pfn_to_page(pfn));
		pgcnt++;
	}
	if (pgcnt)
		printk(KERN_INFO "On node %d, zone %s: %lld pages in unavailable ranges", node, zone_names[zone],
		       (long long)pgcnt);
}

extern "C" void memmap_init(void)
{
	unsigned long start_pfn, end_pfn;
	unsigned long hole_pfn = 0;
	int i, j, zone_id = 0, nid = 0;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid) {
		struct pglist_data *node = NODE_DATA(nid);

		for (j = 0; j < MAX_NR_ZONES; j++) {
			struct zone *zone = node->node_zones + j;

			if (!populated_zone(zone))
				continue;
			unsigned long zstart = zone->zone_start_pfn;
			unsigned long zend = zone_end_pfn(zone);
			unsigned long s = clamp(start_pfn, zstart, zend);
			unsigned long e = clamp(end_pfn, zstart, zend);

			if (s < e) {
				memmap_init_range(e - s, nid, (unsigned long)j, s, zend, MEMINIT_EARLY, nullptr,
						  MIGRATE_MOVABLE);
				if (hole_pfn < s)
					init_unavailable_range(hole_pfn, s, j, nid);
				hole_pfn = e;
			}
			zone_id = j;
		}
	}
	end_pfn = (end_pfn + PAGES_PER_SECTION - 1) & PAGE_SECTION_MASK;
	if (hole_pfn < end_pfn)
		init_unavailable_range(hole_pfn, end_pfn, zone_id, nid);
}

extern "C" void reserve_bootmem_region(phys_addr_t start, phys_addr_t end)
{
	unsigned long start_pfn = PFN_DOWN(start);
	unsigned long end_pfn = PFN_UP(end);

	for (; start_pfn < end_pfn; start_pfn++) {
		if (pfn_valid(start_pfn)) {
			struct page *page = __pfn_to_page(start_pfn);

			INIT_LIST_HEAD(&page->lru);
			__SetPageReserved(page);
		}
	}
}

extern "C" void adjust_managed_page_count(struct page *page, long count)
{
	atomic_long_add(count, &page_zone(page)->managed_pages);
	totalram_pages_add(count);
}

extern "C" unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pages = 0;
	unsigned long pos = PAGE_ALIGN((unsigned long)start);
	unsigned long stop = (unsigned long)end & PAGE_MASK;

	for (; pos < stop; pos += PAGE_SIZE, pages++) {
		struct page *page = __virt_to_page(pos);

		if ((unsigned int)poison <= 0xff)
			memset((void *)pos, poison, PAGE_SIZE);
		ClearPageReserved(page);
		init_page_count(page);
		__free_pages(page, 0);
		adjust_managed_page_count(page, 1);
	}
	if (pages && s)
		printk(KERN_INFO "Freeing %s memory: %ldK\n", s, (long)(pages << (PAGE_SHIFT - 10)));
	return pages;
}

static struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone)
{
	end_pfn--;
	if (!pfn_valid(start_pfn) || !pfn_valid(end_pfn))
		return nullptr;
	struct page *start_page = __pfn_to_page(start_pfn);

	if (!online_section(__pfn_to_section(start_pfn)) || page_zone(start_page) != zone)
		return nullptr;
	struct page *end_page = __pfn_to_page(end_pfn);

	if (page_zone_id(start_page) != page_zone_id(end_page))
		return nullptr;
	return start_page;
}

extern "C" void set_zone_contiguous(struct zone *zone)
{
	unsigned long block_start_pfn = zone->zone_start_pfn;
	unsigned long block_end_pfn = (block_start_pfn + pageblock_nr_pages) & ~(pageblock_nr_pages - 1);

	for (; block_start_pfn < zone_end_pfn(zone);
	     block_start_pfn = block_end_pfn, block_end_pfn += pageblock_nr_pages) {
		block_end_pfn = min(block_end_pfn, zone_end_pfn(zone));
		if (!__pageblock_pfn_to_page(block_start_pfn, block_end_pfn, zone))
			return;
	}
	zone->contiguous = true;
}

extern "C" void clear_zone_contiguous(struct zone *zone)
{
	zone->contiguous = false;
}

extern "C" int early_pfn_to_nid(unsigned long pfn)
{
	unsigned long start, end;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, &nid) {
		if (start <= pfn && pfn < end)
			return nid;
	}
	return first_online_node;
}

// ---- Start-up services ----

int vm_committed_as_batch = 32;

#define OVERCOMMIT_NEVER 2

extern "C" int __mm_compute_batch(int overcommit_policy, unsigned int nr_cpus, unsigned long ram_pages)
{
	unsigned long nr = nr_cpus ? nr_cpus : 1;
	unsigned long floor = max(2 * nr, 32UL);
	unsigned long memsized_batch = ram_pages / nr;

	if (overcommit_policy == OVERCOMMIT_NEVER)
		memsized_batch = min(memsized_batch / 256, (unsigned long)__INT_MAX__);
	else
		memsized_batch = min(memsized_batch / 4, (unsigned long)__INT_MAX__);
	return (int)max(memsized_batch, floor);
}

extern "C" void mm_compute_batch(int overcommit_policy)
{
	vm_committed_as_batch = __mm_compute_batch(overcommit_policy, cpumask_weight(cpu_present_mask), totalram_pages());
}

extern "C" int page_cpupid_xchg_last(struct page *page, int cpupid)
{
	unsigned long old_flags = READ_ONCE(page->flags), flags;

	do {
		flags = old_flags;
		flags &= ~(LAST_CPUPID_MASK << LAST_CPUPID_PGOFF);
		flags |= ((unsigned long)cpupid & LAST_CPUPID_MASK) << LAST_CPUPID_PGOFF;
	} while (!__atomic_compare_exchange_n(&page->flags, &old_flags, flags, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return (int)((old_flags >> LAST_CPUPID_PGOFF) & LAST_CPUPID_MASK);
}

// Device-level initcall; the memory-hotplug notifier that recomputes the
// batch on onlining and offlining joins with memory hotplug. The
// overcommit policy starts as heuristic (0).
extern "C" int mm_compute_batch_init(void)
{
	mm_compute_batch(0);
	return 0;
}

// The mask saved while storage is suspended; 0 when nothing is saved.
// Both calls run under the system-transition lock of power management.
static gfp_t saved_gfp_mask;

extern "C" void pm_restrict_gfp_mask(void)
{
	WARN_ON(saved_gfp_mask);
	saved_gfp_mask = gfp_allowed_mask;
	gfp_allowed_mask &= ~(__GFP_IO | __GFP_FS);
}

extern "C" void pm_restore_gfp_mask(void)
{
	if (saved_gfp_mask) {
		gfp_allowed_mask = saved_gfp_mask;
		saved_gfp_mask = 0;
	}
}

extern "C" bool pm_suspended_storage(void)
{
	return (gfp_allowed_mask & (__GFP_IO | __GFP_FS)) != (__GFP_IO | __GFP_FS);
}
