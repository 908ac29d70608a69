// Entry points of the ACPI core service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/acpi.h>

// Empty until the ACPI core service is built.
extern "C" void acpi_table_upgrade(void)
{
}
