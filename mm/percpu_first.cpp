// The per-CPU allocator's first chunk: the unit layout computed from the
// possible processors, the two ways of backing it at boot (embedded in
// boot memory, or single pages mapped into an early vmalloc area), and
// the derivation of every global layout parameter from it.
//
// Context: boot processor only, before the slab allocator; all memory
// comes from the boot memory allocator.
#include <orvek/bitmap.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/string.h>
#include <orvek/vmalloc.h>

#include <arch/pgtable.h>

#include "percpu_internal.h"

#define LOCAL_DISTANCE 10

static inline unsigned long offset_in_page(unsigned long x)
{
	return x & ~PAGE_MASK;
}

static inline int roundup_int(int x, int y)
{
	return (x + y - 1) / y * y;
}

void *pcpu_base_addr;
const unsigned long *pcpu_unit_offsets;
int pcpu_nr_groups;
const unsigned long *pcpu_group_offsets;
const size_t *pcpu_group_sizes;
const int *pcpu_unit_map;
unsigned int pcpu_low_unit_cpu;
unsigned int pcpu_high_unit_cpu;

enum pcpu_fc pcpu_chosen_fc = PCPU_FC_AUTO;
const char *const pcpu_fc_names[PCPU_FC_NR] = {"auto", "embed", "page"};

static int percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "embed"))
		pcpu_chosen_fc = PCPU_FC_EMBED;
	else if (!strcmp(str, "page"))
		pcpu_chosen_fc = PCPU_FC_PAGE;
	else
		pr_warn("percpu: unknown allocator %s specified\n", str);
	return 0;
}
early_param("percpu_alloc", percpu_alloc_setup);

static inline size_t pfn_align(size_t x)
{
	return (x + PAGE_SIZE - 1) & PAGE_MASK;
}

struct pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	size_t base_size = ALIGN(sizeof(struct pcpu_alloc_info) + nr_groups * sizeof(struct pcpu_group_info),
				 alignof(unsigned int));
	size_t ai_size = base_size + nr_units * sizeof(unsigned int);

	auto *ai = static_cast<struct pcpu_alloc_info *>(memblock_alloc(pfn_align(ai_size), PAGE_SIZE));
	if (!ai)
		return nullptr;
	ai->groups[0].cpu_map = reinterpret_cast<unsigned int *>(reinterpret_cast<char *>(ai) + base_size);
	for (int unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = NR_CPUS;
	ai->nr_groups = nr_groups;
	ai->__ai_size = pfn_align(ai_size);
	return ai;
}

void pcpu_free_alloc_info(struct pcpu_alloc_info *ai)
{
	memblock_free(ai, ai->__ai_size);
}

// Boot-only scratch for grouping processors.
static int group_map[NR_CPUS];
static int group_cnt[NR_CPUS];

