// Entry points and state of the early architecture start-up.
#pragma once

#include <arch/bootparam.h>
#include <arch/pgtable.h>
#include <arch/ptrace.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;

// The per-CPU area's fixed head, reached through %gs at fixed offsets:
// the stack-protector canary must sit at byte 40, where the compiler's
// %gs-relative canary load looks for it.
struct fixed_percpu_data {
	unsigned long this_cpu_off;	   // this processor's per-CPU offset
	unsigned int cpu_number;	   // this processor's number
	int reserved;
	struct task_struct *current_task;  // the task running here
	char reserved2[16];
	unsigned long stack_canary;
};
static_assert(__builtin_offsetof(struct fixed_percpu_data, stack_canary) == 40);
#define PERCPU_CPU_NUMBER_OFFSET 8
#define PERCPU_CURRENT_TASK_OFFSET 16

struct cpuinfo_x86 {
	u8 x86;		// family
	u8 x86_vendor;
	u8 x86_model;
	u8 x86_stepping;
	int cpuid_level;
	u32 extended_cpuid_level;
	u32 x86_capability[4];	// words: 0 = leaf 1 EDX, 1 = 0x80000001 EDX, 2 = leaf 1 ECX, 3 = 0x80000001 ECX
	char x86_vendor_id[16];
	u8 x86_phys_bits;
	u8 x86_virt_bits;
	// Bring-up and topology (secondary processor start, topology maps).
	u32 apicid;
	u32 initial_apicid;
	u16 cpu_index;		// number of the CPU, nr_cpu_ids until brought up
	u16 phys_proc_id;	// package
	u16 logical_proc_id;
	u16 cpu_core_id;
	u16 cpu_die_id;
	u16 logical_die_id;
	u16 booted_cores;	// cores of the package online
	u16 x86_max_cores;
	u16 smp_num_siblings;	// threads per core
	u16 cpu_llc_id;
	u8 initialized;
	unsigned long loops_per_jiffy;
};

#define X86_VENDOR_INTEL 0
#define X86_VENDOR_AMD 2
#define X86_VENDOR_HYGON 9
#define X86_VENDOR_UNKNOWN 0xff

__BEGIN_DECLS
extern struct fixed_percpu_data fixed_percpu_data;
extern struct cpuinfo_x86 boot_cpu_data;
extern int early_recursion_flag;
extern unsigned long initial_code, initial_gs, initial_stack, initial_vc_handler;
// The CR4 features every processor starts with (also in the trampoline).
extern unsigned long mmu_cr4_features;
// The early GDT pointer's base, loaded by each processor's 64-bit start.
extern unsigned long early_gdt_descr_base;
extern u64 sev_status;

__noreturn void x86_64_start_kernel(char *real_mode_data);
__noreturn void x86_64_start_reservations(char *real_mode_data);
void copy_bootdata(char *real_mode_data);
void clear_bss(void);
void reset_early_page_tables(void);
bool __early_make_pgtable(unsigned long address, pmdval_t pmd);
void do_early_exception(struct pt_regs *regs, int trapnr);
void early_fixup_exception(struct pt_regs *regs, int trapnr);
void early_setup_idt(void);
void idt_setup_early_handler(void);
void early_cpu_init(void);
void x86_configure_nx(void);
void setup_arch(char **cmdline_p);
void *early_ioremap(resource_size_t phys, unsigned long size);
__noreturn void start_kernel(void);
__END_DECLS

__BEGIN_DECLS
// The legacy areas below 1 MiB.
void probe_roms(void);
void reserve_bios_regions(void);
void x86_early_init_platform_quirks(void);
bool x86_pnpbios_disabled(void);
void reserve_standard_io_resources(void);
// Boot-time allocations from behind the BSS, before any allocator.
void *extend_brk(size_t size, size_t align);
void setup_bios_corruption_check(void);
__END_DECLS
