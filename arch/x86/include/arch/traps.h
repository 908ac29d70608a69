// Exception numbers, entry stubs and handlers, and the staged IDT set-up.
#pragma once

#include <arch/ptrace.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

enum x86_trap {
	X86_TRAP_DE = 0,
	X86_TRAP_DB = 1,
	X86_TRAP_NMI = 2,
	X86_TRAP_BP = 3,
	X86_TRAP_OF = 4,
	X86_TRAP_BR = 5,
	X86_TRAP_UD = 6,
	X86_TRAP_NM = 7,
	X86_TRAP_DF = 8,
	X86_TRAP_OLD_MF = 9,
	X86_TRAP_TS = 10,
	X86_TRAP_NP = 11,
	X86_TRAP_SS = 12,
	X86_TRAP_GP = 13,
	X86_TRAP_PF = 14,
	X86_TRAP_SPURIOUS = 15,
	X86_TRAP_MF = 16,
	X86_TRAP_AC = 17,
	X86_TRAP_MC = 18,
	X86_TRAP_XF = 19,
	X86_TRAP_VE = 20,
	X86_TRAP_VC = 29,
	X86_TRAP_IRET = 32,
};

#define IDT_ENTRIES 256
#define NUM_EXCEPTION_VECTORS 32
#define FIRST_EXTERNAL_VECTOR 0x20
#define IA32_SYSCALL_VECTOR 0x80
#define FIRST_SYSTEM_VECTOR 0xec
#define NR_EXTERNAL_VECTORS (FIRST_SYSTEM_VECTOR - FIRST_EXTERNAL_VECTOR)
#define NR_SYSTEM_VECTORS (IDT_ENTRIES - FIRST_SYSTEM_VECTOR)

// IST slots (1-based as stored in a gate).
#define IST_INDEX_DF 0
#define IST_INDEX_NMI 1
#define IST_INDEX_DB 2
#define IST_INDEX_MCE 3
#define IST_INDEX_VC 4
#define N_EXCEPTION_STACKS 6
#define EXCEPTION_STKSZ 8192

struct desc_ptr;

__BEGIN_DECLS
// Staged IDT set-up, in boot order.
void idt_setup_early_handler(void);
void idt_setup_early_traps(void);
void idt_setup_early_pf(void);
void idt_setup_traps(void);
void idt_setup_apic_and_irq_gates(void);
void alloc_intr_gate(unsigned int n, const void *addr);
void load_current_idt(void);
void idt_invalidate(void);
void trap_init(void);
void init_espfix_bsp(void);
void init_espfix_ap(int cpu);
void arch_post_acpi_subsys_init(void);
void cpu_init_exception_handling(void);

extern struct gate_struct idt_table[];
extern unsigned long system_vectors[];
extern bool idt_setup_done;

// Entry stubs (gate targets).
extern const char asm_exc_divide_error[], asm_exc_debug[], asm_exc_nmi[], asm_exc_int3[], asm_exc_overflow[],
	asm_exc_bounds[], asm_exc_invalid_op[], asm_exc_device_not_available[], asm_exc_double_fault[],
	asm_exc_coproc_segment_overrun[], asm_exc_invalid_tss[], asm_exc_segment_not_present[],
	asm_exc_stack_segment[], asm_exc_general_protection[], asm_exc_page_fault[],
	asm_exc_spurious_interrupt_bug[], asm_exc_coprocessor_error[], asm_exc_alignment_check[],
	asm_exc_machine_check[], asm_exc_simd_coprocessor_error[], asm_exc_virtualization_exception[],
	asm_exc_vmm_communication[], asm_int80_emulation[];
extern const char asm_sysvec_reschedule_ipi[], asm_sysvec_call_function[], asm_sysvec_call_function_single[],
	asm_sysvec_irq_move_cleanup[], asm_sysvec_reboot[], asm_sysvec_thermal[], asm_sysvec_threshold[],
	asm_sysvec_deferred_error[], asm_sysvec_apic_timer_interrupt[], asm_sysvec_x86_platform_ipi[],
	asm_sysvec_kvm_posted_intr_ipi[], asm_sysvec_kvm_posted_intr_wakeup_ipi[],
	asm_sysvec_kvm_posted_intr_nested_ipi[], asm_sysvec_irq_work[], asm_sysvec_spurious_apic_interrupt[],
	asm_sysvec_error_interrupt[];
