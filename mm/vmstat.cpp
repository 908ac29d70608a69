// VM statistics: per-CPU counter differences folded into atomic zone, node
// and global totals, thresholds and drift marks, and the fragmentation
// measures of the free lists.
//
// Fast-path updates touch only the local CPU's bytes; totals change only
// by atomic adds, so no update is ever lost. The __ variants need the
// caller to keep interrupts that update the same counter off this CPU;
// the plain variants retry a per-CPU compare-and-exchange and are safe
// anywhere.
#include "internal.h"

#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/kernel.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <stdarg.h>

atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
atomic_long_t vm_numa_event[NR_VM_NUMA_EVENT_ITEMS];
int sysctl_stat_interval = 1000;
// Gates NUMA event counting in the allocator; set by vm.numa_stat.
bool vm_numa_stat_key = true;
DEFINE_PER_CPU(struct vm_event_state, vm_event_states);

const char *const vmstat_text[NR_VMSTAT_ITEMS] = {
	"nr_free_pages",
	"nr_zone_inactive_anon",
	"nr_zone_active_anon",
	"nr_zone_inactive_file",
	"nr_zone_active_file",
	"nr_zone_unevictable",
	"nr_zone_write_pending",
	"nr_mlock",
	"nr_bounce",
	"nr_zspages",
	"nr_free_cma",
	"numa_hit",
	"numa_miss",
	"numa_foreign",
	"numa_interleave",
	"numa_local",
	"numa_other",
	"nr_inactive_anon",
	"nr_active_anon",
	"nr_inactive_file",
	"nr_active_file",
	"nr_unevictable",
	"nr_slab_reclaimable",
	"nr_slab_unreclaimable",
	"nr_isolated_anon",
	"nr_isolated_file",
	"workingset_nodes",
	"workingset_refault_anon",
	"workingset_refault_file",
	"workingset_activate_anon",
	"workingset_activate_file",
	"workingset_restore_anon",
	"workingset_restore_file",
	"workingset_nodereclaim",
	"nr_anon_pages",
	"nr_mapped",
	"nr_file_pages",
	"nr_dirty",
	"nr_writeback",
	"nr_writeback_temp",
	"nr_shmem",
	"nr_shmem_hugepages",
	"nr_shmem_pmdmapped",
	"nr_file_hugepages",
	"nr_file_pmdmapped",
	"nr_anon_transparent_hugepages",
	"nr_vmscan_write",
	"nr_vmscan_immediate_reclaim",
	"nr_dirtied",
	"nr_written",
	"nr_throttled_written",
	"nr_kernel_misc_reclaimable",
	"nr_foll_pin_acquired",
	"nr_foll_pin_released",
	"nr_kernel_stack",
	"nr_page_table_pages",
	"nr_sec_page_table_pages",
	"nr_swapcached",
	"pgpromote_success",
	"pgpromote_candidate",
	"nr_dirty_threshold",
	"nr_dirty_background_threshold",
	"pgpgin",
	"pgpgout",
	"pswpin",
	"pswpout",
	"pgalloc_dma",
	"pgalloc_dma32",
	"pgalloc_normal",
	"pgalloc_movable",
	"pgalloc_device",
	"allocstall_dma",
	"allocstall_dma32",
	"allocstall_normal",
	"allocstall_movable",
	"allocstall_device",
	"pgskip_dma",
	"pgskip_dma32",
	"pgskip_normal",
	"pgskip_movable",
	"pgskip_device",
	"pgfree",
	"pgactivate",
	"pgdeactivate",
	"pglazyfree",
	"pgfault",
	"pgmajfault",
	"pglazyfreed",
	"pgrefill",
	"pgreuse",
	"pgsteal_kswapd",
	"pgsteal_direct",
	"pgdemote_kswapd",
	"pgdemote_direct",
	"pgscan_kswapd",
	"pgscan_direct",
	"pgscan_direct_throttle",
	"pgscan_anon",
	"pgscan_file",
	"pgsteal_anon",
	"pgsteal_file",
	"zone_reclaim_failed",
	"pginodesteal",
	"slabs_scanned",
	"kswapd_inodesteal",
	"kswapd_low_wmark_hit_quickly",
	"kswapd_high_wmark_hit_quickly",
	"pageoutrun",
	"pgrotated",
	"drop_pagecache",
	"drop_slab",
	"oom_kill",
	"numa_pte_updates",
	"numa_huge_pte_updates",
	"numa_hint_faults",
	"numa_hint_faults_local",
	"numa_pages_migrated",
	"pgmigrate_success",
	"pgmigrate_fail",
	"thp_migration_success",
	"thp_migration_fail",
	"thp_migration_split",
	"compact_migrate_scanned",
	"compact_free_scanned",
	"compact_isolated",
	"compact_stall",
	"compact_fail",
	"compact_success",
	"compact_daemon_wake",
	"compact_daemon_migrate_scanned",
	"compact_daemon_free_scanned",
	"htlb_buddy_alloc_success",
	"htlb_buddy_alloc_fail",
	"cma_alloc_success",
	"cma_alloc_fail",
	"unevictable_pgs_culled",
	"unevictable_pgs_scanned",
	"unevictable_pgs_rescued",
	"unevictable_pgs_mlocked",
	"unevictable_pgs_munlocked",
	"unevictable_pgs_cleared",
	"unevictable_pgs_stranded",
	"thp_fault_alloc",
	"thp_fault_fallback",
	"thp_fault_fallback_charge",
	"thp_collapse_alloc",
	"thp_collapse_alloc_failed",
	"thp_file_alloc",
	"thp_file_fallback",
	"thp_file_fallback_charge",
	"thp_file_mapped",
	"thp_split_page",
	"thp_split_page_failed",
	"thp_deferred_split_page",
	"thp_split_pmd",
	"thp_scan_exceed_none_pte",
	"thp_scan_exceed_swap_pte",
	"thp_scan_exceed_share_pte",
	"thp_split_pud",
	"thp_zero_page_alloc",
	"thp_zero_page_alloc_failed",
	"thp_swpout",
	"thp_swpout_fallback",
	"balloon_inflate",
	"balloon_deflate",
	"balloon_migrate",
	"swap_ra",
	"swap_ra_hit",
	"ksm_swpin_copy",
	"cow_ksm",
	"zswpin",
	"zswpout",
	"direct_map_level2_splits",
	"direct_map_level3_splits",
};

