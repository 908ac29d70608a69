// Handlers of the processor exceptions, the per-CPU exception stacks and
// task-state segment, and the moves of entry frames between stacks.
//
// Handlers run with interrupts disabled until they enable them "as
// interrupted" (only when the frame had IF set), and disable them again
// before returning.
#include <arch/mmu_context.h>
#include <arch/desc.h>
#include <arch/io_bitmap.h>
#include <arch/processor.h>
#include <arch/extable.h>
#include <arch/fpu.h>
#include <arch/setup.h>
#include <arch/stacktrace.h>
#include <arch/syscall.h>
#include <arch/thread_info.h>
#include <arch/text-patching.h>
#include <arch/traps.h>
#include <orvek/bug.h>
#include <orvek/entry-common.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/kdebug.h>
#include <orvek/mm.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/signal.h>
#include <orvek/string.h>

#define TASK_SIZE_MAX 0x7ffffffff000UL
#define ENTRY_STACK_SIZE 4096
#define X86_CR0_TS 0x8UL
#define DR6_RESERVED 0xffff0ff0UL
#define DR_STEP 0x4000UL
#define DR_BUS_LOCK 0x800UL
#define DR_TRAP_BITS 0xfUL
#define X86_EFLAGS_TF 0x100UL

#define FPE_INTDIV 1
#define ILL_ILLOPN 2
#define BUS_ADRALN 1
#define TRAP_BRKPT 1
#define TRAP_TRACE 2
#define TRAP_HWBKPT 4

static inline void native_write_cr0(unsigned long v)
{
	asm volatile("mov %0, %%cr0" : : "r"(v) : "memory");
}

// This CPU's task-state segment: sp0 is the top of its entry stack, the
// IST slots the tops of its exception stacks.
DEFINE_PER_CPU_ALIGNED(struct tss_struct, cpu_tss_rw);

// Temporary: the exception and entry stacks live in the per-CPU data
// until the memory service maps them in the CPU entry area with guard
// pages between them.
struct exception_stacks {
	char stacks[N_EXCEPTION_STACKS][EXCEPTION_STKSZ];
};
static DEFINE_PER_CPU_ALIGNED(struct exception_stacks, exception_stacks_storage);
struct entry_stack {
	char stack[ENTRY_STACK_SIZE];
};
static DEFINE_PER_CPU_ALIGNED(struct entry_stack, entry_stack_storage);

static bool notify_stopped(int ret)
{
	return ret == NOTIFY_STOP;
}

static void cond_local_irq_enable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_enable();
}

static void cond_local_irq_disable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_disable();
}

static unsigned long current_top_of_stack(void)
{
	return (unsigned long)current->stack + THREAD_SIZE;
}

// Copies a user-mode entry frame to the top of the task stack (unless it
// is already there) and returns its new place.
extern "C" struct pt_regs *sync_regs(struct pt_regs *eregs)
{
	struct pt_regs *regs = (struct pt_regs *)current_top_of_stack() - 1;
	if (regs != eregs)
		*regs = *eregs;
	return regs;
}

// The IRET to user mode faulted: rebuild the frame below sp0 as if the
// fault had come from the IRET's target, so that user mode gets the
// signal.
extern "C" struct pt_regs *fixup_bad_iret(struct pt_regs *bad_regs)
{
	struct pt_regs tmp;
	struct pt_regs *new_stack = (struct pt_regs *)this_cpu_read(cpu_tss_rw.x86_tss.sp0) - 1;
	memcpy(&tmp.ip, (void *)bad_regs->sp, 5 * 8);
	memcpy(&tmp, bad_regs, __builtin_offsetof(struct pt_regs, ip));
	memcpy(new_stack, &tmp, sizeof(tmp));
	BUG_ON(!user_mode(new_stack));
	return new_stack;
}

static void show_signal(const char *type, const char *desc, struct pt_regs *regs, long error_code)
{
	struct task_struct *tsk = current;
	printk(KERN_INFO "traps: %s[%d] %s%s ip:%lx sp:%lx error:%lx", tsk->comm, task_pid_nr(tsk), type, desc,
	       regs->ip, regs->sp, error_code);
	print_vma_addr(KERN_CONT " in ", regs->ip);
	printk(KERN_CONT "\n");
}

static bool show_unhandled(int signr)
{
	return show_unhandled_signals && unhandled_signal(current, signr);
}

