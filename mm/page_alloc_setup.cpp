// Page allocator set-up: zonelists, watermarks and lowmem reserves,
// per-CPU list sizing, large system hashes, memory reports and the
// memory-management start-up sequence.
#include "internal.h"

#include <arch/pgtable_types.h>
#include <orvek/bug.h>
#include <orvek/cmdline.h>
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/math.h>
#include <orvek/memblock.h>
#include <orvek/mutex.h>
#include <orvek/panic.h>
#include <orvek/cpuhotplug.h>
#include <orvek/irqflags.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/vmalloc.h>

enum zone_type policy_zone;
seqcount_t zonelist_update_seq;
int min_free_kbytes = 1024;
int user_min_free_kbytes = -1;
int watermark_scale_factor = 10;
int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES] = {256, 256, 32, 0, 0};
int percpu_pagelist_high_fraction;
int hashdist = 1;
static DEFINE_MUTEX(pcp_batch_high_lock);
static DEFINE_SPINLOCK(wmark_lock);

// ---- Zonelists ----

static int node_load[MAX_NUMNODES];

// Distances of the platform's node table; every other node is 20 away
// until the platform provides its table.
static inline int node_distance(int a, int b)
{
	return a == b ? 10 : 20;
}

extern "C" struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
						 nodemask_t *nodes)
{
	if (unlikely(nodes == nullptr)) {
		while (zonelist_zone_idx(z) > (int)highest_zoneidx)
			z++;
	} else {
		while (zonelist_zone_idx(z) > (int)highest_zoneidx ||
		       (z->zone && !node_isset(zonelist_node_idx(z), nodes)))
			z++;
	}
	return z;
}

extern "C" struct pglist_data *first_online_pgdat(void)
{
	return NODE_DATA(first_online_node);
}

extern "C" struct pglist_data *next_online_pgdat(struct pglist_data *pgdat)
{
	int nid = next_node(pgdat->node_id, &node_states[N_ONLINE]);

	if (nid >= MAX_NUMNODES)
		return nullptr;
	return NODE_DATA(nid);
}

extern "C" struct zone *next_zone(struct zone *zone)
{
	struct pglist_data *pgdat = zone->zone_pgdat;

	if (zone < pgdat->node_zones + MAX_NR_ZONES - 1)
		return zone + 1;
	pgdat = next_online_pgdat(pgdat);
	return pgdat ? pgdat->node_zones : nullptr;
}

static int build_zonerefs_node(struct pglist_data *pgdat, struct zoneref *zonerefs)
{
	int nr_zones = 0;

	for (int zone_type = MAX_NR_ZONES - 1; zone_type >= 0; zone_type--) {
		struct zone *zone = pgdat->node_zones + zone_type;

		if (populated_zone(zone)) {
			zonerefs->zone = zone;
			zonerefs->zone_idx = zone_type;
			zonerefs++;
			nr_zones++;
			if (zone_type != ZONE_MOVABLE && zone_type > (int)policy_zone)
				policy_zone = (enum zone_type)zone_type;
		}
	}
	return nr_zones;
}

static int find_next_best_node(int node, nodemask_t *used_node_mask)
{
	int n, best_node = -1;
	int min_val = __INT_MAX__;

	if (!node_isset(node, used_node_mask)) {
		node_set(node, used_node_mask);
		return node;
	}
	for_each_node_state(n, N_MEMORY) {
		if (node_isset(n, used_node_mask))
			continue;
		int val = node_distance(node, n);

		val += (n < node);
		val += node_state(n, N_CPU) ? 1 : 0;
		val *= 1024;
		val += node_load[n];
		if (val < min_val) {
			min_val = val;
			best_node = n;
		}
	}
	if (best_node >= 0)
		node_set(best_node, used_node_mask);
	return best_node;
}

static int node_order[MAX_NUMNODES];

