// The local APIC: its boot-time state, the verbosity switch shared by the
// interrupt-controller code, and the xAPIC register window.
#pragma once

#include <orvek/compiler.h>
#include <orvek/printk.h>
#include <orvek/types.h>

#define APIC_QUIET 0
#define APIC_VERBOSE 1
#define APIC_DEBUG 2

#define APIC_DEFAULT_PHYS_BASE 0xfee00000UL
// One bit per possible APIC ID in the present map.
#define MAX_LOCAL_APIC 32768

// xAPIC register offsets.
#define APIC_ID 0x20
#define APIC_LVR 0x30
#define APIC_LVR_VERSION(x) ((x) & 0xffu)

// Messages shown only with "apic=verbose" or "apic=debug".
#define apic_printk(v, fmt, ...)                    \
	do {                                        \
		if (apic_verbosity >= (v))          \
			printk(fmt, ##__VA_ARGS__); \
	} while (0)

__BEGIN_DECLS
extern int apic_verbosity;
extern int disable_apic;
extern unsigned long mp_lapic_addr;
extern unsigned long apic_phys;
extern u32 boot_cpu_physical_apicid;
extern u8 boot_cpu_apic_version;
extern u32 max_physical_apicid;
extern u32 disabled_cpu_apicid;
extern unsigned long phys_cpu_present_map[MAX_LOCAL_APIC / (8 * sizeof(unsigned long))];

u32 native_apic_mem_read(u32 reg);
void native_apic_mem_write(u32 reg, u32 v);
u32 read_apic_id(void);
void register_lapic_address(unsigned long address);
bool boot_cpu_has_apic(void);
// Gives the processor with this APIC ID a logical CPU number.
int generic_processor_info(int apicid, int version);
bool arch_match_cpu_phys_id(int cpu, u64 phys_id);

void check_x2apic(void);
void init_apic_mappings(void);
void vsmp_init(void);
__END_DECLS
