// Register dumps and call traces, unwound through the frame-pointer chain.
//
// A trace starts on the stack that holds its start pointer and continues
// on the stack that one interrupted, through the task, exception and entry
// stacks (interrupt stacks join with the interrupt entry).
#include <arch/processor.h>
#include <arch/extable.h>
#include <arch/ptrace.h>
#include <arch/stacktrace.h>
#include <arch/traps.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/kdebug.h>
#include <orvek/module.h>
#include <orvek/panic.h>
#include <orvek/preempt.h>
#include <orvek/signal.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>
#include <orvek/extable.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/stackdump.h>

#define OPCODE_BUFSIZE 64
#define PROLOGUE_SIZE 42
#define EPILOGUE_SIZE 21

// Reads len kernel bytes; false when any of them faults.
static bool copy_code_nofault(u8 *dst, unsigned long src, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		long trap = 0;
		u8 v = 0;
		asm volatile("1: movb (%2), %1\n"
			     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
			     : "+a"(trap), "+q"(v)
			     : "r"(src + i)
			     : "memory");
		if (trap)
			return false;
		dst[i] = v;
	}
	return true;
}

extern "C" void show_opcodes(struct pt_regs *regs, const char *loglvl)
{
	u8 opcodes[OPCODE_BUFSIZE];
	unsigned long prologue = regs->ip - PROLOGUE_SIZE;
	// User code bytes need the user-copy routines and are not shown yet.
	if (user_mode(regs) || !copy_code_nofault(opcodes, prologue, sizeof(opcodes))) {
		printk("%sCode: Unable to access opcode bytes at 0x%lx.\n", loglvl, prologue);
		return;
	}
	printk("%sCode: %" __stringify(PROLOGUE_SIZE) "ph <%02x> %" __stringify(EPILOGUE_SIZE) "ph\n", loglvl,
	       opcodes, opcodes[PROLOGUE_SIZE], opcodes + PROLOGUE_SIZE + 1);
}

extern "C" void show_ip(struct pt_regs *regs, const char *loglvl)
{
	printk("%sRIP: %04x:%pS\n", loglvl, (unsigned)regs->cs, (void *)regs->ip);
	show_opcodes(regs, loglvl);
}

extern "C" void show_iret_regs(struct pt_regs *regs, const char *log_lvl)
{
	show_ip(regs, log_lvl);
	printk("%sRSP: %04x:%016lx EFLAGS: %08lx", log_lvl, (unsigned)regs->ss, regs->sp, regs->flags);
}

static void __show_regs(struct pt_regs *regs, const char *log_lvl)
{
	show_iret_regs(regs, log_lvl);
	printk(KERN_CONT "\n");
	printk("%sRAX: %016lx RBX: %016lx RCX: %016lx\n", log_lvl, regs->ax, regs->bx, regs->cx);
	printk("%sRDX: %016lx RSI: %016lx RDI: %016lx\n", log_lvl, regs->dx, regs->si, regs->di);
	printk("%sRBP: %016lx R08: %016lx R09: %016lx\n", log_lvl, regs->bp, regs->r8, regs->r9);
	printk("%sR10: %016lx R11: %016lx R12: %016lx\n", log_lvl, regs->r10, regs->r11, regs->r12);
	printk("%sR13: %016lx R14: %016lx R15: %016lx\n", log_lvl, regs->r13, regs->r14, regs->r15);
	printk("%sCR0: %016lx CR2: %016lx CR3: %016lx CR4: %016lx\n", log_lvl, native_read_cr0(),
	       native_read_cr2(), native_read_cr3(), native_read_cr4());
}

static const char *const exception_stack_names[] = {"#DF", "NMI", "#DB", "#MC", "#VC", "#VC2"};

extern "C" const char *stack_type_name(enum stack_type type)
{
	if (type >= STACK_TYPE_EXCEPTION && type <= STACK_TYPE_EXCEPTION_LAST)
		return exception_stack_names[type - STACK_TYPE_EXCEPTION];
	switch (type) {
	case STACK_TYPE_TASK: return "TASK";
	case STACK_TYPE_IRQ: return "IRQ";
	case STACK_TYPE_SOFTIRQ: return "SOFTIRQ";
	case STACK_TYPE_ENTRY: return "ENTRY_TRAMPOLINE";
	default: return nullptr;
	}
}

static bool in_task_stack(unsigned long *stack, struct task_struct *task, struct stack_info *info)
{
	unsigned long begin = (unsigned long)task->stack, end = begin + THREAD_SIZE;
	if ((unsigned long)stack < begin || (unsigned long)stack >= end)
		return false;
	info->type = STACK_TYPE_TASK;
	info->begin = (unsigned long *)begin;
	info->end = (unsigned long *)end;
	info->next_sp = nullptr;
	return true;
}

extern "C" bool get_stack_info_noinstr(unsigned long *stack, struct task_struct *task, struct stack_info *info)
{
	if (in_task_stack(stack, task, info))
		return true;
	if (task != current)
		return false;
	return in_exception_stack(stack, info) || in_entry_stack(stack, info);
}

