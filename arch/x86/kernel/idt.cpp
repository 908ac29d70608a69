// The interrupt descriptor table, built in stages during boot: early
// handlers, early traps, the early page-fault gate, the full exception set,
// then the APIC system vectors and the device-interrupt stubs.
//
// Set-up runs on the boot CPU before any other CPU starts; the table is
// not rewritten after idt_setup_apic_and_irq_gates.
#include <arch/desc.h>
#include <arch/setup.h>
#include <arch/traps.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/init.h>
#include <orvek/printk.h>
#include <orvek/string.h>

#define EARLY_IDT_HANDLER_SIZE 9

#define DPL0 0
#define DPL3 3
#define DEFAULT_STACK 0

#define G(_vector, _addr, _ist, _type, _dpl, _segment)                                              \
	{                                                                                           \
		.vector = _vector, .segment = _segment,                                             \
		.bits = {.ist = _ist, .zero = 0, .type = _type, .dpl = _dpl, .p = 1}, .addr = _addr \
	}
#define INTG(_vector, _addr) G(_vector, _addr, DEFAULT_STACK, GATE_INTERRUPT, DPL0, __KERNEL_CS)
#define SYSG(_vector, _addr) G(_vector, _addr, DEFAULT_STACK, GATE_INTERRUPT, DPL3, __KERNEL_CS)
#define ISTG(_vector, _addr, _ist) G(_vector, _addr, (_ist) + 1, GATE_INTERRUPT, DPL0, __KERNEL_CS)

extern "C" const char early_idt_handler_array[NUM_EXCEPTION_VECTORS][EARLY_IDT_HANDLER_SIZE];

static const struct idt_data early_idts[] = {
	INTG(X86_TRAP_DB, asm_exc_debug),
	SYSG(X86_TRAP_BP, asm_exc_int3),
	INTG(X86_TRAP_VE, asm_exc_virtualization_exception),
};

static const struct idt_data early_pf_idts[] = {
	INTG(X86_TRAP_PF, asm_exc_page_fault),
};

static const struct idt_data def_idts[] = {
	INTG(X86_TRAP_DE, asm_exc_divide_error),
	ISTG(X86_TRAP_NMI, asm_exc_nmi, IST_INDEX_NMI),
	INTG(X86_TRAP_BR, asm_exc_bounds),
	INTG(X86_TRAP_UD, asm_exc_invalid_op),
	INTG(X86_TRAP_NM, asm_exc_device_not_available),
	INTG(X86_TRAP_OLD_MF, asm_exc_coproc_segment_overrun),
	INTG(X86_TRAP_TS, asm_exc_invalid_tss),
	INTG(X86_TRAP_NP, asm_exc_segment_not_present),
	INTG(X86_TRAP_SS, asm_exc_stack_segment),
	INTG(X86_TRAP_GP, asm_exc_general_protection),
	INTG(X86_TRAP_SPURIOUS, asm_exc_spurious_interrupt_bug),
	INTG(X86_TRAP_MF, asm_exc_coprocessor_error),
	INTG(X86_TRAP_AC, asm_exc_alignment_check),
	INTG(X86_TRAP_XF, asm_exc_simd_coprocessor_error),
	ISTG(X86_TRAP_DF, asm_exc_double_fault, IST_INDEX_DF),
	ISTG(X86_TRAP_DB, asm_exc_debug, IST_INDEX_DB),
	ISTG(X86_TRAP_MC, asm_exc_machine_check, IST_INDEX_MCE),
	ISTG(X86_TRAP_VC, asm_exc_vmm_communication, IST_INDEX_VC),
	SYSG(X86_TRAP_OF, asm_exc_overflow),
	SYSG(IA32_SYSCALL_VECTOR, asm_int80_emulation),
};

static const struct idt_data apic_idts[] = {
	INTG(0xfd, asm_sysvec_reschedule_ipi),
	INTG(0xfc, asm_sysvec_call_function),
	INTG(0xfb, asm_sysvec_call_function_single),
	INTG(0x20, asm_sysvec_irq_move_cleanup),
	INTG(0xf8, asm_sysvec_reboot),
	INTG(0xfa, asm_sysvec_thermal),
	INTG(0xf9, asm_sysvec_threshold),
	INTG(0xf4, asm_sysvec_deferred_error),
	INTG(0xec, asm_sysvec_apic_timer_interrupt),
	INTG(0xf7, asm_sysvec_x86_platform_ipi),
	INTG(0xf2, asm_sysvec_kvm_posted_intr_ipi),
	INTG(0xf1, asm_sysvec_kvm_posted_intr_wakeup_ipi),
	INTG(0xf0, asm_sysvec_kvm_posted_intr_nested_ipi),
	INTG(0xf6, asm_sysvec_irq_work),
	INTG(0xff, asm_sysvec_spurious_apic_interrupt),
	INTG(0xfe, asm_sysvec_error_interrupt),
};