struct pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size,
					      pcpu_fc_cpu_distance_fn_t *cpu_distance_fn)
{
	const size_t static_size = (size_t)(__per_cpu_end - __per_cpu_start);
	struct cpumask mask;
	unsigned int cpu, tcpu;
	int group, nr_groups, upa, max_upa, best_upa, last_allocs, nr_units = 0;

	memset(group_map, 0, sizeof(group_map));
	memset(group_cnt, 0, sizeof(group_cnt));

	size_t size_sum = pfn_align(static_size + reserved_size + max_t(size_t, dyn_size, PERCPU_DYNAMIC_EARLY_SIZE));
	dyn_size = size_sum - static_size - reserved_size;

	// Units per allocation: as many as fit, down to a count that splits
	// the allocation into page-aligned units.
	size_t min_unit_size = max_t(size_t, size_sum, PCPU_MIN_UNIT_SIZE);
	size_t alloc_size = (min_unit_size + atom_size - 1) / atom_size * atom_size;
	upa = (int)(alloc_size / min_unit_size);
	while (alloc_size % upa || ((alloc_size / upa) & ~PAGE_MASK))
		upa--;
	max_upa = upa;

	mask = *cpu_possible_mask;
	for (group = 0; !cpumask_empty(&mask); group++) {
		cpu = cpumask_first(&mask);
		group_map[cpu] = group;
		group_cnt[group]++;
		cpumask_clear_cpu(cpu, &mask);
		for_each_cpu(tcpu, &mask) {
			if (!cpu_distance_fn || (cpu_distance_fn(cpu, tcpu) == LOCAL_DISTANCE &&
						 cpu_distance_fn(tcpu, cpu) == LOCAL_DISTANCE)) {
				group_map[tcpu] = group;
				group_cnt[group]++;
				cpumask_clear_cpu(tcpu, &mask);
			}
		}
	}
	nr_groups = group;

	// The largest units-per-allocation whose waste stays within a third
	// of the processors, as long as the number of allocations does not
	// grow.
	last_allocs = INT_MAX;
	best_upa = 0;
	for (upa = max_upa; upa; upa--) {
		int allocs = 0, wasted = 0;

		if (alloc_size % upa || ((alloc_size / upa) & ~PAGE_MASK))
			continue;
		for (group = 0; group < nr_groups; group++) {
			int this_allocs = DIV_ROUND_UP(group_cnt[group], upa);
			allocs += this_allocs;
			wasted += this_allocs * upa - group_cnt[group];
		}
		if (wasted > (int)(num_possible_cpus() / 3))
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	BUG_ON(!best_upa);
	upa = best_upa;

	for (group = 0; group < nr_groups; group++)
		nr_units += roundup_int(group_cnt[group], upa);

	struct pcpu_alloc_info *ai = pcpu_alloc_alloc_info(nr_groups, nr_units);
	if (!ai)
		return static_cast<struct pcpu_alloc_info *>(ERR_PTR(-ENOMEM));
	unsigned int *cpu_map = ai->groups[0].cpu_map;
	for (group = 0; group < nr_groups; group++) {
		ai->groups[group].cpu_map = cpu_map;
		cpu_map += roundup_int(group_cnt[group], upa);
	}

	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / upa;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;

	int unit = 0;
	for (group = 0; group < nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];

		gi->base_offset = unit * ai->unit_size;
		for_each_possible_cpu(cpu)
			if (group_map[cpu] == group)
				gi->cpu_map[gi->nr_units++] = cpu;
		gi->nr_units = roundup_int(gi->nr_units, upa);
		unit += gi->nr_units;
	}
	BUG_ON(unit != nr_units);
	return ai;
}

static int decimal_digits(unsigned int v)
{
	int n = 1;
	while (v >= 10) {
		v /= 10;
		n++;
	}
	return n;
}

void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai)
{
	int group_width = decimal_digits((unsigned int)ai->nr_groups);
	int cpu_width = decimal_digits(num_possible_cpus());
	char empty_str[] = "--------";
	empty_str[min_t(int, cpu_width, (int)sizeof(empty_str) - 1)] = '\0';

	int upa = (int)(ai->alloc_size / ai->unit_size);
	int width = upa * (cpu_width + 1) + group_width + 3;
	int apl = 1;
	int fit = max(60 / width, 1);
	while (apl * 2 <= fit)
		apl *= 2;

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size, ai->reserved_size,
	       ai->dyn_size, ai->unit_size, ai->alloc_size / ai->atom_size, ai->atom_size);

	int alloc = 0;
	for (int group = 0; group < ai->nr_groups; group++) {
		const struct pcpu_group_info *gi = &ai->groups[group];
		int unit = 0, alloc_end = 0;

		BUG_ON(gi->nr_units % upa);
		for (alloc_end += gi->nr_units / upa; alloc < alloc_end; alloc++) {
			if (!(alloc % apl)) {
				printk(KERN_CONT "\n");
				printk("%spcpu-alloc: ", lvl);
			}
			printk(KERN_CONT "[%0*d] ", group_width, group);
			for (int unit_end = unit + upa; unit < unit_end; unit++) {
				if (gi->cpu_map[unit] != NR_CPUS)
					printk(KERN_CONT "%0*d ", cpu_width, gi->cpu_map[unit]);
				else
					printk(KERN_CONT "%s ", empty_str);
			}
		}
	}
	printk(KERN_CONT "\n");
}

static void *pcpu_boot_table(size_t size)
{
	void *p = memblock_alloc(size, 64);
	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", "pcpu_setup_first_chunk", size);
	return p;
}

static void __noreturn pcpu_setup_failed(const struct pcpu_alloc_info *ai, const char *cond)
{
	pr_emerg("percpu: failed to initialize, %s\n", cond);
	pr_emerg("percpu: cpu_possible_mask=%*pb\n", cpumask_pr_args(cpu_possible_mask));
	pcpu_dump_alloc_info(KERN_EMERG, ai);
	panic("percpu: failed to initialize, %s\n", cond);
}

