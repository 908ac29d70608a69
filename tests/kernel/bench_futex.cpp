// Cost of the futex and rseq fast paths: a private FUTEX_WAKE with nobody
// waiting (key, hash and the bucket's waiter count, no lock), through the
// system-call decoder and directly, and the restartable-sequence refresh
// a registered thread runs on its way back to user mode when it was not
// inside a critical section. Run under "-icount shift=0 -smp 1"
// (bench/futex): figures are guest instructions per operation. It prints
// and never fails.
#include <arch/pgtable.h>
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/rseq.h>
#include <orvek/sched.h>
#include <orvek/string.h>

#include "../../kernel/futex/futex.h"

namespace {

constexpr int kRounds = 10000;
constexpr unsigned long kBase = 0x8000000000UL;

__attribute__((aligned(4096))) u64 bf_pud[512];
__attribute__((aligned(4096))) u64 bf_pmd[512];
__attribute__((aligned(4096))) u64 bf_pte[512];
__attribute__((aligned(4096))) u8 bf_page[4096];

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

// One user page at kBase in the shared kernel table (test-only).
void map_page(void)
{
	u64 *pgd = (u64 *)__va(native_read_cr3() & PAGE_MASK);
	if (pgd[1])
		return;
	bf_pud[0] = __pa(bf_pmd) | 7;
	bf_pmd[0] = __pa(bf_pte) | 7;
	bf_pte[0] = __pa(bf_page) | 7;
	pgd[1] = __pa(bf_pud) | 7;
	native_write_cr3(native_read_cr3());
}

} // namespace

KTEST(bench_futex, wake_without_waiters)
{
	u32 __user *uaddr = (u32 __user *)kBase;
	u64 start = rdtsc_ordered();
	for (int i = 0; i < kRounds; i++)
		do_futex(uaddr, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0, 0);
	u64 mid = rdtsc_ordered();
	for (int i = 0; i < kRounds; i++)
		futex_wake(uaddr, 0, 1, FUTEX_BITSET_MATCH_ANY);
	u64 end = rdtsc_ordered();
	pr_info("bench_futex: %llu instructions per private FUTEX_WAKE without waiters\n",
		(unsigned long long)((mid - start) / kRounds));
	pr_info("bench_futex: %llu instructions per futex_wake without waiters\n",
		(unsigned long long)((end - mid) / kRounds));
}

KTEST(bench_futex, rseq_refresh_outside_a_section)
{
	struct pt_regs regs = {};
	map_page();
	memset(bf_page, 0, sizeof(bf_page));
	regs.ip = kBase + 0x800;
	current->rseq = (struct rseq __user *)kBase;
	current->rseq_sig = 0x53053053;
	u64 start = rdtsc_ordered();
	for (int i = 0; i < kRounds; i++)
		__rseq_handle_notify_resume(nullptr, &regs);
	u64 end = rdtsc_ordered();
	current->rseq = nullptr;
	current->rseq_sig = 0;
	pr_info("bench_futex: %llu instructions per rseq refresh on return to user mode\n",
		(unsigned long long)((end - start) / kRounds));
}