static void do_trap(int trapnr, int signr, const char *str, struct pt_regs *regs, long error_code, int sicode,
		    void __user *addr)
{
	if (!user_mode(regs)) {
		if (fixup_exception(regs, trapnr, error_code, 0))
			return;
		die(str, regs, error_code);
	}
	if (show_unhandled(signr))
		show_signal("trap ", str, regs, error_code);
	if (!sicode)
		force_sig(signr);
	else
		force_sig_fault(signr, sicode, addr);
}

static void do_error_trap(struct pt_regs *regs, long error_code, const char *str, unsigned long trapnr, int signr,
			  int sicode, void __user *addr)
{
	if (notify_stopped(notify_die(DIE_TRAP, str, regs, error_code, trapnr, signr)))
		return;
	cond_local_irq_enable(regs);
	do_trap(trapnr, signr, str, regs, error_code, sicode, addr);
	cond_local_irq_disable(regs);
}

static void __user *error_get_trap_addr(struct pt_regs *regs)
{
	return (void __user *)regs->ip;
}

// One table row per simple exception.
struct error_trap {
	const char *str;
	unsigned char trapnr;
	unsigned char signr;
	unsigned char sicode;
	bool addr;
};

static constexpr struct error_trap trap_divide = {"divide error", X86_TRAP_DE, SIGFPE, FPE_INTDIV, true};
static constexpr struct error_trap trap_overflow = {"overflow", X86_TRAP_OF, SIGSEGV, 0, false};
static constexpr struct error_trap trap_invalid_op = {"invalid opcode", X86_TRAP_UD, SIGILL, ILL_ILLOPN, true};
static constexpr struct error_trap trap_coproc = {"coprocessor segment overrun", X86_TRAP_OLD_MF, SIGFPE, 0, false};
static constexpr struct error_trap trap_invalid_tss = {"invalid TSS", X86_TRAP_TS, SIGSEGV, 0, false};
static constexpr struct error_trap trap_not_present = {"segment not present", X86_TRAP_NP, SIGBUS, 0, false};
static constexpr struct error_trap trap_stack_segment = {"stack segment", X86_TRAP_SS, SIGBUS, 0, false};

static void run_error_trap(const struct error_trap &t, struct pt_regs *regs, long error_code)
{
	irqentry_state_t state = irqentry_enter(regs);
	do_error_trap(regs, error_code, t.str, t.trapnr, t.signr, t.sicode, t.addr ? error_get_trap_addr(regs) : nullptr);
	irqentry_exit(regs, state);
}

extern "C" void exc_divide_error(struct pt_regs *regs)
{
	run_error_trap(trap_divide, regs, 0);
}

extern "C" void exc_overflow(struct pt_regs *regs)
{
	run_error_trap(trap_overflow, regs, 0);
}

extern "C" void exc_coproc_segment_overrun(struct pt_regs *regs)
{
	run_error_trap(trap_coproc, regs, 0);
}

extern "C" void exc_invalid_tss(struct pt_regs *regs, unsigned long error_code)
{
	run_error_trap(trap_invalid_tss, regs, error_code);
}

extern "C" void exc_segment_not_present(struct pt_regs *regs, unsigned long error_code)
{
	run_error_trap(trap_not_present, regs, error_code);
}

extern "C" void exc_stack_segment(struct pt_regs *regs, unsigned long error_code)
{
	run_error_trap(trap_stack_segment, regs, error_code);
}

// A kernel WARN site resumes after its UD2; a BUG site falls through to
// the "invalid opcode" oops.
static bool handle_bug(struct pt_regs *regs)
{
	if (regs->ip < TASK_SIZE_MAX || !is_valid_bugaddr(regs->ip))
		return false;
	bool handled = false;
	cond_local_irq_enable(regs);
	if (report_bug(regs->ip, regs) == BUG_TRAP_TYPE_WARN) {
		regs->ip += LEN_UD2;
		handled = true;
	}
	cond_local_irq_disable(regs);
	return handled;
}

extern "C" void exc_invalid_op(struct pt_regs *regs)
{
	if (!user_mode(regs) && handle_bug(regs))
		return;
	run_error_trap(trap_invalid_op, regs, 0);
}

extern "C" void exc_bounds(struct pt_regs *regs)
{
	irqentry_state_t state = irqentry_enter(regs);
	if (!notify_stopped(notify_die(DIE_TRAP, "bounds", regs, 0, X86_TRAP_BR, SIGSEGV))) {
		cond_local_irq_enable(regs);
		if (!user_mode(regs))
			die("bounds", regs, 0);
		do_trap(X86_TRAP_BR, SIGSEGV, "bounds", regs, 0, 0, nullptr);
		cond_local_irq_disable(regs);
	}
	irqentry_exit(regs, state);
}