static void build_zonelists(struct pglist_data *pgdat)
{
	int local_node = pgdat->node_id, prev_node = local_node;
	nodemask_t used_mask = {};
	int node, nr_nodes = 0;

	memset(node_order, 0, sizeof(node_order));
	while ((node = find_next_best_node(local_node, &used_mask)) >= 0) {
		if (node_distance(local_node, node) != node_distance(local_node, prev_node))
			node_load[node] += 1;
		node_order[nr_nodes++] = node;
		prev_node = node;
	}

	struct zoneref *zonerefs = pgdat->node_zonelists[ZONELIST_FALLBACK]._zonerefs;
	for (int i = 0; i < nr_nodes; i++) {
		// A node without a record has no zones to offer.
		if (!NODE_DATA(node_order[i]))
			continue;
		zonerefs += build_zonerefs_node(NODE_DATA(node_order[i]), zonerefs);
	}
	zonerefs->zone = nullptr;
	zonerefs->zone_idx = 0;

	zonerefs = pgdat->node_zonelists[ZONELIST_NOFALLBACK]._zonerefs;
	zonerefs += build_zonerefs_node(pgdat, zonerefs);
	zonerefs->zone = nullptr;
	zonerefs->zone_idx = 0;

	printk(KERN_INFO "Fallback order for Node %d: ", local_node);
	for (int i = 0; i < nr_nodes; i++)
		printk(KERN_CONT "%d ", node_order[i]);
	printk(KERN_CONT "\n");
}

static void __build_all_zonelists(void *data)
{
	struct pglist_data *self = (struct pglist_data *)data;
	unsigned long flags;

	local_irq_save(flags);
	write_seqcount_begin(&zonelist_update_seq);
	memset(node_load, 0, sizeof(node_load));
	if (self && !node_online(self->node_id)) {
		build_zonelists(self);
	} else {
		int nid;

		// A memoryless node whose record could not be allocated was
		// skipped at boot: it has no lists to build.
		for_each_node(nid) {
			if (!NODE_DATA(nid))
				continue;
			build_zonelists(NODE_DATA(nid));
		}
	}
	write_seqcount_end(&zonelist_update_seq);
	local_irq_restore(flags);
}

extern "C" void per_cpu_pages_init(struct per_cpu_pages *pcp, struct per_cpu_zonestat *pzstats)
{
	memset(pcp, 0, sizeof(*pcp));
	memset(pzstats, 0, sizeof(*pzstats));
	spin_lock_init(&pcp->lock);
	for (int pindex = 0; pindex < NR_PCP_LISTS; pindex++)
		INIT_LIST_HEAD(&pcp->lists[pindex]);
	pcp->high = 0;
	pcp->batch = 1;
	pcp->free_factor = 0;
}

extern "C" void build_all_zonelists_init(void)
{
	unsigned int cpu;

	__build_all_zonelists(nullptr);
	for_each_possible_cpu(cpu) per_cpu_pages_init(&per_cpu(boot_pageset, cpu), &per_cpu(boot_zonestats, cpu));
}

extern "C" unsigned long nr_free_zone_pages(int offset)
{
	struct zoneref *z;
	struct zone *zone;
	unsigned long sum = 0;
	struct zonelist *zonelist = node_zonelist(first_online_node, GFP_KERNEL);

	for_each_zone_zonelist(zone, z, zonelist, (enum zone_type)offset) {
		unsigned long size = zone_managed_pages(zone);
		unsigned long high = high_wmark_pages(zone);

		if (size > high)
			sum += size - high;
	}
	return sum;
}

extern "C" unsigned long nr_free_buffer_pages(void)
{
	return nr_free_zone_pages(ZONE_NORMAL);
}

static bool system_booting = true;

extern "C" void build_all_zonelists(struct pglist_data *pgdat)
{
	if (system_booting) {
		build_all_zonelists_init();
		system_booting = false;
	} else {
		__build_all_zonelists(pgdat);
	}
	unsigned long vm_total_pages = nr_free_zone_pages(ZONE_MOVABLE);

	page_group_by_mobility_disabled = vm_total_pages < (pageblock_nr_pages * MIGRATE_TYPES);
	printk(KERN_INFO "Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", num_online_nodes(),
	       page_group_by_mobility_disabled ? "off" : "on", (long)vm_total_pages);
	printk(KERN_INFO "Policy zone: %s\n", zone_names[policy_zone]);
}

// ---- Watermarks and reserves ----

extern "C" void calculate_totalreserve_pages(void)
{
	struct pglist_data *pgdat;
	unsigned long reserve_pages = 0;

	for_each_online_pgdat(pgdat) {
		pgdat->totalreserve_pages = 0;
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = pgdat->node_zones + i;
			long max = 0;
			unsigned long managed = zone_managed_pages(zone);

			for (int j = i; j < MAX_NR_ZONES; j++)
				if (zone->lowmem_reserve[j] > max)
					max = zone->lowmem_reserve[j];
			max += (long)high_wmark_pages(zone);
			if ((unsigned long)max > managed)
				max = (long)managed;
			pgdat->totalreserve_pages += (unsigned long)max;
			reserve_pages += (unsigned long)max;
		}
	}
	totalreserve_pages = reserve_pages;
}