static inline void zone_page_state_add(long x, struct zone *zone, enum zone_stat_item item)
{
	atomic_long_add(x, &zone->vm_stat[item]);
	atomic_long_add(x, &vm_zone_stat[item]);
}

static inline void node_page_state_add(long x, struct pglist_data *pgdat, enum node_stat_item item)
{
	atomic_long_add(x, &pgdat->vm_stat[item]);
	atomic_long_add(x, &vm_node_stat[item]);
}

// Slab items are passed in bytes and kept in pages.
static inline bool vmstat_item_in_bytes(int idx)
{
	return idx == NR_SLAB_RECLAIMABLE_B || idx == NR_SLAB_UNRECLAIMABLE_B;
}

// The per-CPU difference byte of one item, shared by zone and node
// counters: fold into the totals through `add` once the difference
// passes the threshold. inc/dec overstep by half the threshold so that a
// steady stream in one direction folds less often.
template <auto add, typename O, typename I>
static inline void stat_diff_mod(s8 *p, s8 threshold, O *obj, I item, long delta)
{
	long x = delta + *p;
	long t = threshold;

	if (unlikely(x > t || x < -t)) {
		add(x, obj, item);
		x = 0;
	}
	*p = (s8)x;
}

template <auto add, typename O, typename I>
static inline void stat_diff_inc(s8 *p, s8 t, O *obj, I item)
{
	s8 v = (s8)(*p + 1);

	if (unlikely(v > t)) {
		s8 overstep = (s8)(t >> 1);

		add(v + overstep, obj, item);
		v = (s8)-overstep;
	}
	*p = v;
}

template <auto add, typename O, typename I>
static inline void stat_diff_dec(s8 *p, s8 t, O *obj, I item)
{
	s8 v = (s8)(*p - 1);

	if (unlikely(v < -t)) {
		s8 overstep = (s8)(t >> 1);

		add(v - overstep, obj, item);
		v = overstep;
	}
	*p = v;
}

extern "C" void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	struct per_cpu_zonestat *pcp = raw_cpu_ptr(zone->per_cpu_zonestats);
	s8 *p = pcp->vm_stat_diff + item;
	stat_diff_mod<zone_page_state_add>(p, pcp->stat_threshold, zone, item, delta);
}

extern "C" void __inc_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct per_cpu_zonestat *pcp = raw_cpu_ptr(zone->per_cpu_zonestats);
	s8 *p = pcp->vm_stat_diff + item;
	stat_diff_inc<zone_page_state_add>(p, pcp->stat_threshold, zone, item);
}

extern "C" void __dec_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct per_cpu_zonestat *pcp = raw_cpu_ptr(zone->per_cpu_zonestats);
	s8 *p = pcp->vm_stat_diff + item;
	stat_diff_dec<zone_page_state_add>(p, pcp->stat_threshold, zone, item);
}

extern "C" void __inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
	__inc_zone_state(page_zone(page), item);
}

extern "C" void __dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
	__dec_zone_state(page_zone(page), item);
}

