// Interrupt-source records in the form the MP configuration table uses;
// ACPI overrides are saved in the same form.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define MAX_MP_BUSSES 256
#define MAX_IRQ_SOURCES 1024

#define MP_IOAPIC 2
#define MP_INTSRC 3
#define MPC_APIC_USABLE 0x01

#define MP_IRQPOL_MASK 0x3
#define MP_IRQPOL_DEFAULT 0x0
#define MP_IRQPOL_ACTIVE_HIGH 0x1
#define MP_IRQPOL_RESERVED 0x2
#define MP_IRQPOL_ACTIVE_LOW 0x3
#define MP_IRQTRIG_MASK 0xc
#define MP_IRQTRIG_DEFAULT 0x0
#define MP_IRQTRIG_EDGE 0x4
#define MP_IRQTRIG_RESERVED 0x8
#define MP_IRQTRIG_LEVEL 0xc

enum mp_irq_source_types {
	mp_INT = 0,
	mp_NMI = 1,
	mp_SMI = 2,
	mp_ExtINT = 3,
};

struct mpc_ioapic {
	u8 type;
	u8 apicid;
	u8 apicver;
	u8 flags;
	u32 apicaddr;
};
static_assert(sizeof(struct mpc_ioapic) == 8);

#define MPC_SIGNATURE "PCMP"
#define MP_PROCESSOR 0
#define MP_BUS 1
#define MP_LINTSRC 4
#define CPU_ENABLED 1
#define CPU_BOOTPROCESSOR 2

// The floating pointer: 16 bytes on a 16-byte boundary.
struct mpf_intel {
	char signature[4];
	u32 physptr;
	u8 length;
	u8 specification;
	u8 checksum;
	u8 feature1;
	u8 feature2;
	u8 feature3;
	u8 feature4;
	u8 feature5;
};
static_assert(sizeof(struct mpf_intel) == 16);

struct mpc_table {
	char signature[4];
	u16 length;
	char spec;
	char checksum;
	char oem[8];
	char productid[12];
	u32 oemptr;
	u16 oemsize;
	u16 oemcount;
	u32 lapic;
	u32 reserved;
};
static_assert(sizeof(struct mpc_table) == 44);

struct mpc_cpu {
	u8 type;
	u8 apicid;
	u8 apicver;
	u8 cpuflag;
	u32 cpufeature;
	u32 featureflag;
	u32 reserved[2];
};
static_assert(sizeof(struct mpc_cpu) == 20);

struct mpc_bus {
	u8 type;
	u8 busid;
	u8 bustype[6];
};
static_assert(sizeof(struct mpc_bus) == 8);

struct mpc_lintsrc {
	u8 type;
	u8 irqtype;
	u16 irqflag;
	u8 srcbusid;
	u8 srcbusirq;
	u8 destapic;
	u8 destapiclint;
};
static_assert(sizeof(struct mpc_lintsrc) == 8);

struct mpc_intsrc {
	u8 type;
	u8 irqtype;
	u16 irqflag;
	u8 srcbus;
	u8 srcbusirq;
	u8 dstapic;
	u8 dstirq;
};
static_assert(sizeof(struct mpc_intsrc) == 8);

__BEGIN_DECLS
// Set by the firmware-table parsers; read by the later set-up steps.
extern int smp_found_config;
// One bit per bus number: set for ISA/EISA buses.
extern unsigned long mp_bus_not_pci[MAX_MP_BUSSES / (8 * sizeof(unsigned long))];

extern unsigned int num_processors;
extern unsigned int disabled_cpus;

u8 mpf_checksum(const void *buffer, int len);
// Walks a mapped configuration table whose header was checked: 1 when a
// processor was registered.
int smp_read_mpc_entries(struct mpc_table *mpc, int early);
void default_find_smp_config(void);
void default_get_smp_config(unsigned int early);
void e820__memblock_alloc_reserved_mpc_new(void);
__END_DECLS
