// The x86 vector space: exceptions below 0x20, the device range up to
// 0xeb, the fixed system vectors from 0xec up.
#pragma once

#include <arch/traps.h>

#define NR_VECTORS 256

// Lowest priority in use, so a pending device interrupt always beats it.
#define IRQ_MOVE_CLEANUP_VECTOR FIRST_EXTERNAL_VECTOR
// Legacy interrupt n arrives on ISA_IRQ_VECTOR(n).
#define ISA_IRQ_VECTOR(irq) (((FIRST_EXTERNAL_VECTOR + 16) & ~15) + (irq))

#define LOCAL_TIMER_VECTOR 0xec
#define HYPERV_STIMER0_VECTOR 0xed
#define HYPERV_REENLIGHTENMENT_VECTOR 0xee
// Shut-down and reserved interrupts point here; never installed.
#define MANAGED_IRQ_SHUTDOWN_VECTOR 0xef
#define POSTED_INTR_NESTED_VECTOR 0xf0
#define POSTED_INTR_WAKEUP_VECTOR 0xf1
#define POSTED_INTR_VECTOR 0xf2
#define HYPERVISOR_CALLBACK_VECTOR 0xf3
#define DEFERRED_ERROR_VECTOR 0xf4
#define IRQ_WORK_VECTOR 0xf6
#define X86_PLATFORM_IPI_VECTOR 0xf7
#define REBOOT_VECTOR 0xf8
#define THRESHOLD_APIC_VECTOR 0xf9
#define THERMAL_APIC_VECTOR 0xfa
#define CALL_FUNCTION_SINGLE_VECTOR 0xfb
#define CALL_FUNCTION_VECTOR 0xfc
#define RESCHEDULE_VECTOR 0xfd
#define ERROR_APIC_VECTOR 0xfe
#define SPURIOUS_APIC_VECTOR 0xff

#define NMI_VECTOR 0x02

static_assert(ISA_IRQ_VECTOR(0) == 0x30);
static_assert(LOCAL_TIMER_VECTOR == FIRST_SYSTEM_VECTOR);
