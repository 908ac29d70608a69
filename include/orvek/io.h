// Device register access. A driver that may find a register block either
// in I/O-port space or in memory-mapped I/O space holds one kind of handle
// for both, an I/O-map cookie, and uses one set of accessors:
//
//   cookie >= 0x40000            an MMIO address (from ioremap)
//   0x10000 < cookie < 0x40000   port (cookie & 0xffff)
//   cookie <= 0x10000            invalid: reads give all ones, writes are
//                                dropped, the first ten are reported
//
// ioport_map gives port + 0x10000, so port 0 maps to the invalid cookie
// 0x10000. The accessors are single uncached accesses in program order and
// take no lock. The managed forms (devm_, pcim_) record each mapping with
// the device so that it is undone when the driver detaches.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#include <arch/io.h>

#define __iomem

#define PIO_OFFSET 0x10000UL
#define PIO_MASK 0x0ffffUL
#define PIO_RESERVED 0x40000UL
#define IO_SPACE_LIMIT 0xffff

// MMIO accesses of each width (readl and writel come with arch/io.h).
static __always_inline u8 readb(const volatile void __iomem *addr)
{
	return *(const volatile u8 *)addr;
}
static __always_inline u16 readw(const volatile void __iomem *addr)
{
	return *(const volatile u16 *)addr;
}
static __always_inline u64 readq(const volatile void __iomem *addr)
{
	return *(const volatile u64 *)addr;
}
static __always_inline void writeb(u8 value, volatile void __iomem *addr)
{
	*(volatile u8 *)addr = value;
}
static __always_inline void writew(u16 value, volatile void __iomem *addr)
{
	*(volatile u16 *)addr = value;
}
static __always_inline void writeq(u64 value, volatile void __iomem *addr)
{
	*(volatile u64 *)addr = value;
}

// Repeated port accesses: count elements between one port and memory.
#ifdef ORVEK_HOST_TEST
__BEGIN_DECLS
void insb(u16 port, void *addr, unsigned long count);
void insw(u16 port, void *addr, unsigned long count);
void insl(u16 port, void *addr, unsigned long count);
void outsb(u16 port, const void *addr, unsigned long count);
void outsw(u16 port, const void *addr, unsigned long count);
void outsl(u16 port, const void *addr, unsigned long count);
__END_DECLS
#else
static __always_inline void insb(u16 port, void *addr, unsigned long count)
{
	asm volatile("rep insb" : "+D"(addr), "+c"(count) : "d"(port) : "memory");
}
static __always_inline void insw(u16 port, void *addr, unsigned long count)
{
	asm volatile("rep insw" : "+D"(addr), "+c"(count) : "d"(port) : "memory");
}
static __always_inline void insl(u16 port, void *addr, unsigned long count)
{
	asm volatile("rep insl" : "+D"(addr), "+c"(count) : "d"(port) : "memory");
}
static __always_inline void outsb(u16 port, const void *addr, unsigned long count)
{
	asm volatile("rep outsb" : "+S"(addr), "+c"(count) : "d"(port) : "memory");
}
static __always_inline void outsw(u16 port, const void *addr, unsigned long count)
{
	asm volatile("rep outsw" : "+S"(addr), "+c"(count) : "d"(port) : "memory");
}
static __always_inline void outsl(u16 port, const void *addr, unsigned long count)
{
	asm volatile("rep outsl" : "+S"(addr), "+c"(count) : "d"(port) : "memory");
}
#endif

struct device;
struct device_node;
struct pci_dev;
struct resource;

enum devm_ioremap_type {
	DEVM_IOREMAP = 0, // uncached
	DEVM_IOREMAP_UC,  // strongly uncached
	DEVM_IOREMAP_WC,  // write-combining
	DEVM_IOREMAP_NP,  // non-posted: no mapping operation on this platform
};

__BEGIN_DECLS
unsigned int ioread8(const void __iomem *addr);
unsigned int ioread16(const void __iomem *addr);
unsigned int ioread16be(const void __iomem *addr);
unsigned int ioread32(const void __iomem *addr);
unsigned int ioread32be(const void __iomem *addr);
// 64-bit registers; a port cookie takes two 32-bit accesses in the order
// named (lo_hi: the low half first). In the big-endian forms the register
// at the lower port holds the high half.
u64 ioread64_lo_hi(const void __iomem *addr);
u64 ioread64_hi_lo(const void __iomem *addr);
u64 ioread64be_lo_hi(const void __iomem *addr);
u64 ioread64be_hi_lo(const void __iomem *addr);

void iowrite8(u8 val, void __iomem *addr);
void iowrite16(u16 val, void __iomem *addr);
void iowrite16be(u16 val, void __iomem *addr);
void iowrite32(u32 val, void __iomem *addr);
void iowrite32be(u32 val, void __iomem *addr);
void iowrite64_lo_hi(u64 val, void __iomem *addr);
void iowrite64_hi_lo(u64 val, void __iomem *addr);
void iowrite64be_lo_hi(u64 val, void __iomem *addr);
void iowrite64be_hi_lo(u64 val, void __iomem *addr);

