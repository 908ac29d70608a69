// Entry points of the early PCI quirks service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/pci-direct.h>

// Empty until the early PCI quirks service is built.
extern "C" void early_quirks(void)
{
}

// Empty until the early PCI quirks service is built: early PCI access is
// not enabled yet.
extern "C" bool early_pci_allowed(void)
{
	return false;
}