extern "C" void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	struct per_cpu_nodestat *pcp = raw_cpu_ptr(pgdat->per_cpu_nodestats);
	s8 *p = pcp->vm_node_stat_diff + item;

	if (vmstat_item_in_bytes(item))
		delta >>= PAGE_SHIFT;
	stat_diff_mod<node_page_state_add>(p, pcp->stat_threshold, pgdat, item, delta);
}

extern "C" void __inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	struct per_cpu_nodestat *pcp = raw_cpu_ptr(pgdat->per_cpu_nodestats);
	s8 *p = pcp->vm_node_stat_diff + item;
	stat_diff_inc<node_page_state_add>(p, pcp->stat_threshold, pgdat, item);
}

extern "C" void __dec_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	struct per_cpu_nodestat *pcp = raw_cpu_ptr(pgdat->per_cpu_nodestats);
	s8 *p = pcp->vm_node_stat_diff + item;
	stat_diff_dec<node_page_state_add>(p, pcp->stat_threshold, pgdat, item);
}

extern "C" void __inc_node_page_state(struct page *page, enum node_stat_item item)
{
	__inc_node_state(page_pgdat(page), item);
}

extern "C" void __dec_node_page_state(struct page *page, enum node_stat_item item)
{
	__dec_node_state(page_pgdat(page), item);
}

// Interrupt-safe update: a per-CPU compare-and-exchange of the difference
// byte, with overstep mode m (0 mod, +1 inc, -1 dec); the fold to the
// totals happens after the exchange succeeded.
static inline long cmpxchg_diff(s8 *p, const s8 *threshold, long delta, int overstep_mode)
{
	long z;
	s8 o, n;

	do {
		z = 0;
		long t = *threshold;
		o = __atomic_load_n(p, __ATOMIC_RELAXED);
		long nl = delta + o;

		if (nl > t || nl < -t) {
			long os = overstep_mode * (t >> 1);

			z = nl + os;
			nl = -os;
		}
		n = (s8)nl;
	} while (!__atomic_compare_exchange_n(p, &o, n, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return z;
}

static void mod_zone_state(struct zone *zone, enum zone_stat_item item, long delta, int overstep_mode)
{
	preempt_disable();
	struct per_cpu_zonestat *pcp = raw_cpu_ptr(zone->per_cpu_zonestats);
	long z = cmpxchg_diff(&pcp->vm_stat_diff[item], &pcp->stat_threshold, delta, overstep_mode);

	preempt_enable();
	if (z)
		zone_page_state_add(z, zone, item);
}

extern "C" void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	mod_zone_state(zone, item, delta, 0);
}

extern "C" void inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
	mod_zone_state(page_zone(page), item, 1, 1);
}

extern "C" void dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
	mod_zone_state(page_zone(page), item, -1, -1);
}

static void mod_node_state(struct pglist_data *pgdat, enum node_stat_item item, long delta, int overstep_mode)
{
	if (vmstat_item_in_bytes(item))
		delta >>= PAGE_SHIFT;
	preempt_disable();
	struct per_cpu_nodestat *pcp = raw_cpu_ptr(pgdat->per_cpu_nodestats);
	long z = cmpxchg_diff(&pcp->vm_node_stat_diff[item], &pcp->stat_threshold, delta, overstep_mode);

	preempt_enable();
	if (z)
		node_page_state_add(z, pgdat, item);
}

extern "C" void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	mod_node_state(pgdat, item, delta, 0);
}

extern "C" void inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	mod_node_state(pgdat, item, 1, 1);
}

extern "C" void inc_node_page_state(struct page *page, enum node_stat_item item)
{
	mod_node_state(page_pgdat(page), item, 1, 1);
}

extern "C" void dec_node_page_state(struct page *page, enum node_stat_item item)
{
	mod_node_state(page_pgdat(page), item, -1, -1);
}

// ---- Readers ----

extern "C" unsigned long node_page_state_pages(struct pglist_data *pgdat, enum node_stat_item item)
{
	long x = atomic_long_read(&pgdat->vm_stat[item]);

	return x < 0 ? 0 : (unsigned long)x;
}

extern "C" unsigned long node_page_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	return node_page_state_pages(pgdat, item);
}

extern "C" unsigned long sum_zone_node_page_state(int node, enum zone_stat_item item)
{
	struct zone *zones = NODE_DATA(node)->node_zones;
	unsigned long count = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++)
		count += zone_page_state(zones + i, item);
	return count;
}

extern "C" unsigned long sum_zone_numa_event_state(int node, enum numa_stat_item item)
{
	struct zone *zones = NODE_DATA(node)->node_zones;
	unsigned long count = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++)
		count += (unsigned long)atomic_long_read(&zones[i].vm_numa_event[item]);
	return count;
}

