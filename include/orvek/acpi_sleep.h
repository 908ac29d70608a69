// ACPI soft-off (S5) without an interpreter: the sleep type from the
// DSDT and the power-off through the PM1 control blocks.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// PM1 control register fields.
#define ACPI_SLP_TYP_SHIFT 10
#define ACPI_SLP_TYP_MASK (7u << ACPI_SLP_TYP_SHIFT)
#define ACPI_SLP_EN (1u << 13)

__BEGIN_DECLS
// Finds the "_S5_" package in the byte code aml[0..len): 0 with the PM1a
// and PM1b sleep types, -ENOENT when there is none, -EINVAL when it is
// malformed or cut off by the end.
int acpi_find_s5(const u8 *aml, size_t len, u8 *slp_typa, u8 *slp_typb);
__END_DECLS
