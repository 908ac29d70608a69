// The HPET timer block: a memory-mapped up-counter with comparator
// channels, used as clock source, boot tick device and TSC reference.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define HPET_MMAP_SIZE 1024

#define HPET_ID 0x000
#define HPET_PERIOD 0x004
#define HPET_CFG 0x010
#define HPET_STATUS 0x020
#define HPET_COUNTER 0x0f0
#define HPET_Tn_CFG(n) (0x100 + 0x20 * (n))
#define HPET_Tn_CMP(n) (0x108 + 0x20 * (n))
#define HPET_Tn_ROUTE(n) (0x110 + 0x20 * (n))

#define HPET_ID_NUMBER 0x00001f00U
#define HPET_ID_NUMBER_SHIFT 8
#define HPET_ID_LEGSUP 0x00008000U

#define HPET_CFG_ENABLE 0x001U
#define HPET_CFG_LEGACY 0x002U

#define HPET_TN_LEVEL 0x0002U
#define HPET_TN_ENABLE 0x0004U
#define HPET_TN_PERIODIC 0x0008U
#define HPET_TN_PERIODIC_CAP 0x0010U
#define HPET_TN_64BIT_CAP 0x0020U
#define HPET_TN_SETVAL 0x0040U
#define HPET_TN_32BIT 0x0100U
#define HPET_TN_ROUTE 0x3e00U
#define HPET_TN_FSB 0x4000U
#define HPET_TN_FSB_CAP 0x8000U
#define HPET_TN_ROUTE_SHIFT 9

// Valid counter periods in femtoseconds: 10 GHz down to 10 MHz.
#define HPET_MIN_PERIOD 100000U
#define HPET_MAX_PERIOD 100000000U

__BEGIN_DECLS
// From the ACPI HPET table; written once at boot.
extern unsigned long hpet_address;
extern u8 hpet_blockid;
extern bool boot_hpet_disable;
extern bool hpet_force_user;
extern bool hpet_msi_disable;

int is_hpet_enabled(void);
int hpet_enable(void);
void hpet_disable(void);
u32 hpet_readl(unsigned int offset);
void hpet_restart_counter(void);
__END_DECLS