extern const char irq_entries_start[], spurious_entries_start[];
extern const char native_irq_return_iret[], asm_load_gs_index_gs_change[];
extern const char __entry_text_start[], __entry_text_end[];

// Exception handlers called by the stubs.
void exc_divide_error(struct pt_regs *regs);
void exc_overflow(struct pt_regs *regs);
void exc_bounds(struct pt_regs *regs);
void exc_invalid_op(struct pt_regs *regs);
void exc_device_not_available(struct pt_regs *regs);
void exc_coproc_segment_overrun(struct pt_regs *regs);
void exc_spurious_interrupt_bug(struct pt_regs *regs);
void exc_coprocessor_error(struct pt_regs *regs);
void exc_simd_coprocessor_error(struct pt_regs *regs);
void exc_virtualization_exception(struct pt_regs *regs);
void exc_invalid_tss(struct pt_regs *regs, unsigned long error_code);
void exc_segment_not_present(struct pt_regs *regs, unsigned long error_code);
void exc_stack_segment(struct pt_regs *regs, unsigned long error_code);
void exc_general_protection(struct pt_regs *regs, unsigned long error_code);
void exc_alignment_check(struct pt_regs *regs, unsigned long error_code);
void exc_double_fault(struct pt_regs *regs, unsigned long error_code);
void exc_int3(struct pt_regs *regs);
void exc_debug(struct pt_regs *regs);
void noist_exc_debug(struct pt_regs *regs);
void int80_emulation(struct pt_regs *regs);
void do_int80_emulation(struct pt_regs *regs);
struct pt_regs *sync_regs(struct pt_regs *eregs);
struct pt_regs *fixup_bad_iret(struct pt_regs *bad_regs);

// Handlers that other services provide.
void exc_page_fault(struct pt_regs *regs, unsigned long error_code);
void exc_nmi(struct pt_regs *regs);
void exc_machine_check(struct pt_regs *regs);
void noist_exc_machine_check(struct pt_regs *regs);
void user_exc_vmm_communication(struct pt_regs *regs, unsigned long error_code);
void kernel_exc_vmm_communication(struct pt_regs *regs, unsigned long error_code);
void common_interrupt(struct pt_regs *regs, unsigned long vector);
void spurious_interrupt(struct pt_regs *regs, unsigned long vector);
void sysvec_reschedule_ipi(struct pt_regs *regs);
void sysvec_call_function(struct pt_regs *regs);
void sysvec_call_function_single(struct pt_regs *regs);
void sysvec_irq_move_cleanup(struct pt_regs *regs);
void sysvec_reboot(struct pt_regs *regs);
void sysvec_thermal(struct pt_regs *regs);
void sysvec_threshold(struct pt_regs *regs);
void sysvec_deferred_error(struct pt_regs *regs);
void sysvec_apic_timer_interrupt(struct pt_regs *regs);
void sysvec_x86_platform_ipi(struct pt_regs *regs);
void sysvec_kvm_posted_intr_ipi(struct pt_regs *regs);
void sysvec_kvm_posted_intr_wakeup_ipi(struct pt_regs *regs);
void sysvec_kvm_posted_intr_nested_ipi(struct pt_regs *regs);
void sysvec_irq_work(struct pt_regs *regs);
void sysvec_spurious_apic_interrupt(struct pt_regs *regs);
void sysvec_error_interrupt(struct pt_regs *regs);

// The oops path.
unsigned long oops_begin(void);
void oops_end(unsigned long flags, struct pt_regs *regs, int signr);
int __die(const char *str, struct pt_regs *regs, long err);
void die(const char *str, struct pt_regs *regs, long err);
void die_addr(const char *str, struct pt_regs *regs, long err, long gp_addr);
void show_ip(struct pt_regs *regs, const char *loglvl);
void show_opcodes(struct pt_regs *regs, const char *loglvl);
void show_iret_regs(struct pt_regs *regs, const char *log_lvl);
extern int die_counter;
__noreturn void rewind_stack_and_make_dead(int signr);
__END_DECLS

static inline bool user_mode(const struct pt_regs *regs)
{
	return (regs->cs & 3) != 0;
}
