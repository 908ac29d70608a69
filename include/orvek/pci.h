// PCI core services, declared as far as the I/O mapping helpers use them;
// the device structure and these calls belong to the PCI core.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct device;
struct pci_dev;

// The six standard base address registers, and the device's resources
// (BARs, expansion ROM, bridge windows).
#define PCI_STD_NUM_BARS 6
#define DEVICE_COUNT_RESOURCE 17

__BEGIN_DECLS
// The device-model device of a PCI device.
struct device *pci_dev_to_dev(struct pci_dev *pdev);
// Resource bar of the device: its first and last address (both 0 when
// unassigned) and its IORESOURCE_* flags.
resource_size_t pci_resource_start(struct pci_dev *pdev, int bar);
resource_size_t pci_resource_end(struct pci_dev *pdev, int bar);
unsigned long pci_resource_flags(struct pci_dev *pdev, int bar);
// Claim and release BARs; 0 or a negative error.
int pci_request_region(struct pci_dev *pdev, int bar, const char *name);
void pci_release_region(struct pci_dev *pdev, int bar);
int pci_request_selected_regions(struct pci_dev *pdev, int mask, const char *name);
void pci_release_selected_regions(struct pci_dev *pdev, int mask);
__END_DECLS

// 0 for an unassigned resource.
static inline resource_size_t pci_resource_len(struct pci_dev *pdev, int bar)
{
	resource_size_t end = pci_resource_end(pdev, bar);

	if (!end)
		return 0;
	return end - pci_resource_start(pdev, bar) + 1;
}
