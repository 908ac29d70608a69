// The ACPI power-management timer.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// I/O port of the PM timer from the FADT; 0 when there is none.
extern u32 pmtmr_ioport;
// The 24-bit counter, read until three reads agree in order (for
// chipsets whose counter is not latched).
u32 acpi_pm_read_verified(void);
// The registration check: 0, -EINVAL (went backwards) or -ENODEV (stuck);
// a failing timer's port is cleared.
int acpi_pm_check_counter(void);
__END_DECLS

#define ACPI_PM_MASK 0xFFFFFFU
#define ACPI_PM_FREQ_HZ 3579545U
