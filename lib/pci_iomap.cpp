// Mapping PCI base address registers to I/O-map cookies: an I/O-port BAR
// becomes a port cookie, a memory BAR an MMIO mapping.
#include <orvek/io.h>
#include <orvek/ioport.h>
#include <orvek/pci.h>

namespace {

// The BAR's window from offset, at most maxlen bytes (0: all of it).
bool bar_window(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen,
		resource_size_t *start, resource_size_t *len)
{
	*start = pci_resource_start(dev, bar);
	*len = pci_resource_len(dev, bar);
	if (*len <= offset || !*start)
		return false;
	*len -= offset;
	*start += offset;
	if (maxlen && maxlen < *len)
		*len = maxlen;
	return true;
}

} // namespace

void __iomem *pci_iomap_range(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen)
{
	resource_size_t start, len;
	unsigned long flags = pci_resource_flags(dev, bar);

	if (!bar_window(dev, bar, offset, maxlen, &start, &len))
		return nullptr;
	if (flags & IORESOURCE_IO)
		return ioport_map((unsigned long)start, (unsigned int)len);
	if (flags & IORESOURCE_MEM)
		return ioremap(start, (unsigned long)len);
	return nullptr;
}

// Write combining exists only for memory BARs.
void __iomem *pci_iomap_wc_range(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen)
{
	resource_size_t start, len;
	unsigned long flags = pci_resource_flags(dev, bar);

	if (flags & IORESOURCE_IO)
		return nullptr;
	if (!bar_window(dev, bar, offset, maxlen, &start, &len))
		return nullptr;
	if (flags & IORESOURCE_MEM)
		return ioremap_wc(start, (unsigned long)len);
	return nullptr;
}

void __iomem *pci_iomap(struct pci_dev *dev, int bar, unsigned long maxlen)
{
	return pci_iomap_range(dev, bar, 0, maxlen);
}

void __iomem *pci_iomap_wc(struct pci_dev *dev, int bar, unsigned long maxlen)
{
	return pci_iomap_wc_range(dev, bar, 0, maxlen);
}