#define PCPU_SETUP_BUG_ON(cond)                          \
	do {                                             \
		if (unlikely(cond))                      \
			pcpu_setup_failed(ai, #cond);    \
	} while (0)

void pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	unsigned int cpu;

	PCPU_SETUP_BUG_ON(ai->nr_groups <= 0);
	PCPU_SETUP_BUG_ON(!ai->static_size);
	PCPU_SETUP_BUG_ON(offset_in_page((unsigned long)__per_cpu_start));
	PCPU_SETUP_BUG_ON(!base_addr);
	PCPU_SETUP_BUG_ON(offset_in_page((unsigned long)base_addr));
	PCPU_SETUP_BUG_ON(ai->unit_size < size_sum);
	PCPU_SETUP_BUG_ON(offset_in_page(ai->unit_size));
	PCPU_SETUP_BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	PCPU_SETUP_BUG_ON(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);
	if (ai->reserved_size & (PCPU_MIN_ALLOC_SIZE - 1))
		pcpu_setup_failed(ai, "!IS_ALIGNED(ai->reserved_size, PCPU_MIN_ALLOC_SIZE)");

	auto *group_offsets = static_cast<unsigned long *>(pcpu_boot_table(ai->nr_groups * sizeof(unsigned long)));
	auto *group_sizes = static_cast<size_t *>(pcpu_boot_table(ai->nr_groups * sizeof(size_t)));
	auto *unit_map = static_cast<int *>(pcpu_boot_table(nr_cpu_ids * sizeof(int)));
	auto *unit_off = static_cast<unsigned long *>(pcpu_boot_table(nr_cpu_ids * sizeof(unsigned long)));

	for (cpu = 0; cpu < nr_cpu_ids; cpu++)
		unit_map[cpu] = UINT_MAX;
	pcpu_low_unit_cpu = NR_CPUS;
	pcpu_high_unit_cpu = NR_CPUS;

	int unit = 0;
	for (int group = 0; group < ai->nr_groups; group++) {
		const struct pcpu_group_info *gi = &ai->groups[group];

		group_offsets[group] = gi->base_offset;
		group_sizes[group] = gi->nr_units * ai->unit_size;
		for (int i = 0; i < gi->nr_units; i++, unit++) {
			cpu = gi->cpu_map[i];
			if (cpu == NR_CPUS)
				continue;
			PCPU_SETUP_BUG_ON(cpu >= nr_cpu_ids);
			PCPU_SETUP_BUG_ON(!cpu_possible(cpu));
			if (unit_map[cpu] != (int)UINT_MAX)
				pcpu_setup_failed(ai, "unit_map[cpu] != UINT_MAX");

			unit_map[cpu] = unit;
			unit_off[cpu] = gi->base_offset + i * ai->unit_size;
			if (pcpu_low_unit_cpu == NR_CPUS || unit_off[cpu] < unit_off[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = cpu;
			if (pcpu_high_unit_cpu == NR_CPUS || unit_off[cpu] > unit_off[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = cpu;
		}
	}
	pcpu_nr_units = unit;

	for_each_possible_cpu(cpu)
		if (unit_map[cpu] == (int)UINT_MAX)
			pcpu_setup_failed(ai, "unit_map[cpu] == UINT_MAX");

	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_map = unit_map;
	pcpu_unit_offsets = unit_off;
	pcpu_unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);
	pcpu_unit_size = pcpu_unit_pages << PAGE_SHIFT;
	pcpu_atom_size = (int)ai->atom_size;
	pcpu_chunk_struct_size = sizeof(struct pcpu_chunk) + BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);

	// Slots past the free-run ones hold the wholly free and the isolated
	// chunks.
	int s = __pcpu_size_to_slot(pcpu_unit_size);
	pcpu_sidelined_slot = s + 1;
	pcpu_free_slot = s + 2;
	pcpu_to_depopulate_slot = s + 3;
	pcpu_nr_slots = s + 4;
	pcpu_chunk_lists = static_cast<struct list_head *>(pcpu_boot_table(pcpu_nr_slots * sizeof(struct list_head)));
	for (int i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_chunk_lists[i]);

	// A static size that is not a multiple of the allocation unit takes
	// the rounding from the dynamic area.
	size_t static_size = (ai->static_size + PCPU_MIN_ALLOC_SIZE - 1) & ~(size_t)(PCPU_MIN_ALLOC_SIZE - 1);
	size_t dyn_size = ai->dyn_size - (static_size - ai->static_size);
	unsigned long tmp_addr = (unsigned long)base_addr + static_size;

	if (ai->reserved_size)
		pcpu_reserved_chunk = pcpu_alloc_first_chunk(tmp_addr, (int)ai->reserved_size);
	tmp_addr = (unsigned long)base_addr + static_size + ai->reserved_size;
	pcpu_first_chunk = pcpu_alloc_first_chunk(tmp_addr, (int)dyn_size);

	pcpu_nr_empty_pop_pages = pcpu_first_chunk->nr_empty_pop_pages;
	pcpu_chunk_relocate(pcpu_first_chunk, -1);
	pcpu_nr_populated += (unsigned long)(size_sum >> PAGE_SHIFT);
	pcpu_base_addr = base_addr;
}

// ---- Embedding the first chunk in boot memory ----

void *pcpu_fc_alloc(unsigned int cpu, size_t size, size_t align, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn)
{
	const phys_addr_t goal = 16UL << 20;
	int node = cpu_to_nd_fn ? cpu_to_nd_fn((int)cpu) : NUMA_NO_NODE;

	// Node 0 is the only online node until the NUMA code registers more.
	if (node != 0) {
		pr_info("percpu: cpu %d has no node %d or node-local memory\n", cpu, node);
		return memblock_alloc_from(size, align, goal);
	}
	return memblock_alloc_try_nid(size, align, goal, MEMBLOCK_ALLOC_ACCESSIBLE, node);
}

int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
			   pcpu_fc_cpu_distance_fn_t *cpu_distance_fn, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn)
{
	void *base = (void *)ULONG_MAX;
	void **areas = nullptr;
	size_t areas_size;
	int highest_group = 0, rc = 0;

	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size, cpu_distance_fn);
	if (IS_ERR(ai))
		return (int)PTR_ERR(ai);

	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	areas_size = pfn_align(ai->nr_groups * sizeof(void *));
	areas = static_cast<void **>(memblock_alloc(areas_size, 64));
	if (!areas) {
		rc = -ENOMEM;
		goto out_free;
	}

	for (int group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		unsigned int cpu = NR_CPUS;

		for (int i = 0; i < gi->nr_units && cpu == NR_CPUS; i++)
			cpu = gi->cpu_map[i];
		BUG_ON(cpu == NR_CPUS);

		void *ptr = pcpu_fc_alloc(cpu, gi->nr_units * ai->unit_size, atom_size, cpu_to_nd_fn);
		if (!ptr) {
			rc = -ENOMEM;
			goto out_free_areas;
		}
		areas[group] = ptr;
		base = min(ptr, base);
		if (ptr > areas[highest_group])
			highest_group = group;
	}

	{
		unsigned long max_distance = (unsigned long)areas[highest_group] - (unsigned long)base +
					     ai->unit_size * ai->groups[highest_group].nr_units;
		// Chunks made later must find congruent room in the vmalloc space.
		if (max_distance > VMALLOC_SIZE_MASK * 3 / 4) {
			pr_warn("percpu: max_distance=0x%lx too large for vmalloc space 0x%lx\n", max_distance,
				VMALLOC_SIZE_MASK);
			rc = -EINVAL;
			goto out_free_areas;
		}
	}

	for (int group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		char *ptr = static_cast<char *>(areas[group]);

		for (int i = 0; i < gi->nr_units; i++, ptr += ai->unit_size) {
			if (gi->cpu_map[i] == NR_CPUS) {
				memblock_free(ptr, ai->unit_size);
				continue;
			}
			memcpy(ptr, __per_cpu_load, ai->static_size);
			memblock_free(ptr + size_sum, ai->unit_size - size_sum);
		}
	}

	for (int group = 0; group < ai->nr_groups; group++)
		ai->groups[group].base_offset = (unsigned long)areas[group] - (unsigned long)base;

	pr_info("percpu: Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", size_sum >> PAGE_SHIFT, ai->static_size,
		ai->reserved_size, ai->dyn_size, ai->unit_size);

	pcpu_setup_first_chunk(ai, base);
	goto out_free;

out_free_areas:
	for (int group = 0; group < ai->nr_groups; group++)
		if (areas[group])
			memblock_free(areas[group], ai->groups[group].nr_units * ai->unit_size);
out_free:
	pcpu_free_alloc_info(ai);
	if (areas)
		memblock_free(areas, areas_size);
	return rc;
}