extern "C" unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);
	unsigned int cpu;

	for_each_online_cpu(cpu) x += per_cpu_ptr(zone->per_cpu_zonestats, cpu)->vm_stat_diff[item];
	return x < 0 ? 0 : (unsigned long)x;
}

extern "C" void all_vm_events(unsigned long *ret)
{
	unsigned int cpu;

	memset(ret, 0, NR_VM_EVENT_ITEMS * sizeof(unsigned long));
	for_each_online_cpu(cpu) {
		struct vm_event_state *this_ = &per_cpu(vm_event_states, cpu);

		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += this_->event[i];
	}
}

extern "C" void fold_vm_zone_numa_events(struct zone *zone)
{
	unsigned long zone_numa_events[NR_VM_NUMA_EVENT_ITEMS] = {};
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		struct per_cpu_zonestat *pzstats = per_cpu_ptr(zone->per_cpu_zonestats, cpu);

		for (int item = 0; item < NR_VM_NUMA_EVENT_ITEMS; item++)
			zone_numa_events[item] += __atomic_exchange_n(&pzstats->vm_numa_event[item], 0UL, __ATOMIC_SEQ_CST);
	}
	for (int item = 0; item < NR_VM_NUMA_EVENT_ITEMS; item++) {
		atomic_long_add((long)zone_numa_events[item], &zone->vm_numa_event[item]);
		atomic_long_add((long)zone_numa_events[item], &vm_numa_event[item]);
	}
}

extern "C" void fold_vm_numa_events(void)
{
	struct zone *zone;

	for_each_populated_zone(zone) fold_vm_zone_numa_events(zone);
}

// ---- Thresholds ----

extern "C" int calculate_pressure_threshold(struct zone *zone)
{
	unsigned long watermark_distance = low_wmark_pages(zone) - min_wmark_pages(zone);
	int threshold = (int)(watermark_distance / num_online_cpus());

	threshold = max(1, threshold);
	return min(125, threshold);
}

extern "C" int calculate_normal_threshold(struct zone *zone)
{
	unsigned long mem = zone_managed_pages(zone) >> (27 - PAGE_SHIFT);
	int threshold = 2 * fls((int)num_online_cpus()) * (1 + fls((unsigned int)mem));

	return min(125, threshold);
}

extern "C" void refresh_zone_stat_thresholds(void)
{
	struct pglist_data *pgdat;
	struct zone *zone;
	unsigned int cpu;

	for_each_online_pgdat(pgdat) {
		for_each_online_cpu(cpu) per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->stat_threshold = 0;
	}
	for_each_populated_zone(zone) {
		struct pglist_data *zp = zone->zone_pgdat;
		int threshold = calculate_normal_threshold(zone);

		// The boot records are shared by every zone (and node) until
		// each gets its own: they keep threshold 0, so every update
		// reaches the right zone's total at once.
		if (zone->per_cpu_zonestats == &boot_zonestats)
			continue;

		for_each_online_cpu(cpu) {
			per_cpu_ptr(zone->per_cpu_zonestats, cpu)->stat_threshold = (s8)threshold;
			if (zp->per_cpu_nodestats == &boot_nodestats)
				continue;
			s8 *nt = &per_cpu_ptr(zp->per_cpu_nodestats, cpu)->stat_threshold;
			*nt = (s8)max((int)*nt, threshold);
		}
		unsigned long max_drift = num_online_cpus() * (unsigned long)threshold;

		if (max_drift > low_wmark_pages(zone) - min_wmark_pages(zone))
			zone->percpu_drift_mark = high_wmark_pages(zone) + max_drift;
	}
}

extern "C" void set_pgdat_percpu_threshold(struct pglist_data *pgdat, int (*calculate)(struct zone *))
{
	for (int i = 0; i < pgdat->nr_zones; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		unsigned int cpu;

		if (!zone->percpu_drift_mark || zone->per_cpu_zonestats == &boot_zonestats)
			continue;
		int threshold = calculate(zone);
		for_each_online_cpu(cpu) per_cpu_ptr(zone->per_cpu_zonestats, cpu)->stat_threshold = (s8)threshold;
	}
}

// ---- Folding ----

static int fold_diff(int *zone_diff, int *node_diff)
{
	int changes = 0;

	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (zone_diff[i]) {
			atomic_long_add(zone_diff[i], &vm_zone_stat[i]);
			changes++;
		}
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (node_diff[i]) {
			atomic_long_add(node_diff[i], &vm_node_stat[i]);
			changes++;
		}
	return changes;
}

