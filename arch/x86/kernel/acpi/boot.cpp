// Entry points of the boot-time ACPI tables service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/acpi.h>

// Empty until the boot-time ACPI tables service is built.
extern "C" void acpi_boot_table_init(void)
{
}

// Empty until the boot-time ACPI tables service is built.
extern "C" int early_acpi_boot_init(void)
{
	return 0;
}

// Empty until the boot-time ACPI tables service is built.
extern "C" int acpi_boot_init(void)
{
	return 0;
}

// Empty until the boot-time ACPI tables service is built.
extern "C" int acpi_mps_check(void)
{
	return 0;
}

// The CMOS index of the Simple Boot Flag from the ACPI BOOT table; -1
// until the boot-time ACPI tables are read.
int sbf_port = -1;
