// Boot-time access to the firmware's ACPI tables: the root pointer, the
// root table's list, checksummed tables and the iteration over a table's
// subtables. There is no interpreter; only static tables are read.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define ACPI_SIG_RSDP "RSD PTR "
#define ACPI_SIG_RSDT "RSDT"
#define ACPI_SIG_XSDT "XSDT"
#define ACPI_SIG_MADT "APIC"
#define ACPI_SIG_FADT "FACP"
#define ACPI_SIG_HPET "HPET"
#define ACPI_SIG_BOOT "BOOT"
#define ACPI_SIG_BGRT "BGRT"

#define ACPI_NAMESEG_SIZE 4
#define ACPI_OEM_ID_SIZE 6
#define ACPI_OEM_TABLE_ID_SIZE 8

// The root pointer: 20 bytes checksummed in revision 0, 36 bytes with the
// extended checksum from revision 2 on.
struct __packed acpi_table_rsdp {
	char signature[8];
	u8 checksum;
	char oem_id[ACPI_OEM_ID_SIZE];
	u8 revision;
	u32 rsdt_physical_address;
	u32 length;
	u64 xsdt_physical_address;
	u8 extended_checksum;
	u8 reserved[3];
};
static_assert(sizeof(struct acpi_table_rsdp) == 36);
#define ACPI_RSDP_REV0_SIZE 20
#define ACPI_RSDP_CHECKSUM_LENGTH 20
#define ACPI_RSDP_XCHECKSUM_LENGTH 36

struct __packed acpi_table_header {
	char signature[ACPI_NAMESEG_SIZE];
	u32 length;
	u8 revision;
	u8 checksum;
	char oem_id[ACPI_OEM_ID_SIZE];
	char oem_table_id[ACPI_OEM_TABLE_ID_SIZE];
	u32 oem_revision;
	char asl_compiler_id[ACPI_NAMESEG_SIZE];
	u32 asl_compiler_revision;
};
static_assert(sizeof(struct acpi_table_header) == 36);

struct __packed acpi_subtable_header {
	u8 type;
	u8 length;
};

struct __packed acpi_generic_address {
	u8 space_id;
	u8 bit_width;
	u8 bit_offset;
	u8 access_width;
	u64 address;
};
static_assert(sizeof(struct acpi_generic_address) == 12);
#define ACPI_ADR_SPACE_SYSTEM_MEMORY 0
#define ACPI_ADR_SPACE_SYSTEM_IO 1

struct __packed acpi_table_madt {
	struct acpi_table_header header;
	u32 address;
	u32 flags;
};
static_assert(sizeof(struct acpi_table_madt) == 44);
#define ACPI_MADT_PCAT_COMPAT 1

enum acpi_madt_type {
	ACPI_MADT_TYPE_LOCAL_APIC = 0,
	ACPI_MADT_TYPE_IO_APIC = 1,
	ACPI_MADT_TYPE_INTERRUPT_OVERRIDE = 2,
	ACPI_MADT_TYPE_NMI_SOURCE = 3,
	ACPI_MADT_TYPE_LOCAL_APIC_NMI = 4,
	ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE = 5,
	ACPI_MADT_TYPE_IO_SAPIC = 6,
	ACPI_MADT_TYPE_LOCAL_SAPIC = 7,
	ACPI_MADT_TYPE_INTERRUPT_SOURCE = 8,
	ACPI_MADT_TYPE_LOCAL_X2APIC = 9,
	ACPI_MADT_TYPE_LOCAL_X2APIC_NMI = 10,
	ACPI_MADT_TYPE_MULTIPROC_WAKEUP = 16,
};

#define ACPI_MADT_ENABLED 1
#define ACPI_MADT_ONLINE_CAPABLE 2
#define ACPI_MADT_POLARITY_MASK 3
#define ACPI_MADT_TRIGGER_MASK (3 << 2)

struct __packed acpi_madt_local_apic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u32 lapic_flags;
};
static_assert(sizeof(struct acpi_madt_local_apic) == 8);

struct __packed acpi_madt_io_apic {
	struct acpi_subtable_header header;
	u8 id;
	u8 reserved;
	u32 address;
	u32 global_irq_base;
};
static_assert(sizeof(struct acpi_madt_io_apic) == 12);

