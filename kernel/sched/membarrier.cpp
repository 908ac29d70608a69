// The membarrier system call: a memory barrier on every thread that runs
// beside the caller, by an RCU grace period (global), or by interrupting
// only the CPUs that run a registered address space (expedited).
//
// Context: process context. Every sender of membarrier interrupts holds
// membarrier_ipi_mutex, then the CPU-hotplug read lock. Targets are found
// by reading each run queue's current task, or its copy of the running
// address space's state, under RCU without run-queue locks; the schedule
// loop's full barriers around the update of rq->curr make that sound.
#include <arch/ptrace.h>
#include <orvek/cpu.h>
#include <orvek/mm_types.h>
#include <orvek/mutex.h>
#include <orvek/rseq.h>
#include <orvek/sched/mm.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <uapi/orvek/sched.h>

#include "sched.h"

#define MEMBARRIER_CMD_BITMASK                                                                        \
	(MEMBARRIER_CMD_GLOBAL | MEMBARRIER_CMD_GLOBAL_EXPEDITED | MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED | \
	 MEMBARRIER_CMD_PRIVATE_EXPEDITED | MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED |                     \
	 MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE | MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE | \
	 MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ | MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_RSEQ)

// Flags of the expedited worker.
#define MEMBARRIER_FLAG_SYNC_CORE 1
#define MEMBARRIER_FLAG_RSEQ 2

static DEFINE_MUTEX(membarrier_ipi_mutex);

static void ipi_mb(void *info)
{
	(void)info;
	smp_mb();
}

// Serialises the instruction stream by returning from an interrupt frame
// built to return to the next instruction.
static inline void iret_to_self(void)
{
	unsigned long tmp;
	asm volatile("mov %%ss, %0\n\t"
		     "pushq %q0\n\t"
		     "pushq %%rsp\n\t"
		     "addq $8, (%%rsp)\n\t"
		     "pushfq\n\t"
		     "mov %%cs, %0\n\t"
		     "pushq %q0\n\t"
		     "pushq $1f\n\t"
		     "iretq\n\t"
		     "1:"
		     : "=&r"(tmp)
		     :
		     : "cc", "memory");
}

static void ipi_sync_core(void *info)
{
	(void)info;
	smp_mb();
	// Page-table isolation would serialise on the return to user mode;
	// it is not in this system, so the core is serialised here.
	iret_to_self();
}

static void ipi_rseq(void *info)
{
	(void)info;
	smp_mb();
	rseq_preempt(current);
}

static void ipi_sync_rq_state(void *info)
{
	struct mm_struct *mm = (struct mm_struct *)info;
	if (current->mm != mm)
		return;
	this_cpu_write(runqueues.membarrier_state, atomic_read(&mm->membarrier_state));
	smp_mb();
}

extern "C" void membarrier_exec_mmap(struct mm_struct *mm)
{
	// Orders the stores of the old program before the state reset.
	smp_mb();
	atomic_set(&mm->membarrier_state, 0);
	this_cpu_write(runqueues.membarrier_state, 0);
}

extern "C" void membarrier_update_current_mm(struct mm_struct *next_mm)
{
	struct rq *rq = this_rq();
	int membarrier_state = 0;

	if (next_mm)
		membarrier_state = atomic_read(&next_mm->membarrier_state);
	if (READ_ONCE(rq->membarrier_state) == membarrier_state)
		return;
	WRITE_ONCE(rq->membarrier_state, membarrier_state);
}

extern "C" void membarrier_switch_mm(struct rq *rq, struct mm_struct *prev_mm, struct mm_struct *next_mm)
{
	if (prev_mm == next_mm)
		return;
	int membarrier_state = atomic_read(&next_mm->membarrier_state);
	if (READ_ONCE(rq->membarrier_state) == membarrier_state)
		return;
	WRITE_ONCE(rq->membarrier_state, membarrier_state);
}