extern "C" void setup_per_zone_lowmem_reserve(void)
{
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat) {
		for (int i = 0; i < MAX_NR_ZONES - 1; i++) {
			struct zone *zone = &pgdat->node_zones[i];
			int ratio = sysctl_lowmem_reserve_ratio[i];
			bool clear = !ratio || !zone_managed_pages(zone);
			unsigned long managed_pages = 0;

			for (int j = i + 1; j < MAX_NR_ZONES; j++) {
				managed_pages += zone_managed_pages(&pgdat->node_zones[j]);
				zone->lowmem_reserve[j] = clear ? 0 : (long)(managed_pages / (unsigned long)ratio);
			}
		}
	}
	calculate_totalreserve_pages();
}

static void __setup_per_zone_wmarks(void)
{
	unsigned long pages_min = (unsigned long)min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	struct zone *zone;

	for_each_zone(zone) lowmem_pages += zone_managed_pages(zone);
	for_each_zone(zone) {
		unsigned long flags;

		spin_lock_irqsave(&zone->lock, flags);
		u64 tmp = lowmem_pages ? (u64)pages_min * zone_managed_pages(zone) / lowmem_pages : 0;
		unsigned long managed = zone_managed_pages(zone);

		zone->_watermark[WMARK_MIN] = tmp;
		unsigned long scaled = (managed / 10000) * (unsigned long)watermark_scale_factor +
				       ((managed % 10000) * (unsigned long)watermark_scale_factor) / 10000;
		tmp = max(tmp >> 2, (u64)scaled);
		zone->watermark_boost = 0;
		zone->_watermark[WMARK_LOW] = min_wmark_pages(zone) + tmp;
		zone->_watermark[WMARK_HIGH] = low_wmark_pages(zone) + tmp;
		zone->_watermark[WMARK_PROMO] = high_wmark_pages(zone) + tmp;
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	calculate_totalreserve_pages();
}

extern "C" void setup_per_zone_wmarks(void)
{
	struct zone *zone;

	spin_lock(&wmark_lock);
	__setup_per_zone_wmarks();
	spin_unlock(&wmark_lock);
	for_each_zone(zone) zone_pcp_update(zone, 0);
}

extern "C" void calculate_min_free_kbytes(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min_free_kbytes = (int)int_sqrt(lowmem_kbytes * 16);

	if (new_min_free_kbytes > user_min_free_kbytes)
		min_free_kbytes = clamp(new_min_free_kbytes, 128, 262144);
	else
		printk(KERN_WARNING "min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
		       new_min_free_kbytes, user_min_free_kbytes);
}

static void setup_min_unmapped_ratio_and_slab(void)
{
	struct pglist_data *pgdat;
	struct zone *zone;

	for_each_online_pgdat(pgdat) {
		pgdat->min_unmapped_pages = 0;
		pgdat->min_slab_pages = 0;
	}
	for_each_zone(zone) {
		zone->zone_pgdat->min_unmapped_pages += zone_managed_pages(zone) * 1 / 100;
		zone->zone_pgdat->min_slab_pages += zone_managed_pages(zone) * 5 / 100;
	}
}

extern "C" int init_per_zone_wmark_min(void)
{
	calculate_min_free_kbytes();
	setup_per_zone_wmarks();
	refresh_zone_stat_thresholds();
	setup_per_zone_lowmem_reserve();
	setup_min_unmapped_ratio_and_slab();
	return 0;
}
postcore_initcall(init_per_zone_wmark_min);

// ---- Per-CPU list sizing ----

extern "C" int zone_batchsize(struct zone *zone)
{
	int batch = (int)min(zone_managed_pages(zone) >> 10, 256UL);

	batch /= 4;
	if (batch < 1)
		batch = 1;
	batch = (int)(1U << (31 - __builtin_clz((unsigned int)(batch + batch / 2)))) - 1;
	return max(batch, 1);
}

// Number of CPUs of the zone's node; every CPU sits on node 0 until the
// platform's CPU-to-node map exists.
static int nr_cpus_of_node(int nid)
{
	return nid == 0 ? (int)num_online_cpus() : 0;
}

extern "C" int zone_highsize(struct zone *zone, int batch, int cpu_online, int nr_local_cpus)
{
	unsigned long total_pages;

	if (!percpu_pagelist_high_fraction)
		total_pages = low_wmark_pages(zone);
	else
		total_pages = zone_managed_pages(zone) / (unsigned long)percpu_pagelist_high_fraction;
	nr_local_cpus = max(1, nr_local_cpus + cpu_online);
	if (nr_local_cpus == 1 && cpu_online == 0 && nr_cpus_of_node(zone_to_nid(zone)) == 0)
		nr_local_cpus = (int)max(1U, num_online_cpus());
	int high = (int)(total_pages / (unsigned long)nr_local_cpus);

	return max(high, batch << 2);
}

static void __zone_set_pageset_high_and_batch(struct zone *zone, unsigned long high, unsigned long batch)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct per_cpu_pages *pcp = per_cpu_ptr(zone->per_cpu_pageset, cpu);

		WRITE_ONCE(pcp->batch, (int)batch);
		WRITE_ONCE(pcp->high, (int)high);
	}
}

