// The IDT as boot leaves it, and kernel-mode exceptions through the real
// entry stubs: fix-ups, the die chain, warnings.
#include <arch/apic.h>
#include <arch/desc.h>
#include <arch/extable.h>
#include <arch/irq_vectors.h>
#include <arch/msr.h>
#include <arch/msr_ops.h>
#include <arch/nmi.h>
#include <arch/processor.h>
#include <arch/stacktrace.h>
#include <arch/traps.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/kdebug.h>
#include <orvek/ktest.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/stackdump.h>

struct gate_case {
	unsigned int vector;
	const void *target;
	unsigned int dpl;
	unsigned int ist;
};

static void expect_gate(struct ktest *t, const struct gate_case &c)
{
	const struct gate_struct *g = &idt_table[c.vector];
	KT_EXPECT_EQ(gate_offset(g), (unsigned long)c.target);
	KT_EXPECT_EQ(gate_segment(g), (unsigned long)__KERNEL_CS);
	KT_EXPECT_EQ((unsigned)g->bits.dpl, c.dpl);
	KT_EXPECT_EQ((unsigned)g->bits.ist, c.ist);
	KT_EXPECT_EQ((unsigned)g->bits.type, (unsigned)GATE_INTERRUPT);
	KT_EXPECT_EQ((unsigned)g->bits.p, 1u);
}

// The exception gates survive the device-interrupt pass; INT 3, INT 4 and
// INT 0x80 are the only gates user mode may raise.
KTEST(x86_traps, gates_after_device_pass)
{
	idt_setup_apic_and_irq_gates();
	static const struct gate_case cases[] = {
		{0x80, asm_int80_emulation, 3, 0},
		{3, asm_exc_int3, 3, 0},
		{4, asm_exc_overflow, 3, 0},
		{0, asm_exc_divide_error, 0, 0},
		{2, asm_exc_nmi, 0, IST_INDEX_NMI + 1},
		{8, asm_exc_double_fault, 0, IST_INDEX_DF + 1},
		{1, asm_exc_debug, 0, IST_INDEX_DB + 1},
		{0x12, asm_exc_machine_check, 0, IST_INDEX_MCE + 1},
		{0xe, asm_exc_page_fault, 0, 0},
		{0x20, asm_sysvec_irq_move_cleanup, 0, 0},
		{0x21, irq_entries_start + 8, 0, 0},
		{0x7f, irq_entries_start + 8 * (0x7f - 0x20), 0, 0},
		{0x81, irq_entries_start + 8 * (0x81 - 0x20), 0, 0},
		{0xec, asm_sysvec_apic_timer_interrupt, 0, 0},
		{0xef, spurious_entries_start + 8 * (0xef - 0xec), 0, 0},
		{0xf5, spurious_entries_start + 8 * (0xf5 - 0xec), 0, 0},
		{0xff, asm_sysvec_spurious_apic_interrupt, 0, 0},
	};
	for (const auto &c : cases)
		expect_gate(t, c);
	KT_EXPECT(idt_setup_done);

	struct desc_ptr idtr;
	native_store_idt(&idtr);
	KT_EXPECT_EQ(idtr.address, (unsigned long)idt_table);
	KT_EXPECT_EQ((unsigned)idtr.size, 0xfffu);
}

