// State of the x86 PCI host-bridge set-up, empty until it is built.
#include <arch/pci_x86.h>

// Whether PCI resource allocation keeps away from the E820 ranges; the
// PCI host-bridge set-up decides it once it is built.
bool pci_use_e820 = true;