extern "C" void exc_alignment_check(struct pt_regs *regs, unsigned long error_code)
{
	const char *str = "alignment check";
	irqentry_state_t state = irqentry_enter(regs);
	if (notify_stopped(notify_die(DIE_TRAP, str, regs, error_code, X86_TRAP_AC, SIGBUS)))
		goto out;
	if (!user_mode(regs))
		die("Split lock detected\n", regs, error_code);
	local_irq_enable();
	do_trap(X86_TRAP_AC, SIGBUS, str, regs, error_code, BUS_ADRALN, nullptr);
	local_irq_disable();
out:
	irqentry_exit(regs, state);
}

#define GPFSTR "general protection fault"

extern "C" void exc_general_protection(struct pt_regs *regs, unsigned long error_code)
{
	irqentry_state_t state = irqentry_enter(regs);
	cond_local_irq_enable(regs);

	if (user_mode(regs)) {
		if (show_unhandled(SIGSEGV))
			show_signal("", GPFSTR, regs, error_code);
		force_sig(SIGSEGV);
		goto exit;
	}
	if (fixup_exception(regs, X86_TRAP_GP, error_code, 0))
		goto exit;
	if (notify_stopped(notify_die(DIE_GPF, GPFSTR, regs, error_code, X86_TRAP_GP, SIGSEGV)))
		goto exit;
	if (error_code)
		die_addr("segment-related " GPFSTR, regs, error_code, 0);
	else
		// No address hint: finding the referenced address needs the
		// instruction decoder.
		die_addr(GPFSTR, regs, error_code, 0);
exit:
	cond_local_irq_disable(regs);
	irqentry_exit(regs, state);
}

static bool do_int3(struct pt_regs *regs)
{
	return notify_stopped(notify_die(DIE_INT3, "int3", regs, 0, X86_TRAP_BP, SIGTRAP));
}

extern "C" void exc_int3(struct pt_regs *regs)
{
	// A breakpoint planted by a text rewrite in progress: continue as the
	// new instruction would, before anything else looks at the trap.
	if (!user_mode(regs) && poke_int3_handler(regs))
		return;
	if (user_mode(regs)) {
		irqentry_enter_from_user_mode(regs);
		if (!do_int3(regs)) {
			cond_local_irq_enable(regs);
			do_trap(X86_TRAP_BP, SIGTRAP, "int3", regs, 0, 0, nullptr);
			cond_local_irq_disable(regs);
		}
		irqentry_exit_to_user_mode(regs);
	} else {
		irqentry_state_t state = irqentry_nmi_enter(regs);
		if (!do_int3(regs))
			die("int3", regs, 0);
		irqentry_nmi_exit(regs, state);
	}
}

static unsigned long debug_read_clear_dr6(void)
{
	unsigned long dr6;
	asm volatile("mov %%db6, %0" : "=r"(dr6));
	asm volatile("mov %0, %%db6" : : "r"(DR6_RESERVED));
	return dr6 ^ DR6_RESERVED;
}

extern "C" void exc_debug(struct pt_regs *regs)
{
	unsigned long dr6 = debug_read_clear_dr6();
	unsigned long dr7;
	asm volatile("mov %%db7, %0" : "=r"(dr7));
	if (dr7 & ~0x400UL)
		asm volatile("mov %0, %%db7" : : "r"(0UL));

	irqentry_state_t state = irqentry_nmi_enter(regs);
	WARN_ON_ONCE(user_mode(regs));
	if (dr6 && !notify_stopped(notify_die(DIE_DEBUG, "debug", regs, (long)&dr6, 0, SIGTRAP))) {
		if (WARN_ON_ONCE(dr6 & DR_STEP))
			regs->flags &= ~X86_EFLAGS_TF;
	}
	irqentry_nmi_exit(regs, state);
	if (dr7 & ~0x400UL)
		asm volatile("mov %0, %%db7" : : "r"(dr7));
}