struct __packed acpi_madt_interrupt_override {
	struct acpi_subtable_header header;
	u8 bus;
	u8 source_irq;
	u32 global_irq;
	u16 inti_flags;
};
static_assert(sizeof(struct acpi_madt_interrupt_override) == 10);

struct __packed acpi_madt_nmi_source {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 global_irq;
};
static_assert(sizeof(struct acpi_madt_nmi_source) == 8);

struct __packed acpi_madt_local_apic_nmi {
	struct acpi_subtable_header header;
	u8 processor_id;
	u16 inti_flags;
	u8 lint;
};
static_assert(sizeof(struct acpi_madt_local_apic_nmi) == 6);

struct __packed acpi_madt_local_apic_override {
	struct acpi_subtable_header header;
	u16 reserved;
	u64 address;
};
static_assert(sizeof(struct acpi_madt_local_apic_override) == 12);

struct __packed acpi_madt_local_sapic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u8 eid;
	u8 reserved[3];
	u32 lapic_flags;
	u32 uid;
	// A string of at least one byte (its terminator) follows.
	char uid_string[1];
};
static_assert(sizeof(struct acpi_madt_local_sapic) == 17);

struct __packed acpi_madt_local_x2apic {
	struct acpi_subtable_header header;
	u16 reserved;
	u32 local_apic_id;
	u32 lapic_flags;
	u32 uid;
};
static_assert(sizeof(struct acpi_madt_local_x2apic) == 16);

struct __packed acpi_madt_local_x2apic_nmi {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 uid;
	u8 lint;
	u8 reserved[3];
};
static_assert(sizeof(struct acpi_madt_local_x2apic_nmi) == 12);

struct __packed acpi_madt_multiproc_wakeup {
	struct acpi_subtable_header header;
	u16 mailbox_version;
	u32 reserved;
	u64 base_address;
};
static_assert(sizeof(struct acpi_madt_multiproc_wakeup) == 16);

// The FADT up to the extended PM timer block; shorter, older tables are
// read as far as they go and the rest counts as zero.
struct __packed acpi_table_fadt {
	struct acpi_table_header header;
	u32 facs;
	u32 dsdt;
	u8 model;
	u8 preferred_profile;
	u16 sci_interrupt;
	u32 smi_command;
	u8 acpi_enable;
	u8 acpi_disable;
	u8 s4_bios_request;
	u8 pstate_control;
	u32 pm1a_event_block;
	u32 pm1b_event_block;
	u32 pm1a_control_block;
	u32 pm1b_control_block;
	u32 pm2_control_block;
	u32 pm_timer_block;
	u32 gpe0_block;
	u32 gpe1_block;
	u8 pm1_event_length;
	u8 pm1_control_length;
	u8 pm2_control_length;
	u8 pm_timer_length;
	u8 gpe0_block_length;
	u8 gpe1_block_length;
	u8 gpe1_base;
	u8 cst_control;
	u16 c2_latency;
	u16 c3_latency;
	u16 flush_size;
	u16 flush_stride;
	u8 duty_offset;
	u8 duty_width;
	u8 day_alarm;
	u8 month_alarm;
	u8 century;
	u16 boot_flags;
	u8 reserved;
	u32 flags;
	struct acpi_generic_address reset_register;
	u8 reset_value;
	u16 arm_boot_flags;
	u8 minor_revision;
	u64 Xfacs;
	u64 Xdsdt;
	struct acpi_generic_address xpm1a_event_block;
	struct acpi_generic_address xpm1b_event_block;
	struct acpi_generic_address xpm1a_control_block;
	struct acpi_generic_address xpm1b_control_block;
	struct acpi_generic_address xpm2_control_block;
	struct acpi_generic_address xpm_timer_block;
};
static_assert(__builtin_offsetof(struct acpi_table_fadt, sci_interrupt) == 46);
static_assert(__builtin_offsetof(struct acpi_table_fadt, pm_timer_block) == 76);
static_assert(__builtin_offsetof(struct acpi_table_fadt, boot_flags) == 109);
static_assert(__builtin_offsetof(struct acpi_table_fadt, minor_revision) == 131);
static_assert(__builtin_offsetof(struct acpi_table_fadt, xpm_timer_block) == 208);

#define ACPI_FADT_LEGACY_DEVICES (1u << 0)
#define ACPI_FADT_8042 (1u << 1)
#define ACPI_FADT_NO_VGA (1u << 2)
#define ACPI_FADT_NO_CMOS_RTC (1u << 5)
#define ACPI_FADT_HW_REDUCED (1u << 20)

