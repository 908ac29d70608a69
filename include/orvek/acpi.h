#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
int acpi_early_init(void);
void acpi_subsystem_init(void);
void acpi_table_upgrade(void);
void acpi_boot_table_init(void);
int early_acpi_boot_init(void);
int acpi_boot_init(void);
int acpi_mps_check(void);
__END_DECLS
