// The vector matrix: per-CPU bit maps of interrupt vectors with the
// counters the vector domain balances by. Every call runs under the vector
// domain's lock; bits change with atomic operations but the counters rely
// on that lock. Searches share the matrix's scratch map and allocate
// nothing.
#include "matrix.h"

#include <orvek/bitmap.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/find.h>
#include <orvek/init.h>
#include <orvek/irq.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/trace/irq_matrix.h>

extern "C" {

struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start, unsigned int alloc_end)
{
	struct irq_matrix *m;

	if (matrix_bits > IRQ_MATRIX_BITS)
		return nullptr;
	m = (struct irq_matrix *)kzalloc(sizeof(*m), GFP_KERNEL);
	if (!m)
		return nullptr;
	m->matrix_bits = matrix_bits;
	m->alloc_start = alloc_start;
	m->alloc_end = alloc_end;
	m->alloc_size = alloc_end - alloc_start;
	m->maps = (struct cpumap *)__alloc_percpu(sizeof(struct cpumap), alignof(struct cpumap));
	if (!m->maps) {
		kfree(m);
		return nullptr;
	}
	return m;
}

void irq_matrix_online(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	BUG_ON(cm->online);
	if (!cm->initialized) {
		cm->available = m->alloc_size;
		cm->available -= cm->managed + m->systembits_inalloc;
		cm->initialized = true;
	}
	m->global_available += cm->available;
	cm->online = true;
	m->online_maps++;
	trace_irq_matrix_online(m);
}

void irq_matrix_offline(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	// The CPU's bits stay: its vectors remain allocated until freed.
	m->global_available -= cm->available;
	cm->online = false;
	m->online_maps--;
	trace_irq_matrix_offline(m);
}

// Lowest vector free on cm, taken into managed_map or alloc_map; a value
// of alloc_end or more means cm is full.
static unsigned int matrix_alloc_area(struct irq_matrix *m, struct cpumap *cm, bool managed)
{
	unsigned int end = m->alloc_end;
	unsigned int area;

	bitmap_or(m->scratch_map, cm->managed_map, m->system_map, end);
	bitmap_or(m->scratch_map, m->scratch_map, cm->alloc_map, end);
	area = (unsigned int)find_next_zero_bit(m->scratch_map, end, m->alloc_start);
	if (area >= end)
		return area;
	if (managed)
		set_bit(area, cm->managed_map);
	else
		set_bit(area, cm->alloc_map);
	return area;
}

// The online CPU of msk with the most available vectors; ties go to the
// lowest number, and a CPU with none is never chosen.
static unsigned int matrix_find_best_cpu(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, best_cpu = UINT_MAX, maxavl = 0;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);

		if (!cm->online || cm->available <= maxavl)
			continue;
		best_cpu = cpu;
		maxavl = cm->available;
	}
	return best_cpu;
}

// The online CPU of msk with the fewest managed vectors in use; ties go to
// the highest number.
static unsigned int matrix_find_best_cpu_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, best_cpu = UINT_MAX, allocated = UINT_MAX;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);

		if (!cm->online || cm->managed_allocated > allocated)
			continue;
		best_cpu = cpu;
		allocated = cm->managed_allocated;
	}
	return best_cpu;
}

void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	// bit == matrix_bits is already one past the maps.
	BUG_ON(bit >= m->matrix_bits);
	// System vectors are set up while only the boot CPU runs.
	BUG_ON(m->online_maps > 1 || (m->online_maps && !replace));

	set_bit(bit, m->system_map);
	if (replace) {
		BUG_ON(!test_and_clear_bit(bit, cm->alloc_map));
		cm->allocated--;
		m->total_allocated--;
	}
	if (bit >= m->alloc_start && bit < m->alloc_end)
		m->systembits_inalloc++;
	trace_irq_matrix_assign_system((int)bit, m);
}

int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, failed_cpu;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);
		unsigned int bit = matrix_alloc_area(m, cm, true);

		if (bit >= m->alloc_end)
			goto cleanup;
		cm->managed++;
		if (cm->online) {
			cm->available--;
			m->global_available--;
		}
		trace_irq_matrix_reserve_managed((int)bit, cpu, m, cm);
	}
	return 0;