extern "C" int refresh_cpu_vm_stats(bool do_pagesets)
{
	struct pglist_data *pgdat;
	struct zone *zone;
	int global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	int global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	int changes = 0;

	for_each_populated_zone(zone) {
		struct per_cpu_zonestat *pzstats = this_cpu_ptr(zone->per_cpu_zonestats);
		struct per_cpu_pages *pcp = this_cpu_ptr(zone->per_cpu_pageset);

		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			int v = __atomic_exchange_n(&pzstats->vm_stat_diff[i], (s8)0, __ATOMIC_SEQ_CST);

			if (v) {
				atomic_long_add(v, &zone->vm_stat[i]);
				global_zone_diff[i] += v;
				WRITE_ONCE(pcp->expire, 3);
			}
		}
		if (do_pagesets) {
			if (!READ_ONCE(pcp->expire) || !READ_ONCE(pcp->count))
				continue;
			// Local lists are never drained here.
			if (zone_to_nid(zone) == local_node_id()) {
				WRITE_ONCE(pcp->expire, 0);
				continue;
			}
			if (--pcp->expire == 0 && READ_ONCE(pcp->count)) {
				drain_zone_pages(zone, pcp);
				changes++;
			}
		}
	}
	for_each_online_pgdat(pgdat) {
		struct per_cpu_nodestat *p = this_cpu_ptr(pgdat->per_cpu_nodestats);

		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
			int v = __atomic_exchange_n(&p->vm_node_stat_diff[i], (s8)0, __ATOMIC_SEQ_CST);

			if (v) {
				atomic_long_add(v, &pgdat->vm_stat[i]);
				global_node_diff[i] += v;
			}
		}
	}
	changes += fold_diff(global_zone_diff, global_node_diff);
	return changes;
}

extern "C" void cpu_vm_stats_fold(int cpu)
{
	struct pglist_data *pgdat;
	struct zone *zone;
	int global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	int global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};

	for_each_populated_zone(zone) {
		struct per_cpu_zonestat *pzstats = per_cpu_ptr(zone->per_cpu_zonestats, cpu);

		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			if (pzstats->vm_stat_diff[i]) {
				int v = pzstats->vm_stat_diff[i];

				pzstats->vm_stat_diff[i] = 0;
				atomic_long_add(v, &zone->vm_stat[i]);
				global_zone_diff[i] += v;
			}
		}
		for (int i = 0; i < NR_VM_NUMA_EVENT_ITEMS; i++) {
			if (pzstats->vm_numa_event[i]) {
				unsigned long v = pzstats->vm_numa_event[i];

				pzstats->vm_numa_event[i] = 0;
				atomic_long_add((long)v, &zone->vm_numa_event[i]);
				atomic_long_add((long)v, &vm_numa_event[i]);
			}
		}
	}
	for_each_online_pgdat(pgdat) {
		struct per_cpu_nodestat *p = per_cpu_ptr(pgdat->per_cpu_nodestats, cpu);

		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
			if (p->vm_node_stat_diff[i]) {
				int v = p->vm_node_stat_diff[i];

				p->vm_node_stat_diff[i] = 0;
				atomic_long_add(v, &pgdat->vm_stat[i]);
				global_node_diff[i] += v;
			}
		}
	}
	fold_diff(global_zone_diff, global_node_diff);
}

extern "C" void vm_events_fold_cpu(int cpu)
{
	struct vm_event_state *fold_state = &per_cpu(vm_event_states, cpu);

	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
		count_vm_events((enum vm_event_item)i, (long)fold_state->event[i]);
		fold_state->event[i] = 0;
	}
}

extern "C" void drain_zonestat(struct zone *zone, struct per_cpu_zonestat *pzstats)
{
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		if (pzstats->vm_stat_diff[i]) {
			int v = pzstats->vm_stat_diff[i];

			pzstats->vm_stat_diff[i] = 0;
			zone_page_state_add(v, zone, (enum zone_stat_item)i);
		}
	}
	for (int i = 0; i < NR_VM_NUMA_EVENT_ITEMS; i++) {
		if (pzstats->vm_numa_event[i]) {
			unsigned long v = pzstats->vm_numa_event[i];

			pzstats->vm_numa_event[i] = 0;
			atomic_long_add((long)v, &zone->vm_numa_event[i]);
			atomic_long_add((long)v, &vm_numa_event[i]);
		}
	}
}

// ---- Fragmentation measures ----

struct contig_page_info {
	unsigned long free_pages;
	unsigned long free_blocks_total;
	unsigned long free_blocks_suitable;
};

static void fill_contig_page_info(struct zone *zone, unsigned int suitable_order, struct contig_page_info *info)
{
	info->free_pages = 0;
	info->free_blocks_total = 0;
	info->free_blocks_suitable = 0;
	for (unsigned int order = 0; order < NR_FREE_ORDERS; order++) {
		unsigned long blocks = READ_ONCE(zone->free_area[order].nr_free);

		info->free_blocks_total += blocks;
		info->free_pages += blocks << order;
		if (order >= suitable_order)
			info->free_blocks_suitable += blocks << (order - suitable_order);
	}
}

