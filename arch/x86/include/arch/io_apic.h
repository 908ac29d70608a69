// The IO-APIC registry: the IO-APICs the firmware tables describe, their
// register windows and GSI ranges, and the saved interrupt sources.
#pragma once

#include <arch/mpspec.h>
#include <arch/i8259.h>
#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

#ifndef MAX_IO_APICS
#define MAX_IO_APICS 128
#endif
#define MAX_IOAPIC_PIN 239

#define IO_APIC_REG_00 0x00
#define IO_APIC_REG_01 0x01
#define IO_APIC_REG_02 0x02
#define IO_APIC_REG_03 0x03

// The memory-mapped window of one IO-APIC.
struct io_apic {
	u32 index;
	u32 unused[3];
	u32 data;
	u32 unused2[11];
	u32 eoi;
};
static_assert(__builtin_offsetof(struct io_apic, data) == 0x10);
static_assert(__builtin_offsetof(struct io_apic, eoi) == 0x40);

union IO_APIC_reg_00 {
	u32 raw;
	struct {
		u32 __reserved_2 : 14, LTS : 1, delivery_type : 1, __reserved_1 : 8, ID : 8;
	} __packed bits;
};

union IO_APIC_reg_01 {
	u32 raw;
	struct {
		u32 version : 8, __reserved_2 : 7, PRQ : 1, entries : 8, __reserved_1 : 8;
	} __packed bits;
};

union IO_APIC_reg_02 {
	u32 raw;
	struct {
		u32 __reserved_2 : 24, arbitration : 4, __reserved_1 : 4;
	} __packed bits;
};

union IO_APIC_reg_03 {
	u32 raw;
	struct {
		u32 boot_DT : 1, __reserved_1 : 31;
	} __packed bits;
};

enum ioapic_domain_type {
	IOAPIC_DOMAIN_INVALID,
	IOAPIC_DOMAIN_LEGACY,
	IOAPIC_DOMAIN_STRICT,
	IOAPIC_DOMAIN_DYNAMIC,
};

struct irq_domain;
struct irq_domain_ops;
struct device_node;
struct device;
struct irq_alloc_info;

struct ioapic_domain_cfg {
	enum ioapic_domain_type type;
	const struct irq_domain_ops *ops;
	struct device_node *dev;
};

struct mp_ioapic_gsi {
	u32 gsi_base;
	u32 gsi_end;
};

__BEGIN_DECLS
// "noapic": the IO-APICs are left alone.
extern int skip_ioapic_setup;
extern int nr_ioapics;
extern u32 gsi_top;
extern int mp_irq_entries;
extern struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];

int mp_register_ioapic(int id, u32 address, u32 gsi_base, struct ioapic_domain_cfg *cfg);
int mp_ioapic_registered(u32 gsi_base);
int mp_find_ioapic(u32 gsi);
int mp_find_ioapic_pin(int ioapic, u32 gsi);
int mpc_ioapic_id(int ioapic);
unsigned int mpc_ioapic_addr(int ioapic);
unsigned int mpc_ioapic_ver(int ioapic);
int mp_ioapic_nr_pins(int ioapic);
struct mp_ioapic_gsi *mp_ioapic_gsi_routing(int ioapic);
void mp_save_irq(struct mpc_intsrc *m);
int find_irq_entry(int ioapic_idx, int pin, int type);
// Trigger and polarity of saved source `idx`, defaults resolved by bus.
bool mp_irq_is_level(int idx);
bool mp_irq_active_low(int idx);
int find_isa_irq_pin(int irq, int type);
int find_isa_irq_apic(int irq, int type);
// Trigger and polarity that the saved source for `gsi` implies; -1 when
// there is none.
int acpi_get_override_irq(u32 gsi, int *is_level, int *active_low);

// Register access. Reads go through x86_apic_ops.io_apic_read.
unsigned int native_io_apic_read(unsigned int apic, unsigned int reg);
unsigned int io_apic_read(unsigned int apic, unsigned int reg);
void io_apic_write(unsigned int apic, unsigned int reg, unsigned int value);
// Maps or unmaps the window of registry slot `ioapic` at `address`.
void ioapic_map_window(int ioapic, u32 address);
void ioapic_unmap_window(int ioapic);

void io_apic_init_mappings(void);

// Legacy interrupts 0-15 routed through an IO-APIC (bit n = IRQ n).
extern unsigned long io_apic_irqs;
#define IO_APIC_IRQ(x) (((x) >= NR_IRQS_LEGACY) || ((1UL << (x)) & io_apic_irqs))
extern atomic_t irq_mis_count;
int arch_early_ioapic_init(void);
void disable_ioapic_support(void);
void enable_IO_APIC(void);
void setup_IO_APIC(void);
void clear_IO_APIC(void);
#define IOAPIC_MAP_ALLOC 0x1
#define IOAPIC_MAP_CHECK 0x2
int mp_map_gsi_to_irq(u32 gsi, unsigned int flags, struct irq_alloc_info *info);
void mp_unmap_irq(int irq);
void ioapic_set_alloc_attr(struct irq_alloc_info *info, int node, int trigger, int polarity);
int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin);
int mp_irqdomain_create(int ioapic);
int mp_irqdomain_ioapic_idx(struct irq_domain *domain);
extern const struct irq_domain_ops mp_ioapic_irqdomain_ops;
struct ioapic_domain_cfg *mp_ioapic_domain_cfg(int ioapic);
struct irq_domain *mp_ioapic_irqdomain(int ioapic);
void mp_ioapic_set_irqdomain(int ioapic, struct irq_domain *d);
int save_ioapic_entries(void);
void mask_ioapic_entries(void);
int restore_ioapic_entries(void);
extern int disable_timer_pin_1;
void native_restore_boot_irq_mode(void);
void restore_boot_irq_mode(void);
void ioapic_zap_locks(void);
void print_IO_APICs(void);
int mp_unregister_ioapic(u32 gsi_base);
bool mp_irq_in_use(int irq);
void ioapic_alloc_saved_registers(int idx);
void ioapic_free_saved_registers(int idx);
extern int ioapic_initialized;

// One redirection entry: low word at register 0x10 + 2 * pin, high word
// at the next register.
union IO_APIC_route_entry {
	struct {
		u64 vector : 8, delivery_mode : 3, dest_mode_logical : 1, delivery_status : 1, active_low : 1,
			irr : 1, is_level : 1, masked : 1, reserved_0 : 15, reserved_1 : 17, virt_destid_8_14 : 7,
			destid_0_7 : 8;
	};
	struct {
		u32 w1, w2;
	};
};
static_assert(sizeof(union IO_APIC_route_entry) == 8);
__END_DECLS