cleanup:
	failed_cpu = cpu;
	for_each_cpu(cpu, msk) {
		if (cpu == failed_cpu)
			break;
		irq_matrix_remove_managed(m, cpumask_of(cpu));
	}
	return -ENOSPC;
}

void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);
		unsigned int bit, end = m->alloc_end;

		if (WARN_ON_ONCE(!cm->managed))
			continue;
		// Only a managed vector not in use can go.
		bitmap_andnot(m->scratch_map, cm->managed_map, cm->alloc_map, end);
		bit = (unsigned int)find_first_bit(m->scratch_map, end);
		if (WARN_ON_ONCE(bit >= end))
			continue;
		clear_bit(bit, cm->managed_map);
		cm->managed--;
		if (cm->online) {
			cm->available++;
			m->global_available++;
		}
		trace_irq_matrix_remove_managed((int)bit, cpu, m, cm);
	}
}

int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu)
{
	unsigned int bit, cpu, end;
	struct cpumap *cm;

	if (cpumask_empty(msk))
		return -EINVAL;
	cpu = matrix_find_best_cpu_managed(m, msk);
	if (cpu == UINT_MAX)
		return -ENOSPC;
	cm = per_cpu_ptr(m->maps, cpu);
	end = m->alloc_end;
	bitmap_andnot(m->scratch_map, cm->managed_map, cm->alloc_map, end);
	bit = (unsigned int)find_first_bit(m->scratch_map, end);
	if (bit >= end)
		return -ENOSPC;
	set_bit(bit, cm->alloc_map);
	cm->allocated++;
	cm->managed_allocated++;
	m->total_allocated++;
	*mapped_cpu = cpu;
	trace_irq_matrix_alloc_managed((int)bit, cpu, m, cm);
	return (int)bit;
}

void irq_matrix_assign(struct irq_matrix *m, unsigned int bit)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	if (WARN_ON_ONCE(bit < m->alloc_start || bit >= m->alloc_end))
		return;
	if (WARN_ON_ONCE(test_and_set_bit(bit, cm->alloc_map)))
		return;
	cm->allocated++;
	m->total_allocated++;
	cm->available--;
	m->global_available--;
	trace_irq_matrix_assign((int)bit, smp_processor_id(), m, cm);
}

void irq_matrix_reserve(struct irq_matrix *m)
{
	if (m->global_reserved == m->global_available)
		pr_warn("Interrupt reservation exceeds available resources\n");
	m->global_reserved++;
	trace_irq_matrix_reserve(m);
}

void irq_matrix_remove_reserved(struct irq_matrix *m)
{
	m->global_reserved--;
	trace_irq_matrix_remove_reserved(m);
}

int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved, unsigned int *mapped_cpu)
{
	unsigned int cpu, bit;
	struct cpumap *cm;

	if (cpumask_empty(msk))
		return -EINVAL;
	cpu = matrix_find_best_cpu(m, msk);
	if (cpu == UINT_MAX)
		return -ENOSPC;
	cm = per_cpu_ptr(m->maps, cpu);
	bit = matrix_alloc_area(m, cm, false);
	if (bit >= m->alloc_end)
		return -ENOSPC;
	cm->allocated++;
	cm->available--;
	m->total_allocated++;
	m->global_available--;
	if (reserved)
		m->global_reserved--;
	*mapped_cpu = cpu;
	trace_irq_matrix_alloc((int)bit, cpu, m, cm);
	return (int)bit;
}

void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed)
{
	struct cpumap *cm = per_cpu_ptr(m->maps, cpu);

	if (WARN_ON_ONCE(bit < m->alloc_start || bit >= m->alloc_end))
		return;
	if (WARN_ON_ONCE(!test_and_clear_bit(bit, cm->alloc_map)))
		return;
	cm->allocated--;
	if (managed)
		cm->managed_allocated--; // the bit stays kept in managed_map
	if (cm->online)
		m->total_allocated--;
	if (!managed) {
		cm->available++;
		if (cm->online)
			m->global_available++;
	}
	trace_irq_matrix_free((int)bit, cpu, m, cm);
}

unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	if (!cpudown)
		return m->global_available;
	return m->global_available - cm->available;
}

unsigned int irq_matrix_reserved(struct irq_matrix *m)
{
	return m->global_reserved;
}

unsigned int irq_matrix_allocated(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	return cm->allocated - cm->managed_allocated;
}

} // extern "C"
