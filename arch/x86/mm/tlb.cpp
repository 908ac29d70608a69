// TLB flushes and address-space switches.
//
// Each CPU records the address space its CR3 holds (loaded_mm), the TLB
// generation of that address space it has caught up with, and whether it
// only holds it lazily for a kernel thread. A CPU is in mm_cpumask(mm)
// from the switch to mm until the switch away. Range flushes of mm run on
// every CPU of that set, except lazy ones when no page-table page was
// freed: those catch up from mm->context.tlb_gen when they switch back.
// No PCID: every CR3 write drops all non-global translations.
//
// cpu_tlbstate is touched only by its own CPU, with interrupts off (the
// switch) or from the flush IPI.
#include <arch/mmu_context.h>
#include <arch/processor.h>
#include <arch/pgtable.h>
#include <arch/tlbflush.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/jiffies.h>
#include <orvek/mm.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

// Ranges above this many pages are flushed whole.
static const unsigned long tlb_single_page_flush_ceiling = 33;

struct tlb_state {
	struct mm_struct *loaded_mm;
	u64 loaded_mm_gen;
	bool is_lazy;
};

static DEFINE_PER_CPU(struct tlb_state, cpu_tlbstate);

extern "C" void __flush_tlb_all(void)
{
	unsigned long cr4 = native_read_cr4();
	if (cr4 & X86_CR4_PGE) {
		// Toggling PGE drops global entries too.
		native_write_cr4(cr4 ^ X86_CR4_PGE);
		native_write_cr4(cr4);
	} else {
		native_write_cr3(native_read_cr3());
	}
}

extern "C" void flush_tlb_all(void)
{
	__flush_tlb_all();
}

struct kernel_flush_range {
	unsigned long start;
	unsigned long end;
};

static void do_kernel_range_flush(void *data)
{
	const struct kernel_flush_range *r = (const struct kernel_flush_range *)data;

	if ((r->end - r->start) >> PAGE_SHIFT > tlb_single_page_flush_ceiling) {
		__flush_tlb_all();
		return;
	}
	for (unsigned long addr = r->start & PAGE_MASK; addr < r->end; addr += PAGE_SIZE)
		__flush_tlb_one_kernel(addr);
}

// Kernel mappings are global and survive CR3 writes, so every online CPU
// flushes, and the caller waits: it frees or reuses the pages or the range
// right after. Process context only (the wait would deadlock against a
// CPU spinning with interrupts off).
extern "C" void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	struct kernel_flush_range r = {.start = start, .end = end};

	if (end <= start)
		return;
	on_each_cpu(do_kernel_range_flush, &r, true);
}

extern "C" void flush_tlb_local(void)
{
	native_write_cr3(native_read_cr3());
}

extern "C" int init_new_context(struct task_struct *tsk, struct mm_struct *mm)
{
	(void)tsk;
	mutex_init(&mm->context.lock);
	mm->context.ctx_id = (u64)atomic64_inc_return(&last_mm_ctx_id);
	atomic64_set(&mm->context.tlb_gen, 0);
	mm->context.next_trim_cpumask = jiffies + 1000;
	if (arch_pkeys_enabled) {
		mm->context.pkey_allocation_map = 1;
		mm->context.execute_only_pkey = -1;
	}
	init_rwsem(&mm->context.ldt_usr_sem);
	mm->context.ldt = nullptr;
	return 0;
}

// No address space gets an LDT yet (modify_ldt keeps the per-task LDT of
// the entry code), so there is nothing to free.
extern "C" void destroy_context_ldt(struct mm_struct *mm)
{
	WARN_ON_ONCE(mm->context.ldt);
}

extern "C" void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	struct tlb_state *ts = this_cpu_ptr(&cpu_tlbstate);
	struct mm_struct *loaded = ts->loaded_mm ? ts->loaded_mm : &init_mm;
	unsigned int cpu = smp_processor_id();

	(void)prev, (void)tsk;
	ts->is_lazy = false;
	if (loaded == next) {
		// Back from lazy mode: flushes skipped meanwhile are caught up
		// here. The bit was never cleared. The barrier orders the store
		// of is_lazy before the generation read, against a flusher that
		// raises the generation and then reads is_lazy: one of the two
		// sees the other's store, so the flush is never missed by both.
		smp_mb();
		u64 gen = (u64)atomic64_read(&next->context.tlb_gen);

		if (ts->loaded_mm_gen != gen) {
			flush_tlb_local();
			ts->loaded_mm_gen = gen;
		}
		return;
	}
	if (next != &init_mm)
		cpumask_set_cpu(cpu, mm_cpumask(next));
	// Once in next's set, a flush of next reaches this CPU; the generation
	// read after the bit is set covers any flush that did not.
	smp_mb();
	ts->loaded_mm_gen = (u64)atomic64_read(&next->context.tlb_gen);
	ts->loaded_mm = next;
	native_write_cr3(__pa(next->pgd));
	if (loaded != &init_mm)
		cpumask_clear_cpu(cpu, mm_cpumask(loaded));
}

