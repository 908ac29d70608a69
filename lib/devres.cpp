// Managed I/O mappings: each successful call leaves one record on the
// device, whose release routine undoes the mapping when the driver
// detaches or its probe fails, newest first. The calls run in process
// context during probe and removal and may sleep.
#include <orvek/bug.h>
#include <orvek/devres.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/io.h>
#include <orvek/ioport.h>
#include <orvek/pci.h>

struct pcim_iomap_devres {
	void __iomem *table[PCIM_IOMAP_MAX];
};

struct arch_io_reserve_memtype_wc_devres {
	resource_size_t start;
	resource_size_t size;
};

// Release routines and matchers carry C names: the device model prints a
// record's routine name when it debugs managed resources.
extern "C" {

static void devm_ioremap_release(struct device *dev, void *res)
{
	(void)dev;
	iounmap(*(void __iomem **)res);
}

static int devm_ioremap_match(struct device *dev, void *res, void *match_data)
{
	(void)dev;
	return *(void **)res == match_data;
}

static void devm_ioport_map_release(struct device *dev, void *res)
{
	(void)dev;
	ioport_unmap(*(void __iomem **)res);
}

static int devm_ioport_map_match(struct device *dev, void *res, void *match_data)
{
	(void)dev;
	return *(void **)res == match_data;
}

// pci_iounmap decides from the cookie alone, so the device is not needed.
static void pcim_iomap_release(struct device *gendev, void *res)
{
	struct pcim_iomap_devres *dr = (struct pcim_iomap_devres *)res;

	(void)gendev;
	for (void __iomem *cookie : dr->table) {
		if (cookie)
			pci_iounmap(nullptr, cookie);
	}
}

static void devm_arch_phys_ac_add_release(struct device *dev, void *res)
{
	(void)dev;
	arch_phys_wc_del(*(int *)res);
}

static void devm_arch_io_free_memtype_wc_release(struct device *dev, void *res)
{
	struct arch_io_reserve_memtype_wc_devres *dr = (struct arch_io_reserve_memtype_wc_devres *)res;

	(void)dev;
	arch_io_free_memtype_wc(dr->start, dr->size);
}

} // extern "C"

namespace {

void __iomem *__devm_ioremap(struct device *dev, resource_size_t offset, resource_size_t size,
			     enum devm_ioremap_type type)
{
	void __iomem **ptr = (void __iomem **)devres_alloc_node(devm_ioremap_release, sizeof(*ptr), GFP_KERNEL,
								 dev_to_node(dev));
	void __iomem *addr = nullptr;

	if (!ptr)
		return nullptr;
	switch (type) {
	case DEVM_IOREMAP:
		addr = ioremap(offset, (unsigned long)size);
		break;
	case DEVM_IOREMAP_UC:
		addr = ioremap_uc(offset, (unsigned long)size);
		break;
	case DEVM_IOREMAP_WC:
		addr = ioremap_wc(offset, (unsigned long)size);
		break;
	case DEVM_IOREMAP_NP:
		break; // no non-posted mapping on this platform
	}
	if (addr) {
		*ptr = addr;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return addr;
}

} // namespace

void __iomem *devm_ioremap(struct device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, DEVM_IOREMAP);
}

void __iomem *devm_ioremap_uc(struct device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, DEVM_IOREMAP_UC);
}

void __iomem *devm_ioremap_wc(struct device *dev, resource_size_t offset, resource_size_t size)
{
	return __devm_ioremap(dev, offset, size, DEVM_IOREMAP_WC);
}

// The mapping goes even when no record matched.
void devm_iounmap(struct device *dev, void __iomem *addr)
{
	WARN_ON(devres_destroy(dev, devm_ioremap_release, devm_ioremap_match, (void *)addr));
	iounmap(addr);
}