// One page, so that it can be mapped read-only once complete.
__attribute__((aligned(4096))) struct gate_struct idt_table[IDT_ENTRIES];

// Vectors taken by system gates (exceptions, the 32-bit system call and
// APIC vectors): device interrupts may use only vectors whose bit is
// clear. Changed with atomic bit operations during boot only.
unsigned long system_vectors[IDT_ENTRIES / BITS_PER_LONG];

// Written once, when the final table is installed.
bool idt_setup_done;

static constinit struct desc_ptr idt_descr = {IDT_ENTRIES * 16 - 1, 0};

static void write_idt_entry(struct gate_struct *idt, unsigned int entry, const struct gate_struct *gate)
{
	memcpy(&idt[entry], gate, sizeof(*gate));
}

static void idt_setup_from_table(struct gate_struct *idt, const struct idt_data *t, int size, bool sys)
{
	struct gate_struct desc;
	for (; size > 0; t++, size--) {
		idt_init_desc(&desc, t);
		write_idt_entry(idt, t->vector, &desc);
		if (sys)
			set_bit(t->vector, system_vectors);
	}
}

static void set_intr_gate(unsigned int n, const void *addr)
{
	BUG_ON(n > 0xff);
	struct idt_data data = INTG(n, addr);
	idt_setup_from_table(idt_table, &data, 1, false);
}

extern "C" void load_idt(const struct desc_ptr *dtr)
{
	native_load_idt(dtr);
}

extern "C" void load_current_idt(void)
{
	load_idt(&idt_descr);
}

extern "C" void idt_invalidate(void)
{
	static const struct desc_ptr idt = {0, 0};
	load_idt(&idt);
}

// Gates 0-31 point at the boot-time handlers until the real stubs arrive.
extern "C" void idt_setup_early_handler(void)
{
	for (unsigned int i = 0; i < NUM_EXCEPTION_VECTORS; i++)
		set_intr_gate(i, early_idt_handler_array[i]);
	idt_descr.address = (unsigned long)idt_table;
	load_idt(&idt_descr);
}

extern "C" void idt_setup_early_traps(void)
{
	idt_setup_from_table(idt_table, early_idts, ARRAY_SIZE(early_idts), true);
	load_idt(&idt_descr);
}

extern "C" void idt_setup_early_pf(void)
{
	idt_setup_from_table(idt_table, early_pf_idts, ARRAY_SIZE(early_pf_idts), true);
}

// Installed as system gates: otherwise the device-interrupt pass below
// would overwrite vector 0x80 with a DPL-0 stub and INT 0x80 would fault.
extern "C" void idt_setup_traps(void)
{
	idt_setup_from_table(idt_table, def_idts, ARRAY_SIZE(def_idts), true);
}

extern "C" void idt_setup_apic_and_irq_gates(void)
{
	idt_setup_from_table(idt_table, apic_idts, ARRAY_SIZE(apic_idts), true);

	for (unsigned int i = FIRST_EXTERNAL_VECTOR; i < FIRST_SYSTEM_VECTOR; i++) {
		if (test_bit(i, system_vectors))
			continue;
		set_intr_gate(i, irq_entries_start + 8 * (i - FIRST_EXTERNAL_VECTOR));
	}
	for (unsigned int i = FIRST_SYSTEM_VECTOR; i < IDT_ENTRIES; i++) {
		if (test_bit(i, system_vectors))
			continue;
		set_intr_gate(i, spurious_entries_start + 8 * (i - FIRST_SYSTEM_VECTOR));
	}
	// The read-only alias in the CPU entry area comes with the memory
	// service's entry-area mapping; until then the table stays writable
	// at its own address.
	load_idt(&idt_descr);
	idt_setup_done = true;
}

extern "C" void alloc_intr_gate(unsigned int n, const void *addr)
{
	if (WARN_ON(n < FIRST_SYSTEM_VECTOR))
		return;
	if (WARN_ON(idt_setup_done))
		return;
	if (!WARN_ON(test_and_set_bit(n, system_vectors)))
		set_intr_gate(n, addr);
}