struct __packed acpi_table_boot {
	struct acpi_table_header header;
	u8 cmos_index;
	u8 reserved[3];
};

struct __packed acpi_table_hpet {
	struct acpi_table_header header;
	u32 id;
	struct acpi_generic_address address;
	u8 sequence;
	u16 minimum_tick;
	u8 flags;
};
static_assert(sizeof(struct acpi_table_hpet) == 56);

// A handler sees one subtable; `end` is the address just past the table.
typedef int (*acpi_tbl_entry_handler)(struct acpi_subtable_header *header, const unsigned long end);
typedef int (*acpi_tbl_table_handler)(struct acpi_table_header *table);

struct acpi_subtable_proc {
	int id;
	acpi_tbl_entry_handler handler;
	int count;	// entries handled, filled in by the walk
};

__BEGIN_DECLS
extern u8 acpi_gbl_do_not_use_xsdt;
extern u8 acpi_gbl_reduced_hardware;
// Copy of the FADT taken when the tables are located; zero without one.
extern struct acpi_table_fadt acpi_gbl_FADT;

extern int acpi_disabled;
extern int acpi_pci_disabled;
extern int acpi_noirq;
extern int acpi_strict;
extern int acpi_lapic;
extern int acpi_ioapic;
extern int acpi_irq_model;

struct device;
// ACPI trigger and polarity values at the GSI interface.
#define ACPI_LEVEL_SENSITIVE 0
#define ACPI_EDGE_SENSITIVE 1
#define ACPI_ACTIVE_HIGH 0
#define ACPI_ACTIVE_LOW 1
int acpi_register_gsi(struct device *dev, u32 gsi, int trigger, int polarity);
void acpi_unregister_gsi(u32 gsi);
int acpi_gsi_to_irq(u32 gsi, unsigned int *irq);
int acpi_isa_irq_to_gsi(unsigned int isa_irq, u32 *gsi);
void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger);
int __acpi_acquire_global_lock(unsigned int *lock);
int __acpi_release_global_lock(unsigned int *lock);
// PCI interrupt routing: marks a legacy interrupt level-triggered in the
// 8259's edge/level register.
void elcr_set_level_irq(unsigned int irq);
extern int sbf_port;

void acpi_penalize_sci_irq(int irq, int trigger, int polarity);

// Pure helpers on memory the caller has mapped.
u8 acpi_tb_checksum(const void *buffer, u32 length);
bool acpi_rsdp_valid(const struct acpi_table_rsdp *rsdp, u32 mapped);
const struct acpi_table_rsdp *acpi_scan_rsdp(const void *area, u32 length);
// Smallest length a MADT subtable of this type may have; 2 for types not
// interpreted here.
u32 acpi_madt_entry_min_size(u8 type);
// Walks the subtables that follow the first `header_size` bytes of `table`,
// whose mapping covers `table_size` bytes. Stops with -EINVAL at an entry
// that does not fit in the table or, for a MADT, is shorter than its type.
int acpi_parse_entries_in_table(struct acpi_table_header *table, u32 table_size,
				unsigned long header_size, struct acpi_subtable_proc *proc,
				int proc_num, unsigned int max_entries);

// Table access during boot, through the early mappings.
u64 acpi_os_get_root_pointer(void);
int acpi_locate_initial_tables(void);
void acpi_reserve_initial_tables(void);
void acpi_table_init_complete(void);
struct acpi_table_header *acpi_get_table_early(const char *signature, u32 instance);
void acpi_put_table_early(struct acpi_table_header *table);
int acpi_table_parse(const char *id, acpi_tbl_table_handler handler);
int acpi_table_parse_entries_array(const char *id, unsigned long table_size,
				   struct acpi_subtable_proc *proc, int proc_num,
				   unsigned int max_entries);
int acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler,
			  unsigned int max_entries);
void acpi_table_print_madt_entry(struct acpi_subtable_header *header);

int acpi_early_init(void);
void acpi_subsystem_init(void);
void acpi_table_upgrade(void);
void acpi_boot_table_init(void);
int early_acpi_boot_init(void);
int acpi_boot_init(void);
int acpi_mps_check(void);
void acpi_generic_reduced_hw_init(void);
__END_DECLS
