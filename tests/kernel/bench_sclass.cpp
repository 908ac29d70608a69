// Costs of the scheduling-class services: a membarrier PRIVATE_EXPEDITED
// call of a registered lone thread, one periodic balance pass of this CPU,
// and a policy change to SCHED_FIFO and back. Run under "-icount shift=0
// -smp 1" (bench/sclass), where the time-stamp counter advances one per
// guest instruction, so the figures are instructions per operation. It
// prints and never fails.
#include <orvek/interrupt.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/rt.h>
#include <uapi/orvek/sched.h>

#include "../../kernel/sched/sched.h"

namespace {

constexpr int kRounds = 2000;

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

} // namespace

KTEST(bench_sclass, membarrier_private_expedited)
{
	// A bare address-space record: membarrier reads only its state and
	// user count.
	static char storage[sizeof(struct mm_struct) + 256] __aligned(64);
	__builtin_memset(storage, 0, sizeof(storage));
	struct mm_struct *mm = (struct mm_struct *)storage;
	atomic_set(&mm->mm_users, 1);
	// A switch back to this task loads these tables: the kernel's.
	mm->pgd = init_mm.pgd;
	struct mm_struct *saved = current->mm;
	current->mm = mm;
	KT_EXPECT_EQ(__do_sys_membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0), 0);
	u64 t0 = rdtsc_ordered();
	for (int i = 0; i < kRounds; i++)
		__do_sys_membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
	u64 t1 = rdtsc_ordered();
	current->mm = saved;
	membarrier_update_current_mm(saved);
	printk(KERN_INFO "bench_sclass: membarrier PRIVATE_EXPEDITED: %llu instructions per call\n",
	       (unsigned long long)((t1 - t0) / kRounds));
}

KTEST(bench_sclass, balance_pass)
{
	(void)t;
	struct rq *rq = this_rq();
	u64 t0 = rdtsc_ordered();
	for (int i = 0; i < kRounds; i++) {
		rq->next_balance = jiffies;
		// The raised softirq runs the pass when bottom halves come back.
		local_bh_disable();
		trigger_load_balance(rq);
		local_bh_enable();
	}
	u64 t1 = rdtsc_ordered();
	printk(KERN_INFO "bench_sclass: balance trigger and pass (%s): %llu instructions per pass\n",
	       rq->sd ? "with domains" : "no domains", (unsigned long long)((t1 - t0) / kRounds));
}

KTEST(bench_sclass, policy_change_round_trip)
{
	(void)t;
	struct sched_param fifo = {.sched_priority = 10}, normal = {.sched_priority = 0};
	u64 t0 = rdtsc_ordered();
	for (int i = 0; i < kRounds; i++) {
		sched_setscheduler_nocheck(current, SCHED_FIFO, &fifo);
		sched_setscheduler_nocheck(current, SCHED_NORMAL, &normal);
	}
	u64 t1 = rdtsc_ordered();
	printk(KERN_INFO "bench_sclass: SCHED_FIFO and back: %llu instructions per round trip\n",
	       (unsigned long long)((t1 - t0) / kRounds));
}