static int membarrier_global_expedited(void)
{
	cpumask_var_t tmpmask;
	unsigned int cpu;

	if (num_online_cpus() == 1)
		return 0;
	// The caller's stores come before the targets' barriers.
	smp_mb();
	if (!zalloc_cpumask_var(&tmpmask, GFP_KERNEL))
		return -ENOMEM;
	mutex_lock(&membarrier_ipi_mutex);
	cpus_read_lock();
	rcu_read_lock();
	for_each_online_cpu(cpu)
	{
		if (cpu == raw_smp_processor_id())
			continue;
		if (!(READ_ONCE(cpu_rq(cpu)->membarrier_state) & MEMBARRIER_STATE_GLOBAL_EXPEDITED))
			continue;
		// A kernel thread without an address space needs no barrier.
		struct task_struct *p = rcu_dereference(cpu_rq(cpu)->curr);
		if (!p->mm)
			continue;
		__cpumask_set_cpu(cpu, tmpmask);
	}
	rcu_read_unlock();
	preempt_disable();
	smp_call_function_many(tmpmask, ipi_mb, nullptr, true);
	preempt_enable();
	free_cpumask_var(tmpmask);
	cpus_read_unlock();
	// The targets' barriers come before the caller's later accesses.
	smp_mb();
	mutex_unlock(&membarrier_ipi_mutex);
	return 0;
}

static int membarrier_private_expedited(int flags, int cpu_id)
{
	cpumask_var_t tmpmask;
	struct mm_struct *mm = current->mm;
	smp_call_func_t ipi_func = ipi_mb;

	if (flags == MEMBARRIER_FLAG_SYNC_CORE) {
		if (!(atomic_read(&mm->membarrier_state) & MEMBARRIER_STATE_PRIVATE_EXPEDITED_SYNC_CORE_READY))
			return -EPERM;
		ipi_func = ipi_sync_core;
	} else if (flags == MEMBARRIER_FLAG_RSEQ) {
		if (!(atomic_read(&mm->membarrier_state) & MEMBARRIER_STATE_PRIVATE_EXPEDITED_RSEQ_READY))
			return -EPERM;
		ipi_func = ipi_rseq;
	} else {
		if (!(atomic_read(&mm->membarrier_state) & MEMBARRIER_STATE_PRIVATE_EXPEDITED_READY))
			return -EPERM;
	}
	// A lone thread needs no remote barrier; the sync-core variant still
	// serialises this CPU.
	if (flags != MEMBARRIER_FLAG_SYNC_CORE && (atomic_read(&mm->mm_users) == 1 || num_online_cpus() == 1))
		return 0;

	smp_mb();
	if (cpu_id < 0 && !zalloc_cpumask_var(&tmpmask, GFP_KERNEL))
		return -ENOMEM;
	mutex_lock(&membarrier_ipi_mutex);
	cpus_read_lock();
	if (cpu_id >= 0) {
		if ((unsigned int)cpu_id >= nr_cpu_ids || !cpu_online((unsigned int)cpu_id))
			goto out;
		rcu_read_lock();
		struct task_struct *p = rcu_dereference(cpu_rq(cpu_id)->curr);
		bool runs_mm = p && p->mm == mm;
		rcu_read_unlock();
		if (!runs_mm)
			goto out;
		smp_call_function_single(cpu_id, ipi_func, nullptr, 1);
	} else {
		unsigned int cpu;
		rcu_read_lock();
		for_each_online_cpu(cpu)
		{
			struct task_struct *p = rcu_dereference(cpu_rq(cpu)->curr);
			if (p && p->mm == mm)
				__cpumask_set_cpu(cpu, tmpmask);
		}
		rcu_read_unlock();
		if (flags == MEMBARRIER_FLAG_SYNC_CORE) {
			on_each_cpu_mask(tmpmask, ipi_func, nullptr, true);
		} else {
			preempt_disable();
			smp_call_function_many(tmpmask, ipi_func, nullptr, true);
			preempt_enable();
		}
	}
out:
	if (cpu_id < 0)
		free_cpumask_var(tmpmask);
	cpus_read_unlock();
	smp_mb();
	mutex_unlock(&membarrier_ipi_mutex);
	return 0;
}

// Spreads mm's new state to the run-queue copies of the CPUs running it.
static int sync_runqueues_membarrier_state(struct mm_struct *mm)
{
	int membarrier_state = atomic_read(&mm->membarrier_state);
	cpumask_var_t tmpmask;
	unsigned int cpu;

	if (atomic_read(&mm->mm_users) == 1 || num_online_cpus() == 1) {
		this_cpu_write(runqueues.membarrier_state, membarrier_state);
		smp_mb();
		return 0;
	}
	if (!zalloc_cpumask_var(&tmpmask, GFP_KERNEL))
		return -ENOMEM;
	// Every later schedule reads the new state from mm.
	synchronize_rcu();
	mutex_lock(&membarrier_ipi_mutex);
	cpus_read_lock();
	rcu_read_lock();
	for_each_online_cpu(cpu)
	{
		struct task_struct *p = rcu_dereference(cpu_rq(cpu)->curr);
		if (p && p->mm == mm)
			__cpumask_set_cpu(cpu, tmpmask);
	}
	rcu_read_unlock();
	on_each_cpu_mask(tmpmask, ipi_sync_rq_state, mm, true);
	free_cpumask_var(tmpmask);
	cpus_read_unlock();
	mutex_unlock(&membarrier_ipi_mutex);
	return 0;
}

