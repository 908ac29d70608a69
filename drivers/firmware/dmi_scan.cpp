// Entry points of the DMI/SMBIOS service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/dmi.h>

// Empty until the DMI/SMBIOS service is built.
extern "C" void dmi_setup(void)
{
}