// count elements between one register and consecutive memory.
void ioread8_rep(const void __iomem *addr, void *dst, unsigned long count);
void ioread16_rep(const void __iomem *addr, void *dst, unsigned long count);
void ioread32_rep(const void __iomem *addr, void *dst, unsigned long count);
void iowrite8_rep(void __iomem *addr, const void *src, unsigned long count);
void iowrite16_rep(void __iomem *addr, const void *src, unsigned long count);
void iowrite32_rep(void __iomem *addr, const void *src, unsigned long count);

void __iomem *ioport_map(unsigned long port, unsigned int nr);
void ioport_unmap(void __iomem *addr);
void __iomem *pci_iomap(struct pci_dev *dev, int bar, unsigned long maxlen);
void __iomem *pci_iomap_range(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen);
void __iomem *pci_iomap_wc(struct pci_dev *dev, int bar, unsigned long maxlen);
void __iomem *pci_iomap_wc_range(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen);
void pci_iounmap(struct pci_dev *dev, void __iomem *addr);

// Copies in 32- and 64-bit units between consecutive MMIO addresses and
// memory, in ascending order.
void __ioread32_copy(void *to, const void __iomem *from, size_t count);
void __iowrite64_copy(void __iomem *to, const void *from, size_t count);
// The x86 library's: one repeated 32-bit string move.
void __iowrite32_copy(void __iomem *to, const void *from, size_t count);

// 1 when the length bytes read one by one at io_addr equal signature.
int check_signature(const volatile void __iomem *io_addr, const unsigned char *signature, int length);

// MMIO mappings and memory-type registrations of the x86 memory code.
void __iomem *ioremap(resource_size_t offset, unsigned long size);
void __iomem *ioremap_uc(resource_size_t offset, unsigned long size);
void __iomem *ioremap_wc(resource_size_t offset, unsigned long size);
void __iomem *ioremap_cache(resource_size_t offset, unsigned long size);
void __iomem *ioremap_prot(resource_size_t offset, unsigned long size, unsigned long prot_val);
void iounmap(volatile void __iomem *addr);
int arch_phys_wc_add(unsigned long base, unsigned long size);
void arch_phys_wc_del(int handle);
int arch_io_reserve_memtype_wc(resource_size_t start, resource_size_t size);
void arch_io_free_memtype_wc(resource_size_t start, resource_size_t size);

// Managed mappings: undone automatically, newest first, when the driver
// detaches; the explicit unmaps undo one early.
void __iomem *devm_ioremap(struct device *dev, resource_size_t offset, resource_size_t size);
void __iomem *devm_ioremap_uc(struct device *dev, resource_size_t offset, resource_size_t size);
void __iomem *devm_ioremap_wc(struct device *dev, resource_size_t offset, resource_size_t size);
void devm_iounmap(struct device *dev, void __iomem *addr);
// Error pointers, never NULL.
void __iomem *__devm_ioremap_resource(struct device *dev, const struct resource *res,
				      enum devm_ioremap_type type);
void __iomem *devm_ioremap_resource(struct device *dev, const struct resource *res);
void __iomem *devm_ioremap_resource_wc(struct device *dev, const struct resource *res);
void __iomem *devm_of_iomap(struct device *dev, struct device_node *node, int index, resource_size_t *size);
void __iomem *devm_ioport_map(struct device *dev, unsigned long port, unsigned int nr);
void devm_ioport_unmap(struct device *dev, void __iomem *addr);

// One cookie per standard BAR, mapped with pcim_iomap.
void __iomem *const *pcim_iomap_table(struct pci_dev *pdev);
void __iomem *pcim_iomap(struct pci_dev *pdev, int bar, unsigned long maxlen);
void pcim_iounmap(struct pci_dev *pdev, void __iomem *addr);
int pcim_iomap_regions(struct pci_dev *pdev, int mask, const char *name);
int pcim_iomap_regions_request_all(struct pci_dev *pdev, int mask, const char *name);
void pcim_iounmap_regions(struct pci_dev *pdev, int mask);
int devm_arch_phys_wc_add(struct device *dev, unsigned long base, unsigned long size);
int devm_arch_io_reserve_memtype_wc(struct device *dev, resource_size_t start, resource_size_t size);
__END_DECLS

#define IOMEM_ERR_PTR(err) ((void __iomem *)ERR_PTR(err))
#define PCIM_IOMAP_MAX 6

#define MEMREMAP_WB 1

__BEGIN_DECLS
// Maps memory (RAM or firmware tables) with the given caching; null on
// failure.
void *memremap(resource_size_t offset, size_t size, unsigned long flags);
void memunmap(void *addr);
__END_DECLS
