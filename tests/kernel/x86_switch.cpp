// The kernel-stack switch between two tasks: a new task enters through
// ret_from_fork into its thread function, and the two ping-pong through
// __switch_to_asm. Prints the cost of one switch (instructions under
// -icount shift=0); no figure is checked.
#include <arch/desc.h>
#include <arch/processor.h>
#include <arch/switch_to.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/task.h>
#include <orvek/string.h>

static struct task_struct peer;
__attribute__((aligned(16))) static char peer_stack[THREAD_SIZE];
static struct task_struct *boot_task;
static unsigned long peer_runs;
static struct task_struct *peer_saw_prev;
// What current read (through %gs) on the peer's side of each switch.
static struct task_struct *peer_saw_current;

static int peer_fn(void *arg)
{
	peer_saw_prev = (struct task_struct *)arg;
	for (;;) {
		peer_runs++;
		peer_saw_current = current;
		peer_saw_prev = __switch_to_asm(&peer, boot_task);
	}
	return 0;
}

static int start_peer(void)
{
	peer = {};
	peer.stack = peer_stack;
	peer.pid = 2;
	peer.flags = PF_KTHREAD;
	strscpy(peer.comm, "switch-peer", sizeof(peer.comm));
	peer_runs = 0;
	peer_saw_current = nullptr;
	struct kernel_clone_args args = {};
	args.fn = peer_fn;
	args.fn_arg = nullptr;
	return copy_thread(&peer, &args);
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
	KT_EXPECT_EQ(start_peer(), 0);
	unsigned long flags;
	local_irq_save(flags);

	volatile unsigned long canary = 0x5a5a5a5a5a5a5a5aUL;
	struct task_struct *prev = __switch_to_asm(boot_task, &peer);
	KT_EXPECT(prev == &peer);
	KT_EXPECT(current == boot_task);
	KT_EXPECT(peer_saw_current == &peer);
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
	KT_EXPECT(peer_saw_current == &peer);
	KT_EXPECT(current == boot_task);
	KT_EXPECT_EQ(canary, 0x5a5a5a5a5a5a5a5aUL);
	printk("    # x86_switch: %llu TSC ticks per switch between two kernel stacks\n",
	       (unsigned long long)((t1 - t0) / (2 * rounds)));
}

// A user thread's copy: the parent's registers with ax 0, the new stack,
// and the TLS base for the child only.
KTEST(x86_switch, copy_thread_of_a_user_thread)
{
	static struct task_struct child;
	__attribute__((aligned(16))) static char child_stack[THREAD_SIZE];
	child = {};
	child.stack = child_stack;
	struct pt_regs *parent = task_pt_regs(current);
	struct pt_regs saved = *parent;
	parent->ax = 123;
	parent->ip = 0x401000;
	parent->cs = __USER_CS;

	struct kernel_clone_args args = {};
	args.flags = CLONE_SETTLS;
	args.stack = 0x7fff0000;
	args.tls = 0x12340000;
	KT_EXPECT_EQ(copy_thread(&child, &args), 0);
	struct pt_regs *regs = task_pt_regs(&child);
	KT_EXPECT_EQ(regs->ax, 0ul);
	KT_EXPECT_EQ(regs->ip, 0x401000ul);
	KT_EXPECT_EQ(regs->sp, 0x7fff0000ul);
	KT_EXPECT_EQ(child.thread.fsbase, 0x12340000ul);
	KT_EXPECT_EQ(child.thread.fsindex, 0);
	struct inactive_task_frame *frame = (struct inactive_task_frame *)child.thread.sp;
	KT_EXPECT_EQ(frame->ret_addr, (unsigned long)ret_from_fork);
	KT_EXPECT_EQ(frame->bx, 0ul);
	KT_EXPECT_EQ(frame->bp, (unsigned long)regs + 1);
	KT_EXPECT(child.thread_info.flags & _TIF_FPU_RELOAD);

	// A TLS base at the user limit is refused.
	args.tls = 0x7ffffffff000UL;
	KT_EXPECT_EQ(copy_thread(&child, &args), -EPERM);
	*parent = saved;
}
