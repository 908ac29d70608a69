// Stand-ins for the services the I/O accessors and managed mappings call.
// Built without the kernel-name renames: this is the host side.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_support.h"
#include "io_double.h"

#include <orvek/devres.h>
#include <orvek/errno.h>
#include <orvek/pci.h>
#include <orvek/printk.h>

namespace {
unsigned char port_space[0x10000 + 8];
std::vector<std::string> port_ops, map_ops, platform_ops;
bool unroll;
bool map_fail;
int wc_handle = 7, memtype_ret = 0;
alignas(4096) unsigned char mmio[io_double::kMmioSize];

std::string fmt(const char *f, ...)
{
	char buf[128];
	va_list ap;
	va_start(ap, f);
	vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

unsigned long port_read(uint16_t port, int width)
{
	unsigned long v = 0;
	for (int k = width - 1; k >= 0; k--)
		v = (v << 8) | port_space[port + k];
	return v;
}

void port_write(uint16_t port, int width, unsigned long v)
{
	for (int k = 0; k < width; k++, v >>= 8)
		port_space[port + k] = (unsigned char)v;
}
} // namespace

// ---------------------------------------------------------------------------
// Ports.

extern "C" u8 inb(u16 port)
{
	port_ops.push_back(fmt("inb 0x%x", port));
	return (u8)port_read(port, 1);
}
extern "C" u16 inw(u16 port)
{
	port_ops.push_back(fmt("inw 0x%x", port));
	return (u16)port_read(port, 2);
}
extern "C" u32 inl(u16 port)
{
	port_ops.push_back(fmt("inl 0x%x", port));
	return (u32)port_read(port, 4);
}
extern "C" void outb(u8 value, u16 port)
{
	port_ops.push_back(fmt("outb 0x%x 0x%x", value, port));
	port_write(port, 1, value);
}
extern "C" void outw(u16 value, u16 port)
{
	port_ops.push_back(fmt("outw 0x%x 0x%x", value, port));
	port_write(port, 2, value);
}
extern "C" void outl(u32 value, u16 port)
{
	port_ops.push_back(fmt("outl 0x%x 0x%x", value, port));
	port_write(port, 4, value);
}

#define STRING_IN(name, width)                                                       \
	extern "C" void name(u16 port, void *addr, unsigned long count)              \
	{                                                                            \
		port_ops.push_back(fmt(#name " 0x%x %lu", port, count));             \
		for (unsigned long k = 0; k < count; k++) {                          \
			unsigned long v = port_read(port, width);                    \
			memcpy((char *)addr + k * width, &v, width);                 \
		}                                                                    \
	}
#define STRING_OUT(name, width)                                                      \
	extern "C" void name(u16 port, const void *addr, unsigned long count)        \
	{                                                                            \
		port_ops.push_back(fmt(#name " 0x%x %lu", port, count));             \
		for (unsigned long k = 0; k < count; k++) {                          \
			unsigned long v = 0;                                         \
			memcpy(&v, (const char *)addr + k * width, width);           \
			port_write(port, width, v);                                  \
		}                                                                    \
	}
STRING_IN(insb, 1)
STRING_IN(insw, 2)
STRING_IN(insl, 4)
STRING_OUT(outsb, 1)
STRING_OUT(outsw, 2)
STRING_OUT(outsl, 4)

extern "C" bool cc_platform_has(int attr)
{
	(void)attr;
	return unroll;
}

void io_double::ports_reset()
{
	memset(port_space, 0, sizeof(port_space));
	port_ops.clear();
	unroll = false;
}

void io_double::port_set(uint16_t port, const void *bytes, size_t n)
{
	memcpy(port_space + port, bytes, n);
}

std::vector<std::string> &io_double::port_log()
{
	return port_ops;
}

void io_double::unroll_string_io(bool u)
{
	unroll = u;
}

// ---------------------------------------------------------------------------
// MMIO mappings and platform registrations.

namespace {
void *map(const char *how, resource_size_t phys, unsigned long size)
{
	map_ops.push_back(fmt("%s 0x%llx 0x%lx", how, (unsigned long long)phys, size));
	if (map_fail || phys < io_double::kMmioPhys || phys + size > io_double::kMmioPhys + io_double::kMmioSize)
		return nullptr;
	return mmio + (phys - io_double::kMmioPhys);
}
} // namespace

extern "C" void *ioremap(resource_size_t phys, unsigned long size)
{
	return map("ioremap", phys, size);
}
extern "C" void *ioremap_uc(resource_size_t phys, unsigned long size)
{
	return map("ioremap_uc", phys, size);
}
extern "C" void *ioremap_wc(resource_size_t phys, unsigned long size)
{
	return map("ioremap_wc", phys, size);
}
extern "C" void iounmap(volatile void *addr)
{
	map_ops.push_back(fmt("iounmap 0x%lx", (unsigned long)((volatile unsigned char *)addr - mmio)));
}

unsigned char *io_double::window()
{
	return mmio;
}

void io_double::ioremap_fail(bool fail)
{
	map_fail = fail;
}

std::vector<std::string> &io_double::map_log()
{
	return map_ops;
}

extern "C" int arch_phys_wc_add(unsigned long base, unsigned long size)
{
	platform_ops.push_back(fmt("wc_add 0x%lx 0x%lx", base, size));
	return wc_handle;
}
extern "C" void arch_phys_wc_del(int handle)
{
	platform_ops.push_back(fmt("wc_del %d", handle));
}
extern "C" int arch_io_reserve_memtype_wc(resource_size_t start, resource_size_t size)
{
	platform_ops.push_back(fmt("memtype_reserve 0x%llx 0x%llx", (unsigned long long)start, (unsigned long long)size));
	return memtype_ret;
}
extern "C" void arch_io_free_memtype_wc(resource_size_t start, resource_size_t size)
{
	platform_ops.push_back(fmt("memtype_free 0x%llx 0x%llx", (unsigned long long)start, (unsigned long long)size));
}

void io_double::wc_add_result(int handle)
{
	wc_handle = handle;
}
void io_double::memtype_result(int result)
{
	memtype_ret = result;
}
std::vector<std::string> &io_double::platform_log()
{
	return platform_ops;
}

// ---------------------------------------------------------------------------
// The device model.

namespace {
struct record {
	dr_release_t release;
	std::string name;
	std::vector<char> payload;
	bool attached;
};

record *record_of(void *payload)
{
	return *(record **)((char *)payload - 16);
}

struct region {
	resource_size_t start, n;
	std::string name;
	struct device *dev;
};
std::vector<region> claims;
} // namespace

struct device {
	std::string name;
	std::vector<record *> res; // attachment order
	std::vector<char *> strings;
};

struct resource iomem_resource = {0, ~0ull, "PCI mem", 0x200};

extern "C" void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid, const char *name)
{
	(void)gfp;
	(void)nid;
	if (host::should_fail_alloc())
		return nullptr;
	record *r = new record{release, name, std::vector<char>(size + 16, 0), false};
	*(record **)r->payload.data() = r;
	return r->payload.data() + 16;
}

extern "C" void devres_free(void *res)
{
	if (res)
		delete record_of(res);
}

extern "C" void devres_add(struct device *dev, void *res)
{
	record_of(res)->attached = true;
	dev->res.push_back(record_of(res));
}

namespace {
record *find(struct device *dev, dr_release_t release, dr_match_t match, void *data)
{
	for (auto it = dev->res.rbegin(); it != dev->res.rend(); ++it) {
		record *r = *it;
		if (r->release == release && (!match || match(dev, r->payload.data() + 16, data)))
			return r;
	}
	return nullptr;
}
} // namespace

extern "C" void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	record *r = find(dev, release, match, match_data);
	return r ? r->payload.data() + 16 : nullptr;
}

extern "C" void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data)
{
	record *nr = record_of(new_res);
	record *r = find(dev, nr->release, match, match_data);
	if (r) {
		delete nr;
		return r->payload.data() + 16;
	}
	devres_add(dev, new_res);
	return new_res;
}

extern "C" int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	record *r = find(dev, release, match, match_data);
	if (!r)
		return -ENOENT;
	dev->res.erase(std::find(dev->res.begin(), dev->res.end(), r));
	delete r;
	return 0;
}

extern "C" char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *f, ...)
{
	(void)gfp;
	if (host::should_fail_alloc())
		return nullptr;
	char buf[256];
	va_list ap;
	va_start(ap, f);
	vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	dev->strings.push_back(strdup(buf));
	return dev->strings.back();
}

