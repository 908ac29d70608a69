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
#define APIC_EOI 0xb0
#define APIC_EOI_ACK 0x0
#define APIC_LDR 0xd0
#define APIC_LDR_MASK (0xffu << 24)
#define APIC_DFR 0xe0
#define APIC_DFR_FLAT 0xffffffffu
#define APIC_ICR 0x300
#define APIC_ICR_BUSY 0x01000
#define APIC_ICR2 0x310
#define BAD_APICID 0xffffu

enum apic_delivery_modes {
	APIC_DELIVERY_MODE_FIXED = 0,
	APIC_DELIVERY_MODE_LOWESTPRIO = 1,
	APIC_DELIVERY_MODE_SMI = 2,
	APIC_DELIVERY_MODE_NMI = 4,
	APIC_DELIVERY_MODE_INIT = 5,
	APIC_DELIVERY_MODE_EXTINT = 7,
};

struct cpumask;
typedef struct {
	unsigned long mask[32768 / (8 * sizeof(unsigned long))];
} physid_mask_t;

// One APIC driver: how registers are reached, how destinations are
// encoded and how IPIs go out. Slots a driver does not fill are null.
struct apic {
	void (*eoi_write)(u32 reg, u32 v);
	void (*native_eoi_write)(u32 reg, u32 v);
	void (*write)(u32 reg, u32 v);
	u32 (*read)(u32 reg);
	void (*wait_icr_idle)(void);
	u32 (*safe_wait_icr_idle)(void);
	void (*send_IPI)(int cpu, int vector);
	void (*send_IPI_mask)(const struct cpumask *mask, int vector);
	void (*send_IPI_mask_allbutself)(const struct cpumask *mask, int vector);
	void (*send_IPI_allbutself)(int vector);
	void (*send_IPI_all)(int vector);
	void (*send_IPI_self)(int vector);
	u32 disable_esr;
	enum apic_delivery_modes delivery_mode;
	bool dest_mode_logical;
	u32 (*calc_dest_apicid)(unsigned int cpu);
	u64 (*icr_read)(void);
	void (*icr_write)(u32 low, u32 high);
	int (*probe)(void);
	int (*acpi_madt_oem_check)(char *oem_id, char *oem_table_id);
	int (*apic_id_valid)(u32 apicid);
	int (*apic_id_registered)(void);
	bool (*check_apicid_used)(physid_mask_t *map, int apicid);
	void (*init_apic_ldr)(void);
	void (*ioapic_phys_id_map)(physid_mask_t *phys_map, physid_mask_t *retmap);
	void (*setup_apic_routing)(void);
	int (*cpu_present_to_apicid)(int mps_cpu);
	void (*apicid_to_cpu_present)(int phys_apicid, physid_mask_t *retmap);
	int (*check_phys_apicid_present)(int phys_apicid);
	int (*phys_pkg_id)(int cpuid_apic, int index_msb);
	u32 (*get_apic_id)(unsigned long x);
	u32 (*set_apic_id)(unsigned int id);
	int (*wakeup_secondary_cpu)(int apicid, unsigned long start_eip);
	int (*wakeup_secondary_cpu_64)(int apicid, unsigned long start_eip);
	void (*inquire_remote_apic)(int apicid);
	const char *name;
};

// Messages shown only with "apic=verbose" or "apic=debug".
#define apic_printk(v, fmt, ...)                    \
	do {                                        \
		if (apic_verbosity >= (v))          \
			printk(fmt, ##__VA_ARGS__); \
	} while (0)

__BEGIN_DECLS
// Whether the boot tick must come from the PIT (no usable local APIC timer).
bool apic_needs_pit(void);
// Choose, then set up, the interrupt delivery mode (late time set-up).
void apic_intr_mode_select(void);
void apic_intr_mode_init(void);
__END_DECLS

__BEGIN_DECLS
// The active driver: chosen on the boot CPU during set-up, then fixed.
extern struct apic *apic;
extern struct apic apic_flat;
extern struct apic apic_physflat;
extern struct apic apic_noop;
// Candidate drivers in order of precedence.
extern struct apic *const apic_drivers[];
extern const unsigned int nr_apic_drivers;

int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id);
void default_setup_apic_routing(void);
int default_apic_id_valid(u32 apicid);
u32 native_safe_apic_wait_icr_idle(void);
void native_apic_wait_icr_idle(void);
u64 native_apic_icr_read(void);
void native_apic_icr_write(u32 low, u32 id);
// Logical CPU number to firmware APIC ID; BAD_APICID when unassigned.
u32 cpuid_to_physical_apicid(unsigned int cpu);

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