extern "C" int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info,
			      unsigned long *visit_mask)
{
	task = task ? task : current;
	if (!stack || !get_stack_info_noinstr(stack, task, info))
		goto unknown;
	// A stack met twice means the chain loops: stop there.
	if (visit_mask) {
		if (*visit_mask & (1UL << info->type)) {
			static bool warned;
			if (task == current && !warned) {
				warned = true;
				printk(KERN_WARNING "WARNING: stack recursion on stack type %d\n", info->type);
			}
			goto unknown;
		}
		*visit_mask |= 1UL << info->type;
	}
	return 0;
unknown:
	info->type = STACK_TYPE_UNKNOWN;
	return -EINVAL;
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

	// The return-address slot the frame-pointer chain reaches next: words
	// found there are reliable, other text addresses are printed with "? ".
	unsigned long *bp = regs ? (unsigned long *)regs->bp : (unsigned long *)__builtin_frame_address(0);
	if (regs && regs->ip)
		printk("%s %pSb\n", log_lvl, (void *)regs->ip);

	unsigned long visit_mask = 0;
	while (stack) {
		struct stack_info info;
		if (get_stack_info(stack, task, &info, &visit_mask)) {
			// The pointer may have run into a guard page: one page up.
			stack = (unsigned long *)(((unsigned long)stack + 4096) & ~4095UL);
			if (get_stack_info(stack, task, &info, &visit_mask))
				break;
		}
		const char *name = stack_type_name(info.type);
		if (name && info.type != STACK_TYPE_TASK)
			printk("%s <%s>\n", log_lvl, name);
		for (unsigned long *p = stack; p < info.end; p++) {
			unsigned long addr = *p;
			if (!kernel_text_address(addr))
				continue;
			bool reliable = bp && p == bp + 1;
			printk("%s %s%pBb\n", log_lvl, reliable ? "" : "? ", (void *)addr);
			if (reliable) {
				unsigned long *next = (unsigned long *)*bp;
				// An odd frame pointer marks an entry frame: the chain
				// continues with the interrupted context's bp.
				if ((unsigned long)next & 1)
					next = (unsigned long *)((struct pt_regs *)((unsigned long)next - 1))->bp;
				struct stack_info ninfo;
				bp = (next && get_stack_info_noinstr(next, task, &ninfo) &&
				      (ninfo.type != info.type || next > bp))
					     ? next
					     : nullptr;
			}
		}
		if (name && info.type != STACK_TYPE_TASK)
			printk("%s </%s>\n", log_lvl, name);
		stack = info.next_sp;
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

// Serialises oops reports between CPUs; interrupts stay disabled while it
// is held. A nested oops on the owning CPU goes on without it.
static DEFINE_RAW_SPINLOCK(die_lock);
static int die_owner = -1;	       // guarded by die_lock
static unsigned int die_nest_count;   // guarded by die_lock
int die_counter;		       // only grows
static struct pt_regs exec_summary_regs;  // the first oops's frame
static bool exec_summary_saved;

extern "C" unsigned long oops_begin(void)
{
	oops_enter();
	unsigned long flags;
	local_irq_save(flags);
	int cpu = smp_processor_id();
	if (!raw_spin_trylock(&die_lock)) {
		if (cpu != die_owner)
			raw_spin_lock(&die_lock);
	}
	die_nest_count++;
	die_owner = cpu;
	console_verbose();
	bust_spinlocks(1);
	return flags;
}

extern "C" void oops_end(unsigned long flags, struct pt_regs *regs, int signr)
{
	(void)regs;
	bust_spinlocks(0);
	die_owner = -1;
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	die_nest_count--;
	if (!die_nest_count)
		raw_spin_unlock(&die_lock);
	local_irq_restore(flags);
	oops_exit();

	if (exec_summary_saved)
		__show_regs(&exec_summary_regs, KERN_DEFAULT);
	if (!signr)
		return;
	if (in_interrupt())
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");
	rewind_stack_and_make_dead(signr);
}

static void __die_header(const char *str, struct pt_regs *regs, long err)
{
	if (!die_counter && regs) {
		exec_summary_regs = *regs;
		exec_summary_saved = true;
	}
	printk(KERN_DEFAULT "%s: %04lx [#%d]%s%s%s%s%s\n", str, err & 0xffff, ++die_counter, " PREEMPT", " SMP", "",
	       "", " NOPTI");
}

static int __die_body(const char *str, struct pt_regs *regs, long err)
{
	show_regs(regs);
	print_modules();
	return notify_die(DIE_OOPS, str, regs, err, X86_TRAP_GP, SIGSEGV) == 0x8001;
}

extern "C" int __die(const char *str, struct pt_regs *regs, long err)
{
	__die_header(str, regs, err);
	return __die_body(str, regs, err);
}

extern "C" void die(const char *str, struct pt_regs *regs, long err)
{
	unsigned long flags = oops_begin();
	int sig = SIGSEGV;
	if (__die(str, regs, err))
		sig = 0;
	oops_end(flags, regs, sig);
}

// The address is accepted for the callers' sake and not printed.
extern "C" void die_addr(const char *str, struct pt_regs *regs, long err, long gp_addr)
{
	(void)gp_addr;
	die(str, regs, err);
}
