// The ACPI power-management timer.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// I/O port of the PM timer from the FADT; 0 when there is none.
extern u32 pmtmr_ioport;
__END_DECLS