extern "C" void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	unsigned long flags;

	local_irq_save(flags);
	switch_mm_irqs_off(prev, next, tsk);
	local_irq_restore(flags);
}

extern "C" void enter_lazy_tlb(struct mm_struct *mm, struct task_struct *tsk)
{
	(void)tsk;
	if (this_cpu_read(cpu_tlbstate.loaded_mm) == &init_mm || mm == &init_mm)
		return;
	this_cpu_write(cpu_tlbstate.is_lazy, true);
}

struct flush_tlb_info {
	struct mm_struct *mm;
	unsigned long start;
	unsigned long end;
	u64 new_tlb_gen;
	unsigned int stride_shift;
	bool freed_tables;
};

// Runs on each CPU that may cache translations of info->mm. A CPU that
// is exactly one generation behind flushes the range; one further behind
// missed other flushes (it was lazy) and flushes everything.
static void flush_tlb_func(void *data)
{
	const struct flush_tlb_info *f = (const struct flush_tlb_info *)data;
	struct tlb_state *ts = this_cpu_ptr(&cpu_tlbstate);
	u64 mm_gen;

	// Switched away meanwhile: the CR3 write flushed everything.
	if (ts->loaded_mm != f->mm || ts->loaded_mm_gen >= f->new_tlb_gen)
		return;
	mm_gen = (u64)atomic64_read(&f->mm->context.tlb_gen);
	if (f->end != TLB_FLUSH_ALL && ts->loaded_mm_gen + 1 == f->new_tlb_gen &&
	    (f->end - f->start) >> f->stride_shift <= tlb_single_page_flush_ceiling) {
		for (unsigned long addr = f->start; addr < f->end; addr += 1UL << f->stride_shift)
			asm volatile("invlpg (%0)" : : "r"(addr) : "memory");
		ts->loaded_mm_gen = f->new_tlb_gen;
		return;
	}
	flush_tlb_local();
	ts->loaded_mm_gen = mm_gen;
}

static bool tlb_is_not_lazy(int cpu, void *data)
{
	(void)data;
	return !per_cpu(cpu_tlbstate, cpu).is_lazy;
}

extern "C" void flush_tlb_mm_range(struct mm_struct *mm, unsigned long start, unsigned long end,
				   unsigned int stride_shift, bool freed_tables)
{
	struct flush_tlb_info info = {
		.mm = mm,
		.start = start,
		.end = end,
		.new_tlb_gen = 0,
		.stride_shift = stride_shift,
		.freed_tables = freed_tables,
	};

	preempt_disable();
	// Ordered before the reads of mm_cpumask below: a CPU that joins the
	// set later reads the new generation when it switches in.
	info.new_tlb_gen = (u64)atomic64_inc_return(&mm->context.tlb_gen);
	smp_mb();
	// The caller's CPU runs the flush itself when it has mm loaded; the
	// others by IPI. Lazy CPUs are skipped unless tables were freed: a
	// stale upper-level entry could lead their page walker into freed
	// memory, while stale leaf entries are only used once they switch
	// back, and they flush then.
	on_each_cpu_cond_mask(freed_tables ? nullptr : tlb_is_not_lazy, flush_tlb_func, &info, true, mm_cpumask(mm));
	preempt_enable();
}

extern "C" void flush_tlb_mm(struct mm_struct *mm)
{
	flush_tlb_mm_range(mm, 0, TLB_FLUSH_ALL, 0, true);
}

extern "C" void flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	unsigned int stride = (vma->vm_flags & VM_HUGETLB) ? PMD_SHIFT : PAGE_SHIFT;

	flush_tlb_mm_range(vma->vm_mm, start, end, stride, true);
}

extern "C" void flush_tlb_page(struct vm_area_struct *vma, unsigned long a)
{
	flush_tlb_mm_range(vma->vm_mm, a, a + PAGE_SIZE, PAGE_SHIFT, false);
}