extern "C" void noist_exc_debug(struct pt_regs *regs)
{
	unsigned long dr6 = debug_read_clear_dr6();
	WARN_ON_ONCE(!user_mode(regs));
	irqentry_enter_from_user_mode(regs);
	bool icebp = !dr6;
	if (!notify_stopped(notify_die(DIE_DEBUG, "debug", regs, (long)&dr6, 0, SIGTRAP))) {
		local_irq_enable();
		if ((dr6 & (DR_STEP | DR_TRAP_BITS)) || icebp) {
			int code = (dr6 & DR_STEP) ? TRAP_TRACE : (dr6 & DR_TRAP_BITS) ? TRAP_HWBKPT : TRAP_BRKPT;
			force_sig_fault(SIGTRAP, code, (void __user *)regs->ip);
		}
		local_irq_disable();
	}
	irqentry_exit_to_user_mode(regs);
}

extern "C" void exc_double_fault(struct pt_regs *regs, unsigned long error_code)
{
	irqentry_nmi_enter(regs);
	notify_die(DIE_TRAP, "double fault", regs, error_code, X86_TRAP_DF, SIGSEGV);
	printk(KERN_EMERG "traps: PANIC: double fault, error_code: 0x%lx\n", error_code);
	die("double fault", regs, error_code);
	panic("Machine halted.");
}

static void math_error(struct pt_regs *regs, int trapnr)
{
	const char *str = trapnr == X86_TRAP_MF ? "fpu exception" : "simd exception";
	cond_local_irq_enable(regs);
	if (!user_mode(regs)) {
		if (!fixup_exception(regs, trapnr, 0, 0) &&
		    !notify_stopped(notify_die(DIE_TRAP, str, regs, 0, trapnr, SIGFPE)))
			die(str, regs, 0);
		goto exit;
	}
	{
		// Interrupts are on again: the registers may already belong to
		// another task, so the status comes from this task's image.
		struct fpu *fpu = &current->thread.fpu;
		fpu_sync_fpstate(fpu);
		const struct fxregs_state *fx = &fpu->fpstate->regs.fxsave;
		int code = fpu_exception_code_from(fx->swd, fx->cwd, fx->mxcsr, trapnr);
		// No unmasked condition left: a spurious trap, retry the insn.
		if (code)
			force_sig_fault(SIGFPE, code, error_get_trap_addr(regs));
	}
exit:
	cond_local_irq_disable(regs);
}

extern "C" void exc_coprocessor_error(struct pt_regs *regs)
{
	irqentry_state_t state = irqentry_enter(regs);
	math_error(regs, X86_TRAP_MF);
	irqentry_exit(regs, state);
}

extern "C" void exc_simd_coprocessor_error(struct pt_regs *regs)
{
	irqentry_state_t state = irqentry_enter(regs);
	math_error(regs, X86_TRAP_XF);
	irqentry_exit(regs, state);
}

extern "C" void exc_spurious_interrupt_bug(struct pt_regs *regs)
{
	irqentry_state_t state = irqentry_enter(regs);
	irqentry_exit(regs, state);
}

extern "C" void exc_device_not_available(struct pt_regs *regs)
{
	irqentry_state_t state = irqentry_enter(regs);
	unsigned long cr0 = native_read_cr0();
	if (cr0 & X86_CR0_TS) {
		WARN(1, "CR0.TS was set");
		native_write_cr0(cr0 & ~X86_CR0_TS);
	} else {
		die("unexpected #NM exception", regs, 0);
	}
	irqentry_exit(regs, state);
}

// Only trust-domain guests raise it, and this kernel refuses to run as one.
extern "C" void exc_virtualization_exception(struct pt_regs *regs)
{
	irqentry_state_t state = irqentry_enter(regs);
	cond_local_irq_enable(regs);
	if (user_mode(regs)) {
		if (show_unhandled(SIGSEGV))
			show_signal("", "VE fault", regs, 0);
		force_sig(SIGSEGV);
	} else if (!fixup_exception(regs, X86_TRAP_VE, 0, 0) &&
		   !notify_stopped(notify_die(DIE_GPF, "VE fault", regs, 0, X86_TRAP_VE, SIGSEGV))) {
		die_addr("VE fault", regs, 0, 0);
	}
	cond_local_irq_disable(regs);
	irqentry_exit(regs, state);
}

#define X86_CR4_FSGSBASE (1UL << 16)

// Set once at boot when the processor has FSGSBASE and CR4 enables it:
// user mode may then load any GS base, and paranoid_entry takes its
// FSGSBASE form. Read by the entry code.
extern "C" bool x86_fsgsbase_enabled;
bool x86_fsgsbase_enabled;