extern "C" void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online)
{
	int new_batch = zone_batchsize(zone);
	int new_high = zone_highsize(zone, new_batch, cpu_online, nr_cpus_of_node(zone_to_nid(zone)));

	if (zone->pageset_high == new_high && zone->pageset_batch == new_batch)
		return;
	zone->pageset_high = new_high;
	zone->pageset_batch = new_batch;
	// The boot lists are shared by all zones; they keep high 0, batch 1.
	if (zone->per_cpu_pageset == &boot_pageset)
		return;
	__zone_set_pageset_high_and_batch(zone, (unsigned long)new_high, (unsigned long)new_batch);
}

extern "C" void setup_zone_pageset(struct zone *zone)
{
	unsigned int cpu;

	zone->per_cpu_zonestats = alloc_percpu(struct per_cpu_zonestat);
	zone->per_cpu_pageset = alloc_percpu(struct per_cpu_pages);
	for_each_possible_cpu(cpu) per_cpu_pages_init(per_cpu_ptr(zone->per_cpu_pageset, cpu),
						      per_cpu_ptr(zone->per_cpu_zonestats, cpu));
	zone->pageset_high = -1;
	zone_set_pageset_high_and_batch(zone, 0);
}

extern "C" void zone_pcp_update(struct zone *zone, int cpu_online)
{
	mutex_lock(&pcp_batch_high_lock);
	zone_set_pageset_high_and_batch(zone, cpu_online);
	mutex_unlock(&pcp_batch_high_lock);
}

extern "C" void zone_pcp_disable(struct zone *zone)
{
	mutex_lock(&pcp_batch_high_lock);
	if (zone->per_cpu_pageset != &boot_pageset)
		__zone_set_pageset_high_and_batch(zone, 0, 1);
	__drain_all_pages(zone, true);
}

extern "C" void zone_pcp_enable(struct zone *zone)
{
	if (zone->per_cpu_pageset != &boot_pageset)
		__zone_set_pageset_high_and_batch(zone, (unsigned long)zone->pageset_high,
						  (unsigned long)zone->pageset_batch);
	mutex_unlock(&pcp_batch_high_lock);
}

extern "C" void setup_per_cpu_pageset(void)
{
	struct pglist_data *pgdat;
	struct zone *zone;
	unsigned int cpu;

	for_each_populated_zone(zone) setup_zone_pageset(zone);
	for_each_possible_cpu(cpu) {
		struct per_cpu_zonestat *pzstats = &per_cpu(boot_zonestats, cpu);

		memset(pzstats->vm_numa_event, 0, sizeof(pzstats->vm_numa_event));
	}
	for_each_online_pgdat(pgdat) pgdat->per_cpu_nodestats = alloc_percpu(struct per_cpu_nodestat);
}

static int page_alloc_cpu_dead(unsigned int cpu)
{
	struct zone *zone;

	for_each_populated_zone(zone) drain_pages_zone(cpu, zone);
	vm_events_fold_cpu((int)cpu);
	cpu_vm_stats_fold((int)cpu);
	for_each_populated_zone(zone) zone_pcp_update(zone, 0);
	return 0;
}

static int page_alloc_cpu_online(unsigned int cpu)
{
	struct zone *zone;

	(void)cpu;
	for_each_populated_zone(zone) zone_pcp_update(zone, 1);
	return 0;
}