void __iomem *__devm_ioremap_resource(struct device *dev, const struct resource *res,
				      enum devm_ioremap_type type)
{
	BUG_ON(!dev);
	if (!res || resource_type(res) != IORESOURCE_MEM) {
		dev_err(dev, "invalid resource\n");
		return IOMEM_ERR_PTR(-EINVAL);
	}
	if (type == DEVM_IOREMAP && (res->flags & IORESOURCE_MEM_NONPOSTED))
		type = DEVM_IOREMAP_NP;

	resource_size_t size = resource_size(res);
	char *pretty_name;
	if (res->name)
		pretty_name = devm_kasprintf(dev, GFP_KERNEL, "%s %s", dev_name(dev), res->name);
	else
		pretty_name = devm_kstrdup(dev, dev_name(dev), GFP_KERNEL);
	if (!pretty_name) {
		dev_err(dev, "can't generate pretty name for resource %pR\n", res);
		return IOMEM_ERR_PTR(-ENOMEM);
	}
	if (!devm_request_mem_region(dev, res->start, size, pretty_name)) {
		dev_err(dev, "can't request region for resource %pR\n", res);
		return IOMEM_ERR_PTR(-EBUSY);
	}
	void __iomem *dest_ptr = __devm_ioremap(dev, res->start, size, type);
	if (!dest_ptr) {
		dev_err(dev, "ioremap failed for resource %pR\n", res);
		devm_release_mem_region(dev, res->start, size);
		dest_ptr = IOMEM_ERR_PTR(-ENOMEM);
	}
	return dest_ptr;
}

void __iomem *devm_ioremap_resource(struct device *dev, const struct resource *res)
{
	return __devm_ioremap_resource(dev, res, DEVM_IOREMAP);
}

void __iomem *devm_ioremap_resource_wc(struct device *dev, const struct resource *res)
{
	return __devm_ioremap_resource(dev, res, DEVM_IOREMAP_WC);
}

// Device-tree mappings do not exist on this platform.
void __iomem *devm_of_iomap(struct device *dev, struct device_node *node, int index, resource_size_t *size)
{
	(void)dev;
	(void)node;
	(void)index;
	(void)size;
	return IOMEM_ERR_PTR(-EINVAL);
}