// The per-CPU GDT entry whose limit holds the CPU number (low 12 bits)
// and node, for paranoid_entry and user-mode CPU number queries.
static void setup_getcpu(unsigned long gdt, unsigned int cpu, unsigned int node)
{
	unsigned long cpudata = cpu | ((unsigned long)node << 12);
	struct desc_struct d = {};
	d.limit0 = cpudata & 0xffff;
	d.limit1 = (cpudata >> 16) & 0xf;
	d.type = 5;
	d.s = 1;
	d.dpl = 3;
	d.p = 1;
	d.d = 1;
	memcpy((void *)(gdt + GDT_ENTRY_PER_CPU * 8), &d, sizeof(d));
}

static bool cpu_has_fsgsbase(void)
{
	u32 a, b, c, d;
	cpuid_count(7, 0, &a, &b, &c, &d);
	return b & 1;
}

// Points this CPU's TSS at its entry and exception stacks, installs the
// TSS descriptor in its GDT, loads the task register and the IDT.
extern "C" void cpu_init_exception_handling(void)
{
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);
	struct exception_stacks *es = this_cpu_ptr(&exception_stacks_storage);
	struct entry_stack *entry = this_cpu_ptr(&entry_stack_storage);

	tss->x86_tss.sp0 = (unsigned long)(entry->stack + ENTRY_STACK_SIZE);
	for (int i = 0; i < N_EXCEPTION_STACKS - 1; i++)
		tss->x86_tss.ist[i] = (unsigned long)(es->stacks[i] + EXCEPTION_STKSZ);
	tss_init_io_bitmap(tss);

	struct desc_ptr gdt;
	native_store_gdt(&gdt);
	set_tssldt_descriptor((struct ldttss_desc *)(gdt.address + GDT_ENTRY_TSS * 8), (unsigned long)tss, DESC_TSS,
			      __KERNEL_TSS_LIMIT);
	native_load_tr_desc();
	setup_getcpu(gdt.address, smp_processor_id(), 0);
	load_current_idt();
	if (cpu_has_fsgsbase()) {
		unsigned long flags;
		local_irq_save(flags);
		cr4_set_bits(X86_CR4_FSGSBASE);
		local_irq_restore(flags);
		x86_fsgsbase_enabled = true;
	}
	{
		unsigned long flags;
		local_irq_save(flags);
		cpu_setup_smep_smap();
		local_irq_restore(flags);
	}
}

extern "C" void __init trap_init(void)
{
	cr4_init_shadow();
	cpu_init_exception_handling();
	idt_setup_traps();
	syscall_init();
}

// Leaves the possibly nearly full (or IST) stack of the oops behind: the
// task ends on a fresh frame at the top of its own stack.
extern "C" void rewind_stack_and_make_dead(int signr)
{
	unsigned long top = current_top_of_stack() - sizeof(struct pt_regs);
	asm volatile("movq %0, %%rsp\n\t"
		     "xorl %%ebp, %%ebp\n\t"
		     "call make_task_dead"
		     :
		     : "r"(top), "D"(signr)
		     : "memory");
	__builtin_unreachable();
}

// Exception stacks in IST order (double fault, NMI, debug, machine check,
// VMM communication, its second stack); next_sp is the interrupted sp in
// the hardware frame at the top.
extern "C" bool in_exception_stack(unsigned long *stack, struct stack_info *info)
{
	struct exception_stacks *es = this_cpu_ptr(&exception_stacks_storage);
	unsigned long p = (unsigned long)stack;
	for (int i = 0; i < N_EXCEPTION_STACKS; i++) {
		unsigned long begin = (unsigned long)es->stacks[i], end = begin + EXCEPTION_STKSZ;
		if (p < begin || p >= end)
			continue;
		info->type = (enum stack_type)(STACK_TYPE_EXCEPTION + i);
		info->begin = (unsigned long *)begin;
		info->end = (unsigned long *)end;
		info->next_sp = (unsigned long *)((struct pt_regs *)end - 1)->sp;
		return true;
	}
	return false;
}

extern "C" bool in_entry_stack(unsigned long *stack, struct stack_info *info)
{
	struct entry_stack *e = this_cpu_ptr(&entry_stack_storage);
	unsigned long begin = (unsigned long)e->stack, end = begin + ENTRY_STACK_SIZE;
	if ((unsigned long)stack < begin || (unsigned long)stack >= end)
		return false;
	info->type = STACK_TYPE_ENTRY;
	info->begin = (unsigned long *)begin;
	info->end = (unsigned long *)end;
	info->next_sp = nullptr;
	return true;
}