extern "C" void page_alloc_init(void)
{
	int ret = cpuhp_setup_state_nocalls(CPUHP_PAGE_ALLOC, "mm/page_alloc:pcp", page_alloc_cpu_online,
					    page_alloc_cpu_dead);
	WARN_ON(ret < 0);
	if (num_node_state(N_MEMORY) == 1)
		hashdist = 0;
}

// ---- Large system hashes ----

static int __init set_hashdist(char *str)
{
	if (!str)
		return 0;
	hashdist = (int)simple_strtoul(str, &str, 0);
	return 1;
}
__setup("hashdist=", set_hashdist);

static inline unsigned int ilog2_ul(unsigned long n)
{
	return 63u - (unsigned int)__builtin_clzl(n);
}

extern "C" unsigned long hash_table_entries(unsigned long bucketsize, unsigned long numentries, int scale,
					    int flags, unsigned int *hash_shift, unsigned long low_limit,
					    unsigned long high_limit)
{
	if (!numentries) {
		numentries = nr_kernel_pages;
		numentries = (numentries + 255) & ~255UL;
		if (!high_limit) {
			for (unsigned long long adapt = 16777216ULL; adapt < numentries; adapt <<= 2)
				scale++;
		}
		if (scale > PAGE_SHIFT)
			numentries >>= (scale - PAGE_SHIFT);
		else
			numentries <<= (PAGE_SHIFT - scale);
		if (flags & HASH_MINSHIFT) {
			if (!(flags & HASH_BOOTMEM))
				WARN_ON_ONCE(1);
			if (!(numentries >> *hash_shift))
				numentries = 1UL << *hash_shift;
		} else if (unlikely((numentries * bucketsize) < PAGE_SIZE)) {
			numentries = PAGE_SIZE / bucketsize;
		}
	}
	if (numentries & (numentries - 1))
		numentries = 1UL << (ilog2_ul(numentries) + 1);

	unsigned long long max = high_limit;
	if (max == 0) {
		max = ((unsigned long long)nr_all_pages << PAGE_SHIFT) >> 4;
		max /= bucketsize;
	}
	max = min(max, 0x80000000ULL);
	if (numentries < low_limit)
		numentries = low_limit;
	if (numentries > max)
		numentries = (unsigned long)max;
	return numentries;
}

extern "C" void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
					 int scale, int flags, unsigned int *_hash_shift, unsigned int *_hash_mask,
					 unsigned long low_limit, unsigned long high_limit)
{
	unsigned int shift_in = _hash_shift ? *_hash_shift : 0;
	unsigned long n = hash_table_entries(bucketsize, numentries, scale, flags, &shift_in, low_limit, high_limit);
	unsigned int log2qty = ilog2_ul(n);
	gfp_t gfp_flags = GFP_ATOMIC;
	void *table;
	unsigned long size;
	bool virt = false;

	if (flags & HASH_ZEROED)
		gfp_flags |= __GFP_ZERO;
	do {
		virt = false;
		size = bucketsize << log2qty;
		if (flags & HASH_BOOTMEM) {
			table = (flags & HASH_ZEROED)
					? memblock_alloc_try_nid(size, 64, 0, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE)
					: memblock_alloc_try_nid_raw(size, 64, 0, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
		} else if (get_order(size) > MAX_ORDER || hashdist) {
			table = vmalloc_huge(size, gfp_flags);
			virt = true;
		} else {
			table = alloc_pages_exact(size, gfp_flags);
		}
	} while (!table && size > PAGE_SIZE && --log2qty);

	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);
	printk(KERN_INFO "%s hash table entries: %ld (order: %d, %lu bytes, %s)\n", tablename, 1L << log2qty,
	       (int)get_order(size), size, virt ? "vmalloc" : "linear");
	if (_hash_shift)
		*_hash_shift = log2qty;
	if (_hash_mask)
		*_hash_mask = (1u << log2qty) - 1;
	return table;
}

// ---- Memory reports ----

extern "C" char _text[], _etext[], _sdata[], _edata[], __start_rodata[], __end_rodata[], __init_begin[],
	__init_end[], __bss_start[], __bss_stop[];