static int __fragmentation_index(unsigned int order, const struct contig_page_info *info)
{
	unsigned long requested = 1UL << order;

	if (WARN_ON_ONCE(order > MAX_ORDER))
		return 0;
	if (!info->free_blocks_total)
		return 0;
	if (info->free_blocks_suitable)
		return -1000;
	return 1000 - (int)((1000 + (info->free_pages * 1000 / requested)) / info->free_blocks_total);
}

extern "C" int fragmentation_index(struct zone *zone, unsigned int order)
{
	struct contig_page_info info;

	fill_contig_page_info(zone, order, &info);
	return __fragmentation_index(order, &info);
}

extern "C" unsigned int extfrag_for_order(struct zone *zone, unsigned int order)
{
	struct contig_page_info info;

	fill_contig_page_info(zone, order, &info);
	if (info.free_pages == 0)
		return 0;
	return (unsigned int)((info.free_pages - (info.free_blocks_suitable << order)) * 100 / info.free_pages);
}

static int unusable_free_index(unsigned int order, const struct contig_page_info *info)
{
	if (info->free_pages == 0)
		return 1000;
	return (int)((info->free_pages - (info->free_blocks_suitable << order)) * 1000 / info->free_pages);
}

// ---- Text generators of the statistics files ----

struct text_buf {
	char *buf;
	size_t size;
	size_t len;
};

__printf(2, 3) static void tb_printf(struct text_buf *tb, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	size_t room = tb->len < tb->size ? tb->size - tb->len : 0;
	int n = vsnprintf(tb->buf + tb->len, room, fmt, args);
	va_end(args);
	if (n > 0)
		tb->len = min(tb->len + (size_t)n, tb->size ? tb->size - 1 : 0);
}

typedef void zone_printer(struct text_buf *tb, struct pglist_data *pgdat, struct zone *zone);

static void walk_populated_zones(struct text_buf *tb, bool need_memory, zone_printer *print)
{
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat) {
		if (need_memory && !node_state(pgdat->node_id, N_MEMORY))
			continue;
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = &pgdat->node_zones[i];
			unsigned long flags;

			if (!populated_zone(zone))
				continue;
			spin_lock_irqsave(&zone->lock, flags);
			print(tb, pgdat, zone);
			spin_unlock_irqrestore(&zone->lock, flags);
		}
	}
}

static void frag_show_print(struct text_buf *tb, struct pglist_data *pgdat, struct zone *zone)
{
	tb_printf(tb, "Node %d, zone %8s ", pgdat->node_id, zone->name);
	for (int order = 0; order < NR_FREE_ORDERS; order++)
		tb_printf(tb, "%6lu ", zone->free_area[order].nr_free);
	tb_printf(tb, "\n");
}

static void unusable_show_print(struct text_buf *tb, struct pglist_data *pgdat, struct zone *zone)
{
	struct contig_page_info info;

	tb_printf(tb, "Node %d, zone %8s ", pgdat->node_id, zone->name);
	for (unsigned int order = 0; order < NR_FREE_ORDERS; order++) {
		fill_contig_page_info(zone, order, &info);
		int index = unusable_free_index(order, &info);
		tb_printf(tb, "%d.%03d ", index / 1000, index % 1000);
	}
	tb_printf(tb, "\n");
}

static void extfrag_show_print(struct text_buf *tb, struct pglist_data *pgdat, struct zone *zone)
{
	struct contig_page_info info;

	tb_printf(tb, "Node %d, zone %8s ", pgdat->node_id, zone->name);
	for (unsigned int order = 0; order < NR_FREE_ORDERS; order++) {
		fill_contig_page_info(zone, order, &info);
		int index = __fragmentation_index(order, &info);
		tb_printf(tb, "%2d.%03d ", index / 1000, (index < 0 ? -index : index) % 1000);
	}
	tb_printf(tb, "\n");
}

static bool is_huge_item(int item)
{
	return item == NR_SHMEM_THPS || item == NR_SHMEM_PMDMAPPED || item == NR_FILE_THPS ||
	       item == NR_FILE_PMDMAPPED || item == NR_ANON_THPS;
}