void __iomem *devm_ioport_map(struct device *dev, unsigned long port, unsigned int nr)
{
	void __iomem **ptr = (void __iomem **)devres_alloc_node(devm_ioport_map_release, sizeof(*ptr),
								 GFP_KERNEL, dev_to_node(dev));
	if (!ptr)
		return nullptr;
	void __iomem *addr = ioport_map(port, nr);
	if (addr) {
		*ptr = addr;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return addr;
}

void devm_ioport_unmap(struct device *dev, void __iomem *addr)
{
	ioport_unmap(addr);
	WARN_ON(devres_destroy(dev, devm_ioport_map_release, devm_ioport_map_match, (void *)addr));
}

// ---------------------------------------------------------------------------
// The per-PCI-device table of managed BAR mappings.

void __iomem *const *pcim_iomap_table(struct pci_dev *pdev)
{
	struct device *dev = pci_dev_to_dev(pdev);
	struct pcim_iomap_devres *dr =
		(struct pcim_iomap_devres *)devres_find(dev, pcim_iomap_release, nullptr, nullptr);

	if (dr)
		return dr->table;
	struct pcim_iomap_devres *new_dr = (struct pcim_iomap_devres *)devres_alloc_node(
		pcim_iomap_release, sizeof(*new_dr), GFP_KERNEL, dev_to_node(dev));
	if (!new_dr)
		return nullptr;
	// A table installed meanwhile wins; ours is then freed.
	dr = (struct pcim_iomap_devres *)devres_get(dev, new_dr, nullptr, nullptr);
	return dr->table;
}

// Duplicate mappings of one BAR are refused.
void __iomem *pcim_iomap(struct pci_dev *pdev, int bar, unsigned long maxlen)
{
	BUG_ON(bar < 0 || bar >= PCIM_IOMAP_MAX);

	void __iomem **tbl = (void __iomem **)pcim_iomap_table(pdev);
	if (!tbl || tbl[bar])
		return nullptr;
	tbl[bar] = pci_iomap(pdev, bar, maxlen);
	return tbl[bar];
}

// Only an existing table is searched: a device without one has no managed
// mapping to forget, and unmapping must not allocate.
void pcim_iounmap(struct pci_dev *pdev, void __iomem *addr)
{
	pci_iounmap(pdev, addr);

	struct pcim_iomap_devres *dr =
		(struct pcim_iomap_devres *)devres_find(pci_dev_to_dev(pdev), pcim_iomap_release, nullptr, nullptr);
	if (dr) {
		for (void __iomem *&slot : dr->table) {
			if (slot == addr) {
				slot = nullptr;
				return;
			}
		}
	}
	WARN_ON(1);
}

int pcim_iomap_regions(struct pci_dev *pdev, int mask, const char *name)
{
	void __iomem *const *iomap = pcim_iomap_table(pdev);
	int i, rc;

	if (!iomap)
		return -ENOMEM;
	for (i = 0; i < DEVICE_COUNT_RESOURCE; i++) {
		if (!(mask & (1 << i)))
			continue;
		rc = -EINVAL;
		if (!pci_resource_len(pdev, i))
			goto err_inval;
		rc = pci_request_region(pdev, i, name);
		if (rc)
			goto err_inval;
		rc = -ENOMEM;
		if (!pcim_iomap(pdev, i, 0))
			goto err_region;
	}
	return 0;

err_region:
	pci_release_region(pdev, i);
err_inval:
	while (--i >= 0) {
		if (!(mask & (1 << i)))
			continue;
		pcim_iounmap(pdev, iomap[i]);
		pci_release_region(pdev, i);
	}
	return rc;
}

int pcim_iomap_regions_request_all(struct pci_dev *pdev, int mask, const char *name)
{
	int request_mask = ((1 << PCIM_IOMAP_MAX) - 1) & ~mask;
	int rc = pci_request_selected_regions(pdev, request_mask, name);

	if (rc)
		return rc;
	rc = pcim_iomap_regions(pdev, mask, name);
	if (rc)
		pci_release_selected_regions(pdev, request_mask);
	return rc;
}

void pcim_iounmap_regions(struct pci_dev *pdev, int mask)
{
	struct pcim_iomap_devres *dr =
		(struct pcim_iomap_devres *)devres_find(pci_dev_to_dev(pdev), pcim_iomap_release, nullptr, nullptr);

	if (!dr)
		return;
	for (int i = 0; i < PCIM_IOMAP_MAX; i++) {
		if (!(mask & (1 << i)))
			continue;
		pcim_iounmap(pdev, dr->table[i]);
		pci_release_region(pdev, i);
	}
}

// ---------------------------------------------------------------------------
// Write-combining registrations.

int devm_arch_phys_wc_add(struct device *dev, unsigned long base, unsigned long size)
{
	int *mtrr = (int *)devres_alloc_node(devm_arch_phys_ac_add_release, sizeof(*mtrr), GFP_KERNEL,
					     dev_to_node(dev));
	if (!mtrr)
		return -ENOMEM;
	int ret = arch_phys_wc_add(base, size);
	if (ret < 0) {
		devres_free(mtrr);
		return ret;
	}
	*mtrr = ret;
	devres_add(dev, mtrr);
	return ret;
}

int devm_arch_io_reserve_memtype_wc(struct device *dev, resource_size_t start, resource_size_t size)
{
	struct arch_io_reserve_memtype_wc_devres *dr = (struct arch_io_reserve_memtype_wc_devres *)devres_alloc_node(
		devm_arch_io_free_memtype_wc_release, sizeof(*dr), GFP_KERNEL, dev_to_node(dev));
	if (!dr)
		return -ENOMEM;
	int ret = arch_io_reserve_memtype_wc(start, size);
	if (ret < 0) {
		devres_free(dr);
		return ret;
	}
	dr->start = start;
	dr->size = size;
	devres_add(dev, dr);
	return ret;
}