extern "C" char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp)
{
	(void)gfp;
	if (host::should_fail_alloc())
		return nullptr;
	dev->strings.push_back(strdup(s));
	return dev->strings.back();
}

extern "C" struct resource *__devm_request_region(struct device *dev, struct resource *parent, resource_size_t start,
						   resource_size_t n, const char *name)
{
	(void)parent;
	for (region &c : claims) {
		if (start < c.start + c.n && c.start < start + n)
			return nullptr;
	}
	claims.push_back({start, n, name, dev});
	return &iomem_resource;
}

extern "C" void __devm_release_region(struct device *dev, struct resource *parent, resource_size_t start,
				      resource_size_t n)
{
	(void)parent;
	for (auto it = claims.begin(); it != claims.end(); ++it) {
		if (it->dev == dev && it->start == start && it->n == n) {
			claims.erase(it);
			return;
		}
	}
}

extern "C" const char *dev_name(const struct device *dev)
{
	return dev->name.c_str();
}

extern "C" int dev_to_node(struct device *dev)
{
	(void)dev;
	return -1;
}

extern "C" void _dev_err(const struct device *dev, const char *f, ...)
{
	std::string full = std::string(KERN_ERR) + dev->name + ": " + f;
	va_list ap;
	va_start(ap, f);
	vprintk(full.c_str(), ap);
	va_end(ap);
}