// Per zone, all five zones of every online node, as /proc/zoneinfo
// shows them.
static void zoneinfo_show_print(struct text_buf *tb, struct pglist_data *pgdat, struct zone *zone)
{
	tb_printf(tb, "Node %d, zone %8s", pgdat->node_id, zone->name);
	bool first_populated = false;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		if (populated_zone(&pgdat->node_zones[i])) {
			first_populated = &pgdat->node_zones[i] == zone;
			break;
		}
	}
	if (first_populated) {
		tb_printf(tb, "\n  per-node stats");
		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
			unsigned long pages = node_page_state_pages(pgdat, (enum node_stat_item)i);

			if (is_huge_item(i))
				pages /= pageblock_nr_pages;
			tb_printf(tb, "\n      %-12s %lu", vmstat_text[(int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_NUMA_EVENT_ITEMS + i],
				  pages);
		}
	}
	tb_printf(tb,
		  "\n  pages free     %lu\n        boost    %lu\n        min      %lu\n        low      %lu\n"
		  "        high     %lu\n        spanned  %lu\n        present  %lu\n        managed  %lu\n"
		  "        cma      %lu",
		  zone_page_state(zone, NR_FREE_PAGES), zone->watermark_boost, min_wmark_pages(zone),
		  low_wmark_pages(zone), high_wmark_pages(zone), zone->spanned_pages, zone->present_pages,
		  zone_managed_pages(zone), zone->cma_pages);
	tb_printf(tb, "\n        protection: (%ld", zone->lowmem_reserve[0]);
	for (int i = 1; i < MAX_NR_ZONES; i++)
		tb_printf(tb, ", %ld", zone->lowmem_reserve[i]);
	tb_printf(tb, ")");
	if (!populated_zone(zone)) {
		tb_printf(tb, "\n");
		return;
	}
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		tb_printf(tb, "\n      %-12s %lu", vmstat_text[i], zone_page_state(zone, (enum zone_stat_item)i));
	fold_vm_zone_numa_events(zone);
	for (int i = 0; i < NR_VM_NUMA_EVENT_ITEMS; i++)
		tb_printf(tb, "\n      %-12s %lu", vmstat_text[NR_VM_ZONE_STAT_ITEMS + i],
			  (unsigned long)atomic_long_read(&zone->vm_numa_event[i]));
	tb_printf(tb, "\n  pagesets");
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		struct per_cpu_pages *pcp = per_cpu_ptr(zone->per_cpu_pageset, cpu);

		tb_printf(tb, "\n    cpu: %i\n              count: %i\n              high:  %i\n              batch: %i",
			  (int)cpu, pcp->count, pcp->high, pcp->batch);
		tb_printf(tb, "\n  vm stats threshold: %d", per_cpu_ptr(zone->per_cpu_zonestats, cpu)->stat_threshold);
	}
	tb_printf(tb, "\n  node_unreclaimable:  %u\n  start_pfn:           %lu\n", pgdat->kswapd_failures >= 16 ? 1u : 0u,
		  zone->zone_start_pfn);
}

extern "C" size_t vmstat_show_zoneinfo(char *buf, size_t size)
{
	struct text_buf tb = {buf, size, 0};
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat) {
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = &pgdat->node_zones[i];
			unsigned long flags;

			spin_lock_irqsave(&zone->lock, flags);
			zoneinfo_show_print(&tb, pgdat, zone);
			spin_unlock_irqrestore(&zone->lock, flags);
		}
	}
	return tb.len;
}