extern "C" void mem_init_print_info(void)
{
	unsigned long physpages = 0;
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat) physpages += pgdat->node_present_pages;

	unsigned long codesize = (unsigned long)(_etext - _text);
	unsigned long datasize = (unsigned long)(_edata - _sdata);
	unsigned long rosize = (unsigned long)(__end_rodata - __start_rodata);
	unsigned long bss_size = (unsigned long)(__bss_stop - __bss_start);
	unsigned long init_size = (unsigned long)(__init_end - __init_begin);

	printk(KERN_INFO "Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, %luK bss, "
			 "%luK reserved, %luK cma-reserved)\n",
	       global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10),
	       codesize >> 10, datasize >> 10, rosize >> 10, init_size >> 10, bss_size >> 10,
	       (physpages - totalram_pages()) << (PAGE_SHIFT - 10), 0UL);
}

extern "C" long si_mem_available(void)
{
	struct zone *zone;
	unsigned long wmark_low = 0;

	for_each_zone(zone) wmark_low += low_wmark_pages(zone);
	long available = (long)global_zone_page_state(NR_FREE_PAGES) - (long)totalreserve_pages;
	unsigned long pagecache =
		global_node_page_state(NR_ACTIVE_FILE) + global_node_page_state(NR_INACTIVE_FILE);
	pagecache -= min(pagecache / 2, wmark_low);
	available += (long)pagecache;
	unsigned long reclaimable = global_node_page_state(NR_SLAB_RECLAIMABLE_B) +
				    global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE);
	available += (long)(reclaimable - min(reclaimable / 2, wmark_low));
	return available < 0 ? 0 : available;
}

#define K(x) ((x) << (PAGE_SHIFT - 10))

extern "C" void __show_free_areas(unsigned int filter, nodemask_t *nodemask, int max_zone_idx)
{
	struct zone *zone;
	unsigned int cpu;

	(void)filter;
	(void)nodemask;
	for_each_populated_zone(zone) {
		if (zone_idx(zone) > max_zone_idx)
			continue;
		unsigned long free_pcp = 0;

		for_each_online_cpu(cpu) free_pcp += (unsigned long)per_cpu_ptr(zone->per_cpu_pageset, cpu)->count;
		printk("Node %d ", zone_to_nid(zone));
		printk(KERN_CONT "%s free:%lukB boost:%lukB min:%lukB low:%lukB high:%lukB reserved_highatomic:%luKB "
				 "present:%lukB managed:%lukB free_pcp:%lukB\n",
		       zone->name, K(zone_page_state(zone, NR_FREE_PAGES)), K(zone->watermark_boost),
		       K(min_wmark_pages(zone)), K(low_wmark_pages(zone)), K(high_wmark_pages(zone)),
		       K(zone->nr_reserved_highatomic), K(zone->present_pages), K(zone_managed_pages(zone)),
		       K(free_pcp));
		printk("lowmem_reserve[]:");
		for (int i = 0; i < MAX_NR_ZONES; i++)
			printk(KERN_CONT " %ld", zone->lowmem_reserve[i]);
		printk(KERN_CONT "\n");
	}
	for_each_populated_zone(zone) {
		if (zone_idx(zone) > max_zone_idx)
			continue;
		unsigned long nr[NR_FREE_ORDERS], flags, total = 0;
		unsigned char types[NR_FREE_ORDERS];

		spin_lock_irqsave(&zone->lock, flags);
		for (int order = 0; order < NR_FREE_ORDERS; order++) {
			struct free_area *area = &zone->free_area[order];

			nr[order] = area->nr_free;
			total += nr[order] << order;
			types[order] = 0;
			for (int type = 0; type < MIGRATE_TYPES; type++)
				if (!list_empty(&area->free_list[type]))
					types[order] |= (unsigned char)(1 << type);
		}
		spin_unlock_irqrestore(&zone->lock, flags);
		printk("Node %d ", zone_to_nid(zone));
		printk(KERN_CONT "%s: ", zone->name);
		for (int order = 0; order < NR_FREE_ORDERS; order++) {
			printk(KERN_CONT "%lu*%lukB ", nr[order], K(1UL << order));
			if (nr[order]) {
				char tmp[MIGRATE_TYPES + 1], *p = tmp;

				for (int j = 0; j < MIGRATE_TYPES; j++)
					if (types[order] & (1 << j))
						*p++ = "UMEHCI"[j];
				*p = '\0';
				printk(KERN_CONT "(%s) ", tmp);
			}
		}
		printk(KERN_CONT "= %lukB\n", K(total));
	}
}

// ---- Start-up ----

extern "C" void page_alloc_init_late(void)
{
	struct zone *zone;

	memblock_discard();
	for_each_populated_zone(zone) set_zone_contiguous(zone);
}
