// Register dumps and call traces, unwound through the frame-pointer chain.
//
// Only task stacks exist so far (no interrupt or exception stacks): a
// trace walks the current task's stack from its start pointer to the top.
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/stackdump.h>

extern "C" char _text[], _etext[], _sinittext[], _einittext[];

static bool kernel_text_address(unsigned long addr)
{
	return (addr >= (unsigned long)_text && addr < (unsigned long)_etext) ||
	       (addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext);
}

static void show_ip(struct pt_regs *regs, const char *loglvl)
{
	printk("%sRIP: %04x:%pS\n", loglvl, (unsigned)regs->cs, (void *)regs->ip);
}

static void __show_regs(struct pt_regs *regs, const char *log_lvl)
{
	show_ip(regs, log_lvl);
	printk("%sRSP: %04x:%016lx EFLAGS: %08lx\n", log_lvl, (unsigned)regs->ss, regs->sp, regs->flags);
	printk("%sRAX: %016lx RBX: %016lx RCX: %016lx\n", log_lvl, regs->ax, regs->bx, regs->cx);
	printk("%sRDX: %016lx RSI: %016lx RDI: %016lx\n", log_lvl, regs->dx, regs->si, regs->di);
	printk("%sRBP: %016lx R08: %016lx R09: %016lx\n", log_lvl, regs->bp, regs->r8, regs->r9);
	printk("%sR10: %016lx R11: %016lx R12: %016lx\n", log_lvl, regs->r10, regs->r11, regs->r12);
	printk("%sR13: %016lx R14: %016lx R15: %016lx\n", log_lvl, regs->r13, regs->r14, regs->r15);
	printk("%sCR0: %016lx CR2: %016lx CR3: %016lx CR4: %016lx\n", log_lvl, native_read_cr0(),
	       native_read_cr2(), native_read_cr3(), native_read_cr4());
}

static bool on_task_stack(struct task_struct *task, const void *p, size_t len)
{
	unsigned long begin = (unsigned long)task->stack, end = begin + THREAD_SIZE;
	return (unsigned long)p >= begin && (unsigned long)p + len <= end;
}

extern "C" void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
				   const char *log_lvl)
{
	if (!task)
		task = current;
	printk("%sCall Trace:\n", log_lvl);
	if (!stack)
		stack = regs ? (unsigned long *)regs->sp : (unsigned long *)__builtin_frame_address(0);
	stack = (unsigned long *)(((unsigned long)stack + 7) & ~7UL);
	if (!on_task_stack(task, stack, sizeof(*stack)))
		return;

	// The return-address slot the frame-pointer chain reaches next: words
	// found there are reliable, other text addresses are printed with "? ".
	unsigned long *bp = regs ? (unsigned long *)regs->bp : (unsigned long *)__builtin_frame_address(0);
	if (regs && regs->ip) {
		printk("%s %pBb\n", log_lvl, (void *)regs->ip);
	}
	unsigned long *end = (unsigned long *)((unsigned long)task->stack + THREAD_SIZE);
	for (unsigned long *p = stack; p < end; p++) {
		unsigned long addr = *p;
		if (!kernel_text_address(addr))
			continue;
		bool reliable = bp && p == bp + 1;
		printk("%s %s%pBb\n", log_lvl, reliable ? "" : "? ", (void *)addr);
		if (reliable) {
			unsigned long *next = (unsigned long *)*bp;
			// The chain only goes up the stack; anything else ends it.
			bp = (next > bp && on_task_stack(task, next, 2 * sizeof(*next))) ? next : nullptr;
		}
	}
}

extern "C" void show_stack(struct task_struct *task, unsigned long *sp, const char *log_lvl)
{
	show_trace_log_lvl(task, nullptr, sp, log_lvl);
}

extern "C" void show_regs(struct pt_regs *regs)
{
	show_regs_print_info(KERN_DEFAULT);
	__show_regs(regs, KERN_DEFAULT);
	if ((regs->cs & 3) == 0)
		show_trace_log_lvl(current, regs, nullptr, KERN_DEFAULT);
}