// /proc/vmstat: one line per item, then the retired nr_unstable.
extern "C" size_t vmstat_show_vmstat(char *buf, size_t size)
{
	struct text_buf tb = {buf, size, 0};
	unsigned long events[NR_VM_EVENT_ITEMS];
	int i;

	fold_vm_numa_events();
	for (i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		tb_printf(&tb, "%s %lu\n", vmstat_text[i], global_zone_page_state((enum zone_stat_item)i));
	for (int j = 0; j < NR_VM_NUMA_EVENT_ITEMS; j++, i++)
		tb_printf(&tb, "%s %lu\n", vmstat_text[i], (unsigned long)atomic_long_read(&vm_numa_event[j]));
	for (int j = 0; j < NR_VM_NODE_STAT_ITEMS; j++, i++) {
		unsigned long v = global_node_page_state((enum node_stat_item)j);

		if (is_huge_item(j))
			v /= pageblock_nr_pages;
		tb_printf(&tb, "%s %lu\n", vmstat_text[i], v);
	}
	// The writeback thresholds join with the writeback code.
	tb_printf(&tb, "%s %lu\n", vmstat_text[i++], 0UL);
	tb_printf(&tb, "%s %lu\n", vmstat_text[i++], 0UL);
	all_vm_events(events);
	events[PGPGIN] /= 2;
	events[PGPGOUT] /= 2;
	for (int j = 0; j < NR_VM_EVENT_ITEMS; j++, i++)
		tb_printf(&tb, "%s %lu\n", vmstat_text[i], events[j]);
	tb_printf(&tb, "nr_unstable 0\n");
	return tb.len;
}

// /proc/pagetypeinfo: free blocks per migrate type and order (each count
// capped at 100000), then pageblocks per migrate type.
static void pagetypeinfo_free_print(struct text_buf *tb, struct pglist_data *pgdat, struct zone *zone)
{
	for (int mt = 0; mt < MIGRATE_TYPES; mt++) {
		tb_printf(tb, "Node %4d, zone %8s, type %12s ", pgdat->node_id, zone->name, migratetype_names[mt]);
		for (int order = 0; order < NR_FREE_ORDERS; order++) {
			unsigned long freecount = 0;
			bool overflow = false;
			struct list_head *curr;

			list_for_each(curr, &zone->free_area[order].free_list[mt]) {
				if (++freecount >= 100000) {
					overflow = true;
					break;
				}
			}
			tb_printf(tb, "%s%6lu ", overflow ? ">" : "", freecount);
			// The zone lock is dropped between orders once a
			// scheduler can run something else meanwhile.
		}
		tb_printf(tb, "\n");
	}
}

static void pagetypeinfo_blocks_print(struct text_buf *tb, struct pglist_data *pgdat, struct zone *zone)
{
	unsigned long count[MIGRATE_TYPES] = {};

	for (unsigned long pfn = zone->zone_start_pfn & ~(pageblock_nr_pages - 1); pfn < zone_end_pfn(zone);
	     pfn += pageblock_nr_pages) {
		if (!pfn_valid(pfn) || !online_section(__pfn_to_section(pfn)))
			continue;
		struct page *page = __pfn_to_page(pfn);

		if (page_zone(page) != zone)
			continue;
		int mt = get_pageblock_migratetype(page);
		if (mt < MIGRATE_TYPES)
			count[mt]++;
	}
	tb_printf(tb, "Node %d, zone %8s ", pgdat->node_id, zone->name);
	for (int mt = 0; mt < MIGRATE_TYPES; mt++)
		tb_printf(tb, "%12lu ", count[mt]);
	tb_printf(tb, "\n");
}

extern "C" size_t vmstat_show_pagetypeinfo(char *buf, size_t size)
{
	struct text_buf tb = {buf, size, 0};
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat) {
		if (!node_state(pgdat->node_id, N_MEMORY))
			continue;
		tb_printf(&tb, "Page block order: %d\n", pageblock_order);
		tb_printf(&tb, "Pages per block:  %lu\n", pageblock_nr_pages);
		tb_printf(&tb, "\n");
		tb_printf(&tb, "%-43s ", "Free pages count per migrate type at order");
		for (int order = 0; order < NR_FREE_ORDERS; order++)
			tb_printf(&tb, "%6d ", order);
		tb_printf(&tb, "\n");
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = &pgdat->node_zones[i];
			unsigned long flags;

			if (!populated_zone(zone))
				continue;
			spin_lock_irqsave(&zone->lock, flags);
			pagetypeinfo_free_print(&tb, pgdat, zone);
			spin_unlock_irqrestore(&zone->lock, flags);
		}
		tb_printf(&tb, "\n%-23s", "Number of blocks type ");
		for (int mt = 0; mt < MIGRATE_TYPES; mt++)
			tb_printf(&tb, "%12s ", migratetype_names[mt]);
		tb_printf(&tb, "\n");
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = &pgdat->node_zones[i];
			unsigned long flags;

			if (!populated_zone(zone))
				continue;
			spin_lock_irqsave(&zone->lock, flags);
			pagetypeinfo_blocks_print(&tb, pgdat, zone);
			spin_unlock_irqrestore(&zone->lock, flags);
		}
	}
	return tb.len;
}

extern "C" size_t vmstat_show_buddyinfo(char *buf, size_t size)
{
	struct text_buf tb = {buf, size, 0};

	walk_populated_zones(&tb, false, frag_show_print);
	return tb.len;
}

extern "C" size_t vmstat_show_unusable_index(char *buf, size_t size)
{
	struct text_buf tb = {buf, size, 0};

	walk_populated_zones(&tb, true, unusable_show_print);
	return tb.len;
}

extern "C" size_t vmstat_show_extfrag_index(char *buf, size_t size)
{
	struct text_buf tb = {buf, size, 0};

	walk_populated_zones(&tb, false, extfrag_show_print);
	return tb.len;
}

// ---- Start-up ----

// The per-CPU workers, hotplug states and proc files start here once
// workqueues, CPU hotplug and the proc file system exist; until then the
// counters are folded by explicit refreshes.
extern "C" void init_mm_internals(void)
{
	// Every CPU sits on the local node until the platform's CPU-to-node
	// map exists.
	if (num_online_cpus())
		node_set_state(local_node_id(), N_CPU);
}

extern "C" void quiet_vmstat(void)
{
}
