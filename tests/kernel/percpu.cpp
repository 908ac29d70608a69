// The per-CPU allocator on the machine: sizes and alignments land in
// distinct units on every processor, bad requests are refused, atomic
// requests use populated pages only, and the balance work leaves one free
// chunk after everything is freed. The boot processor runs on its own unit
// of the first chunk, and its live canary is that unit's copy.
#include <arch/msr.h>
#include <arch/setup.h>
#include <orvek/cpumask.h>
#include <orvek/ktest.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/kthread.h>
#include <orvek/percpu.h>
#include <orvek/string.h>

#include "../../mm/percpu_internal.h"

KTEST(percpu, sizes_alignments_and_units)
{
	const size_t sizes[] = {1, 4, 6, 100, 4096, 8192};
	const size_t aligns[] = {2, 4, 8, 64, 4096};
	for (size_t size : sizes) {
		for (size_t align : aligns) {
			auto *p = static_cast<char *>(__alloc_percpu(size, align));
			KT_EXPECT(p != nullptr);
			if (!p)
				return;
			unsigned int cpu;
			for_each_possible_cpu(cpu) {
				char *mine = per_cpu_ptr(p, cpu);
				KT_EXPECT(IS_ALIGNED((unsigned long)mine, align < 4 ? 4 : align));
				KT_EXPECT(memchr_inv(mine, 0, size) == nullptr);
				memset(mine, (int)(cpu + 1), size);
			}
			for_each_possible_cpu(cpu)
				KT_EXPECT(per_cpu_ptr(p, cpu)[size - 1] == (char)(cpu + 1));
			free_percpu(p);
		}
	}
}

KTEST(percpu, refused_requests)
{
	KT_EXPECT(__alloc_percpu(0, 4) == nullptr);
	KT_EXPECT(__alloc_percpu(40000, 4) == nullptr);
	KT_EXPECT(__alloc_percpu(64, 8192) == nullptr);
	KT_EXPECT(__alloc_percpu_gfp(64, 12, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	free_percpu(nullptr);
}

KTEST(percpu, atomic_uses_populated_pages)
{
	void *p = __alloc_percpu_gfp(256, 8, GFP_NOWAIT);
	KT_EXPECT(p != nullptr);
	if (p) {
		struct pcpu_chunk *first = pcpu_first_chunk;
		unsigned long addr = (unsigned long)per_cpu_ptr(p, 0);
		// The first chunk is wholly populated; others only where used.
		KT_EXPECT(first->nr_populated == first->nr_pages);
		KT_EXPECT(addr != 0);
		free_percpu(p);
	}
}

KTEST(percpu, balance_leaves_one_free_chunk)
{
	enum { N = 64 };
	void *ptrs[N];
	// Enough 16 KiB areas to need chunks beyond the first.
	for (auto &p : ptrs) {
		p = __alloc_percpu(16384, 8);
		KT_EXPECT(p != nullptr);
	}
	for (auto &p : ptrs)
		free_percpu(p);
	// Chunks isolated by the frees are re-integrated by the first run, with
	// their populated pages; only those may stay beside the first free
	// chunk, and the next run destroys them as surplus.
	pcpu_balance_workfn(nullptr);
	struct pcpu_chunk *chunk;
	list_for_each_entry(chunk, &pcpu_chunk_lists[pcpu_free_slot], list)
		if (chunk != list_first_entry(&pcpu_chunk_lists[pcpu_free_slot], struct pcpu_chunk, list))
			KT_EXPECT(chunk->nr_empty_pop_pages > 0);
	pcpu_balance_workfn(nullptr);
	int free_chunks = 0;
	list_for_each_entry(chunk, &pcpu_chunk_lists[pcpu_free_slot], list)
		free_chunks++;
	KT_EXPECT(free_chunks <= 1);
}

KTEST(percpu, boot_cpu_on_its_unit)
{
	u64 gs = 0;
	unsigned long canary;

	// Read on the boot CPU itself.
	static struct cpumask saved;
	cpumask_copy(&saved, current->cpus_ptr);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, cpumask_of(0)), 0);
	preempt_disable();
	KT_EXPECT_EQ(rdmsrl_safe(MSR_GS_BASE, &gs), 0);
	KT_EXPECT_EQ(gs, (u64)per_cpu_ptr(&fixed_percpu_data, 0));
	KT_EXPECT(gs != (u64)&fixed_percpu_data); // no longer the load copy
	KT_EXPECT(__per_cpu_offset[0] != 0);
	KT_EXPECT_EQ(this_cpu_read(fixed_percpu_data.this_cpu_off), __per_cpu_offset[0]);
	asm volatile("movq %%gs:40, %0" : "=r"(canary));
	KT_EXPECT_EQ(canary, this_cpu_read(fixed_percpu_data.stack_canary));
	preempt_enable();
	set_cpus_allowed_ptr(current, &saved);
}