static int membarrier_register_global_expedited(void)
{
	struct mm_struct *mm = current->mm;

	if (atomic_read(&mm->membarrier_state) & MEMBARRIER_STATE_GLOBAL_EXPEDITED_READY)
		return 0;
	atomic_or(MEMBARRIER_STATE_GLOBAL_EXPEDITED, &mm->membarrier_state);
	int ret = sync_runqueues_membarrier_state(mm);
	if (ret)
		return ret;
	atomic_or(MEMBARRIER_STATE_GLOBAL_EXPEDITED_READY, &mm->membarrier_state);
	return 0;
}

static int membarrier_register_private_expedited(int flags)
{
	struct mm_struct *mm = current->mm;
	int ready_state = MEMBARRIER_STATE_PRIVATE_EXPEDITED_READY, set_state = MEMBARRIER_STATE_PRIVATE_EXPEDITED;

	if (flags == MEMBARRIER_FLAG_SYNC_CORE) {
		ready_state = MEMBARRIER_STATE_PRIVATE_EXPEDITED_SYNC_CORE_READY;
		set_state |= MEMBARRIER_STATE_PRIVATE_EXPEDITED_SYNC_CORE;
	} else if (flags == MEMBARRIER_FLAG_RSEQ) {
		ready_state = MEMBARRIER_STATE_PRIVATE_EXPEDITED_RSEQ_READY;
		set_state |= MEMBARRIER_STATE_PRIVATE_EXPEDITED_RSEQ;
	}
	if ((atomic_read(&mm->membarrier_state) & ready_state) == ready_state)
		return 0;
	atomic_or(set_state, &mm->membarrier_state);
	int ret = sync_runqueues_membarrier_state(mm);
	if (ret)
		return ret;
	atomic_or(ready_state, &mm->membarrier_state);
	return 0;
}

extern "C" long __do_sys_membarrier(int cmd, unsigned int flags, int cpu_id)
{
	switch (cmd) {
	case MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ:
		if (unlikely(flags && flags != MEMBARRIER_CMD_FLAG_CPU))
			return -EINVAL;
		break;
	default:
		if (unlikely(flags))
			return -EINVAL;
	}
	if (!(flags & MEMBARRIER_CMD_FLAG_CPU))
		cpu_id = -1;

	switch (cmd) {
	case MEMBARRIER_CMD_QUERY:
		return MEMBARRIER_CMD_BITMASK;
	case MEMBARRIER_CMD_GLOBAL:
		if (num_online_cpus() > 1)
			synchronize_rcu();
		return 0;
	case MEMBARRIER_CMD_GLOBAL_EXPEDITED:
		return membarrier_global_expedited();
	case MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED:
		return membarrier_register_global_expedited();
	case MEMBARRIER_CMD_PRIVATE_EXPEDITED:
		return membarrier_private_expedited(0, cpu_id);
	case MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED:
		return membarrier_register_private_expedited(0);
	case MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE:
		return membarrier_private_expedited(MEMBARRIER_FLAG_SYNC_CORE, cpu_id);
	case MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE:
		return membarrier_register_private_expedited(MEMBARRIER_FLAG_SYNC_CORE);
	case MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ:
		return membarrier_private_expedited(MEMBARRIER_FLAG_RSEQ, cpu_id);
	case MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_RSEQ:
		return membarrier_register_private_expedited(MEMBARRIER_FLAG_RSEQ);
	default:
		return -EINVAL;
	}
}

extern "C" long __x64_sys_membarrier(const struct pt_regs *regs)
{
	return __do_sys_membarrier((int)regs->di, (unsigned int)regs->si, (int)regs->dx);
}

extern "C" long __ia32_sys_membarrier(const struct pt_regs *regs)
{
	return __do_sys_membarrier((int)(u32)regs->bx, (unsigned int)(u32)regs->cx, (int)(u32)regs->dx);
}