// Runs an instruction sequence that may fault; a fault resumes at the
// fix-up with its vector in ax, otherwise ax stays -1.
#define FAULTING(setup, insn)                                                                \
	({                                                                                   \
		long __trap = -1;                                                            \
		asm volatile(setup "\n1: " insn "\n2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT) \
			     : "+a"(__trap)                                                  \
			     :                                                               \
			     : "rdx", "rcx", "memory");                                      \
		__trap;                                                                      \
	})

KTEST(x86_traps, kernel_faults_take_fixups)
{
	// Divide by zero and general protection through a non-canonical
	// address, each resumed by its handler's fix-up.
	KT_EXPECT_EQ(FAULTING("xorl %%ecx, %%ecx; xorl %%edx, %%edx", "divl %%ecx"), X86_TRAP_DE);
	KT_EXPECT_EQ(FAULTING("movabsq $0x8000000000000000, %%rcx", "movq (%%rcx), %%rcx"), X86_TRAP_GP);
	KT_EXPECT_EQ(FAULTING("movl $3, %%ecx", "movl %%ecx, %%edx"), -1);
}

static int int3_seen;

static int int3_claim(struct notifier_block *nb, unsigned long val, void *data)
{
	(void)nb;
	struct die_args *args = (struct die_args *)data;
	if (val != DIE_INT3 || args->trapnr != X86_TRAP_BP)
		return NOTIFY_DONE;
	int3_seen++;
	return NOTIFY_STOP;
}

// A breakpoint claimed by the die chain returns behind the INT3.
KTEST(x86_traps, int3_claimed_by_die_chain)
{
	static struct notifier_block nb = {int3_claim, nullptr, 0};
	KT_EXPECT_EQ(register_die_notifier(&nb), 0);
	int3_seen = 0;
	asm volatile("int3" ::: "memory");
	asm volatile("int3" ::: "memory");
	KT_EXPECT_EQ(int3_seen, 2);
	unregister_die_notifier(&nb);
}

// A WARN site reports through the invalid-opcode handler and execution
// continues after its UD2.
KTEST(x86_traps, warn_continues)
{
	int after = 0;
	bool fired = WARN_ON(after == 0);
	after = 1;
	KT_EXPECT(fired);
	KT_EXPECT_EQ(after, 1);
}

// The boot path clears the BSS after its first CR4 read; the shadow must
// still match the register once the CPU is set up, or the next change
// through it would write back stale bits.
KTEST(x86_traps, cr4_shadow_matches_register)
{
	KT_EXPECT_EQ(cr4_shadow, native_read_cr4());
	KT_EXPECT(cr4_shadow & X86_CR4_PAE);
}

// The MSR helpers on a register every 64-bit processor has.
KTEST(x86_traps, msr_helpers)
{
	u64 efer = native_read_msr(MSR_EFER);
	KT_EXPECT_EQ(msr_set_bit(MSR_EFER, 0), 0);  // SCE already set
	KT_EXPECT_EQ(msr_clear_bit(MSR_EFER, 64), -EINVAL);
	KT_EXPECT_EQ(msr_set_bit(MSR_EFER, 64), -EINVAL);
	struct msr m;
	KT_EXPECT_EQ(msr_read(MSR_EFER, &m), 0);
	KT_EXPECT_EQ(m.q, efer);
	u32 regs[8] = {0, MSR_EFER, 0, 0, 0, 0, 0, 0};
	KT_EXPECT_EQ(rdmsr_safe_regs(regs), 0);
	KT_EXPECT_EQ(((u64)regs[2] << 32) | regs[0], efer);
	KT_EXPECT_EQ(native_read_msr(MSR_EFER), efer);
}

static int db_seen;
static enum stack_type db_stack;
static enum stack_type db_next_stack;

// Claims the single step: clears the step bit it consumes and TF.
static int db_claim(struct notifier_block *nb, unsigned long val, void *data)
{
	(void)nb;
	struct die_args *args = (struct die_args *)data;
	if (val != DIE_DEBUG)
		return NOTIFY_DONE;
	unsigned long *dr6 = (unsigned long *)args->err;
	if (!(*dr6 & 0x4000))
		return NOTIFY_DONE;
	*dr6 &= ~0x4000UL;
	args->regs->flags &= ~0x100UL;
	db_seen++;
	unsigned long here;
	struct stack_info info;
	db_stack = get_stack_info((unsigned long *)&here, current, &info, nullptr) ? STACK_TYPE_UNKNOWN : info.type;
	struct stack_info next;
	db_next_stack = (info.next_sp && !get_stack_info(info.next_sp, current, &next, nullptr)) ? next.type
												  : STACK_TYPE_UNKNOWN;
	show_stack(current, nullptr, KERN_DEFAULT);
	return NOTIFY_STOP;
}

// A kernel single step raises #DB on its own IST stack; the trace taken
// there names that stack and continues on the interrupted task stack.
KTEST(x86_traps, debug_trap_runs_on_its_ist_stack)
{
	static struct notifier_block nb = {db_claim, nullptr, 0};
	KT_EXPECT_EQ(register_die_notifier(&nb), 0);
	db_seen = 0;
	asm volatile("pushfq\n\t"
		     "orq $0x100, (%%rsp)\n\t"
		     "popfq\n\t"
		     "nop\n\t"
		     "nop"
		     :
		     :
		     : "memory", "cc");
	unregister_die_notifier(&nb);
	KT_EXPECT_EQ(db_seen, 1);
	KT_EXPECT_EQ(db_stack, STACK_TYPE_EXCEPTION + IST_INDEX_DB);
	KT_EXPECT_STREQ(stack_type_name(db_stack), "#DB");
	KT_EXPECT_EQ(db_next_stack, STACK_TYPE_TASK);

	unsigned long local, mask = 0;
	struct stack_info info;
	KT_EXPECT_EQ(get_stack_info(&local, current, &info, &mask), 0);
	KT_EXPECT_EQ(info.type, STACK_TYPE_TASK);
	KT_EXPECT_EQ(get_stack_info(&local, current, &info, &mask), -EINVAL);  // visited twice
	KT_EXPECT_EQ(get_stack_info(nullptr, current, &info, nullptr), -EINVAL);
}

extern "C" bool x86_fsgsbase_enabled;

// FSGSBASE is enabled exactly when the processor has it, and the per-CPU
// GDT entry gives paranoid_entry this CPU's number.
KTEST(x86_traps, fsgsbase_and_cpu_number)
{
	u32 a, b, c, d;
	cpuid_count(7, 0, &a, &b, &c, &d);
	KT_EXPECT_EQ(x86_fsgsbase_enabled, (bool)(b & 1));
	KT_EXPECT_EQ(!!(native_read_cr4() & (1UL << 16)), (bool)(b & 1));
	unsigned int limit;
	asm volatile("lsl %1, %0" : "=r"(limit) : "r"(0x7bU));
	KT_EXPECT_EQ(limit & 0xfff, smp_processor_id());
}

static int nest_calls, nest_depth, nest_max_depth;

// The first call leaves a second NMI pending and returns from a refused
// MSR read with IRET, which unblocks NMIs inside this handler: the nested
// NMI must only latch a repeat, run after this call has finished.
static int nested_nmi_handler(unsigned int, struct pt_regs *)
{
	if (++nest_depth > nest_max_depth)
		nest_max_depth = nest_depth;
	if (++nest_calls == 1) {
		u64 v;

		__default_send_IPI_dest_field(read_apic_id(), NMI_VECTOR, APIC_DEST_PHYSICAL);
		for (int i = 0; i < 1000; i++)
			cpu_relax();
		(void)rdmsrl_safe(0x12345678, &v);
		for (int i = 0; i < 1000; i++)
			cpu_relax();
	}
	nest_depth--;
	return NMI_HANDLED;
}

KTEST(x86_traps, nested_nmi_repeats_the_handler)
{
	if (apic == &apic_noop || disable_apic)
		return;
	static struct nmiaction act = {LIST_HEAD_INIT(act.list), nested_nmi_handler, 0, NMI_FLAG_FIRST, "ktest-nest"};
	unsigned long flags;

	KT_EXPECT_EQ(__register_nmi_handler(NMI_LOCAL, &act), 0);
	local_irq_save(flags);
	__default_send_IPI_dest_field(read_apic_id(), NMI_VECTOR, APIC_DEST_PHYSICAL);
	for (int i = 0; i < 100000 && nest_calls < 2; i++)
		cpu_relax();
	local_irq_restore(flags);
	unregister_nmi_handler(NMI_LOCAL, "ktest-nest");
	KT_EXPECT_EQ(nest_calls, 2);
	KT_EXPECT_EQ(nest_max_depth, 1);
}
