// The kernel-stack switch between two tasks: a new task enters through
// ret_from_fork into its thread function, and the two ping-pong through
// __switch_to_asm. Prints the cost of one switch (instructions under
// -icount shift=0); no figure is checked.
#include <arch/processor.h>
#include <arch/switch_to.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/string.h>

static struct task_struct peer;
__attribute__((aligned(16))) static char peer_stack[THREAD_SIZE];
static struct task_struct *boot_task;
static unsigned long peer_runs;
static struct task_struct *peer_saw_prev;

static int peer_fn(void *arg)
{
	peer_saw_prev = (struct task_struct *)arg;
	for (;;) {
		peer_runs++;
		peer_saw_prev = __switch_to_asm(&peer, boot_task);
	}
	return 0;
}

static void start_peer(void)
{
	peer = {};
	peer.stack = peer_stack;
	peer.pid = 2;
	strscpy(peer.comm, "switch-peer", sizeof(peer.comm));
	struct fork_frame *ff = (struct fork_frame *)(peer_stack + THREAD_SIZE) - 1;
	memset(ff, 0, sizeof(*ff));
	ff->frame.ret_addr = (unsigned long)ret_from_fork;
	ff->frame.bx = (unsigned long)peer_fn;
	ff->frame.r12 = 0;
	peer.thread.sp = (unsigned long)ff;
	peer_runs = 0;
}

static inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi) : : "memory");
	return ((u64)hi << 32) | lo;
}

KTEST(x86_switch, ping_pong_between_two_stacks)
{
	boot_task = current;
	start_peer();
	unsigned long flags;
	local_irq_save(flags);

	volatile unsigned long canary = 0x5a5a5a5a5a5a5a5aUL;
	struct task_struct *prev = __switch_to_asm(boot_task, &peer);
	KT_EXPECT(prev == &peer);
	KT_EXPECT(current == boot_task);
	KT_EXPECT_EQ(peer_runs, 1ul);
	KT_EXPECT_EQ(canary, 0x5a5a5a5a5a5a5a5aUL);

	const unsigned long rounds = 1000;
	u64 t0 = rdtsc_ordered();
	for (unsigned long i = 0; i < rounds; i++)
		__switch_to_asm(boot_task, &peer);
	u64 t1 = rdtsc_ordered();
	local_irq_restore(flags);

	KT_EXPECT_EQ(peer_runs, rounds + 1);
	KT_EXPECT(peer_saw_prev == boot_task);
	KT_EXPECT(current == boot_task);
	KT_EXPECT_EQ(canary, 0x5a5a5a5a5a5a5a5aUL);
	printk("    # x86_switch: %llu TSC ticks per switch between two kernel stacks\n",
	       (unsigned long long)((t1 - t0) / (2 * rounds)));
}