struct device *io_double::device_new(const char *name)
{
	return new device{name, {}, {}};
}

void io_double::release_all(struct device *dev)
{
	while (!dev->res.empty()) {
		record *r = dev->res.back();
		dev->res.pop_back();
		r->release(dev, r->payload.data() + 16);
		delete r;
	}
	for (auto it = claims.begin(); it != claims.end();) {
		if (it->dev == dev)
			it = claims.erase(it);
		else
			++it;
	}
	for (char *s : dev->strings)
		free(s);
	dev->strings.clear();
}

void io_double::device_free(struct device *dev)
{
	release_all(dev);
	delete dev;
}

size_t io_double::records(struct device *dev)
{
	return dev->res.size();
}

std::vector<std::string> io_double::claimed()
{
	std::vector<std::string> names;
	for (region &c : claims)
		names.push_back(c.name);
	return names;
}

// ---------------------------------------------------------------------------
// PCI.

struct pci_dev {
	struct device dev;
	struct resource bars[DEVICE_COUNT_RESOURCE];
	std::set<int> requested;
	int fail_bar;
};

extern "C" struct device *pci_dev_to_dev(struct pci_dev *pdev)
{
	return &pdev->dev;
}
extern "C" resource_size_t pci_resource_start(struct pci_dev *pdev, int bar)
{
	return pdev->bars[bar].start;
}
extern "C" resource_size_t pci_resource_end(struct pci_dev *pdev, int bar)
{
	return pdev->bars[bar].end;
}
extern "C" unsigned long pci_resource_flags(struct pci_dev *pdev, int bar)
{
	return pdev->bars[bar].flags;
}
extern "C" int pci_request_region(struct pci_dev *pdev, int bar, const char *name)
{
	(void)name;
	if (bar == pdev->fail_bar || pdev->requested.count(bar))
		return -EBUSY;
	pdev->requested.insert(bar);
	return 0;
}
extern "C" void pci_release_region(struct pci_dev *pdev, int bar)
{
	pdev->requested.erase(bar);
}
extern "C" int pci_request_selected_regions(struct pci_dev *pdev, int mask, const char *name)
{
	for (int bar = 0; bar < DEVICE_COUNT_RESOURCE; bar++) {
		if (!(mask & (1 << bar)))
			continue;
		int rc = pci_request_region(pdev, bar, name);
		if (rc) {
			while (--bar >= 0) {
				if (mask & (1 << bar))
					pci_release_region(pdev, bar);
			}
			return rc;
		}
	}
	return 0;
}
extern "C" void pci_release_selected_regions(struct pci_dev *pdev, int mask)
{
	for (int bar = 0; bar < DEVICE_COUNT_RESOURCE; bar++) {
		if (mask & (1 << bar))
			pci_release_region(pdev, bar);
	}
}

struct pci_dev *io_double::pci_new(const char *name)
{
	struct pci_dev *p = new pci_dev{};
	p->dev.name = name;
	p->fail_bar = -1;
	return p;
}

void io_double::pci_free(struct pci_dev *pdev)
{
	release_all(&pdev->dev);
	delete pdev;
}

void io_double::pci_set_bar(struct pci_dev *pdev, int bar, uint64_t start, uint64_t len, unsigned long flags)
{
	pdev->bars[bar] = {start, len ? start + len - 1 : 0, nullptr, flags};
}

std::vector<int> io_double::pci_requested(struct pci_dev *pdev)
{
	return std::vector<int>(pdev->requested.begin(), pdev->requested.end());
}

void io_double::pci_fail_request(struct pci_dev *pdev, int bar)
{
	pdev->fail_bar = bar;
}
