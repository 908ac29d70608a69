// The local APIC: its boot-time state, the verbosity switch shared by the
// interrupt-controller code, and the xAPIC register window.
#pragma once

#include <arch/apicdef.h>
#include <orvek/compiler.h>
#include <orvek/printk.h>
#include <orvek/atomic.h>
#include <orvek/percpu.h>
#include <orvek/types.h>

#define APIC_QUIET 0
#define APIC_VERBOSE 1
#define APIC_DEBUG 2

#define APIC_DEFAULT_PHYS_BASE 0xfee00000UL
// One bit per possible APIC ID in the present map.
#define MAX_LOCAL_APIC 32768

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
// The active driver: chosen on the boot CPU during set-up, then fixed.
extern struct apic *apic;
extern struct apic apic_flat;
extern struct apic apic_physflat;
extern struct apic apic_noop;
extern struct apic apic_x2apic_phys;
extern struct apic apic_numachip1;
extern struct apic apic_numachip2;
extern u8 numachip_system;
void flat_init_apic_ldr(void);
extern struct apic apic_x2apic_cluster;
// Candidate drivers in order of precedence.
extern struct apic *const apic_drivers[];
extern const unsigned int nr_apic_drivers;

int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id);
void default_setup_apic_routing(void);
typedef int (*wakeup_cpu_handler)(int apicid, unsigned long start_eip);
void acpi_wake_cpu_handler_update(wakeup_cpu_handler handler);
int default_apic_id_valid(u32 apicid);
u32 apic_default_calc_apicid(unsigned int cpu);
int default_cpu_present_to_apicid(int mps_cpu);
int default_check_phys_apicid_present(int phys_apicid);

// x2APIC register path and primitives (x2apic_phys.cpp).
void native_apic_msr_write(u32 reg, u32 v);
u32 native_apic_msr_read(u32 reg);
void native_apic_msr_eoi_write(u32 reg, u32 v);
void native_x2apic_icr_write(u32 low, u32 id);
u64 native_x2apic_icr_read(void);
void native_x2apic_wait_icr_idle(void);
u32 native_safe_x2apic_wait_icr_idle(void);
void __x2apic_send_IPI_dest(unsigned int apicid, int vector, unsigned int dest);
void __x2apic_send_IPI_shorthand(int vector, u32 which);
void x2apic_send_IPI_all(int vector);
void x2apic_send_IPI_allbutself(int vector);
void x2apic_send_IPI_self(int vector);
int x2apic_apic_id_valid(u32 apicid);
int x2apic_apic_id_registered(void);
u32 x2apic_get_apic_id(unsigned long id);
u32 x2apic_set_apic_id(unsigned int id);
int x2apic_phys_pkg_id(int initial_apicid, int index_msb);
u32 native_safe_apic_wait_icr_idle(void);
void native_apic_wait_icr_idle(void);
u64 native_apic_icr_read(void);
void native_apic_icr_write(u32 low, u32 id);
// Logical CPU number to firmware APIC ID; BAD_APICID when unassigned.
u32 cpuid_to_physical_apicid(unsigned int cpu);

extern int x2apic_mode;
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

enum x2apic_state_id {
	X2APIC_OFF,
	X2APIC_DISABLED,
	X2APIC_ON,
	X2APIC_ON_LOCKED,
};
extern enum x2apic_state_id x2apic_state;
extern int x2apic_phys;
extern u32 x2apic_max_apicid;
bool boot_cpu_has_x2apic(void);
int x2apic_enabled(void);
bool x2apic_hw_locked(void);
void __x2apic_enable(void);
void __x2apic_disable(void);
void x2apic_set_max_apicid(u32 apicid);
void enable_IR_x2apic(void);
void x2apic_setup(void);

enum apic_intr_mode_id {
	APIC_PIC,
	APIC_VIRTUAL_WIRE,
	APIC_VIRTUAL_WIRE_NO_CONFIG,
	APIC_SYMMETRIC_IO,
	APIC_SYMMETRIC_IO_NO_ROUTING,
};
extern enum apic_intr_mode_id apic_intr_mode;

#define APIC_EXTNMI_BSP 0
#define APIC_EXTNMI_ALL 1
#define APIC_EXTNMI_NONE 2
extern int apic_extnmi;
extern atomic_t irq_err_count;
extern bool virt_ext_dest_id;

struct irq_cfg;
struct msi_msg;
struct irq_chip;
extern struct irq_chip lapic_controller;

int lapic_get_maxlvt(void);
void setup_local_APIC(void);
void lapic_setup_esr(void);
void apic_ap_setup(void);
void init_bsp_APIC(void);
void clear_local_APIC(void);
void apic_soft_disable(void);
void disable_local_APIC(void);
void lapic_shutdown(void);
void disconnect_bsp_APIC(int virt_wire_setup);
int lapic_suspend(void);
void lapic_resume(void);
void apic_intr_mode_select(void);
void apic_intr_mode_init(void);
void sync_Arb_IDs(void);
void handle_spurious_interrupt(u8 vector);
void __irq_msi_compose_msg(struct irq_cfg *cfg, struct msi_msg *msg, bool dmar);
u32 x86_msi_msg_get_destid(struct msi_msg *msg, bool extid);
void apic_set_eoi_write(void (*eoi_write)(u32 reg, u32 v));
int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask);

// IPI senders (ipi.cpp).
void __default_send_IPI_shortcut(unsigned int shortcut, int vector);
void __default_send_IPI_dest_field(unsigned int mask, int vector, unsigned int dest);
void default_send_IPI_single_phys(int cpu, int vector);
void default_send_IPI_mask_sequence_phys(const struct cpumask *mask, int vector);
void default_send_IPI_mask_allbutself_phys(const struct cpumask *mask, int vector);
void default_send_IPI_single(int cpu, int vector);
void default_send_IPI_allbutself(int vector);
void default_send_IPI_all(int vector);
void default_send_IPI_self(int vector);
void apic_send_IPI_allbutself(unsigned int vector);
void apic_smt_update(void);
extern int apic_ipi_shorthand_off;
bool apic_use_ipi_shorthand_enabled(void);

// Local APIC timer (lapic_timer.cpp).
void setup_boot_APIC_clock(void);
void setup_secondary_APIC_clock(void);
bool apic_needs_pit(void);
void apic_check_deadline_errata(void);
void lapic_update_tsc_freq(void);
extern u32 lapic_timer_period;
struct clock_event_device;
// Each CPU's local APIC timer device, registered with the tick layer.
DECLARE_PER_CPU(struct clock_event_device, lapic_events);
extern int disable_apic_timer;

static inline u32 apic_read(u32 reg)
{
	return apic->read(reg);
}

static inline void apic_write(u32 reg, u32 v)
{
	apic->write(reg, v);
}

static inline u32 hard_smp_processor_id(void)
{
	return read_apic_id();
}

static inline void apic_eoi(void)
{
	apic->eoi_write(APIC_EOI, APIC_EOI_ACK);
}
void init_apic_mappings(void);
void vsmp_init(void);
__END_DECLS
