// The I/O-map cookie accessors: every access decodes its cookie into a
// port or an MMIO address; an invalid cookie never faults (reads give all
// ones, as a missing device on the bus would, writes are dropped) and its
// first ten uses are reported.
#include <orvek/bug.h>
#include <orvek/cc_platform.h>
#include <orvek/io.h>

namespace {

// Only limits the number of reports; updated without synchronisation.
int bad_io_reports = 10;

void bad_io_access(unsigned long port, const char *access)
{
	if (bad_io_reports) {
		bad_io_reports--;
		WARN(1, KERN_ERR "Bad IO access at port %#lx (%s)\n", port, access);
	}
}

enum class cookie_kind { mmio, port, bad };

cookie_kind decode(const void __iomem *addr, unsigned long *port)
{
	unsigned long c = (unsigned long)addr;

	if (c >= PIO_RESERVED)
		return cookie_kind::mmio;
	if (c > PIO_OFFSET) {
		*port = c & PIO_MASK;
		return cookie_kind::port;
	}
	*port = c;
	return cookie_kind::bad;
}

inline u16 swab16(u16 v)
{
	return __builtin_bswap16(v);
}

inline u32 swab32(u32 v)
{
	return __builtin_bswap32(v);
}

inline u64 swab64(u64 v)
{
	return __builtin_bswap64(v);
}

} // namespace

unsigned int ioread8(const void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		return readb(addr);
	case cookie_kind::port:
		return inb((u16)port);
	default:
		bad_io_access(port, "return inb(port)");
		return 0xff;
	}
}

unsigned int ioread16(const void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		return readw(addr);
	case cookie_kind::port:
		return inw((u16)port);
	default:
		bad_io_access(port, "return inw(port)");
		return 0xffff;
	}
}

unsigned int ioread16be(const void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		return swab16(readw(addr));
	case cookie_kind::port:
		return swab16(inw((u16)port));
	default:
		bad_io_access(port, "return pio_read16be(port)");
		return 0xffff;
	}
}

unsigned int ioread32(const void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		return readl(addr);
	case cookie_kind::port:
		return inl((u16)port);
	default:
		bad_io_access(port, "return inl(port)");
		return 0xffffffff;
	}
}

unsigned int ioread32be(const void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		return swab32(readl(addr));
	case cookie_kind::port:
		return swab32(inl((u16)port));
	default:
		bad_io_access(port, "return pio_read32be(port)");
		return 0xffffffff;
	}
}

u64 ioread64_lo_hi(const void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		return readq(addr);
	case cookie_kind::port: {
		u64 lo = inl((u16)port);
		u64 hi = inl((u16)(port + sizeof(u32)));
		return lo | (hi << 32);
	}
	default:
		bad_io_access(port, "return pio_read64_lo_hi(port)");
		return ~0ULL;
	}
}

u64 ioread64_hi_lo(const void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		return readq(addr);
	case cookie_kind::port: {
		u64 hi = inl((u16)(port + sizeof(u32)));
		u64 lo = inl((u16)port);
		return lo | (hi << 32);
	}
	default:
		bad_io_access(port, "return pio_read64_hi_lo(port)");
		return ~0ULL;
	}
}

u64 ioread64be_lo_hi(const void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		return swab64(readq(addr));
	case cookie_kind::port: {
		u64 lo = swab32(inl((u16)(port + sizeof(u32))));
		u64 hi = swab32(inl((u16)port));
		return lo | (hi << 32);
	}
	default:
		bad_io_access(port, "return pio_read64be_lo_hi(port)");
		return ~0ULL;
	}
}

u64 ioread64be_hi_lo(const void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		return swab64(readq(addr));
	case cookie_kind::port: {
		u64 hi = swab32(inl((u16)port));
		u64 lo = swab32(inl((u16)(port + sizeof(u32))));
		return lo | (hi << 32);
	}
	default:
		bad_io_access(port, "return pio_read64be_hi_lo(port)");
		return ~0ULL;
	}
}

void iowrite8(u8 val, void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		writeb(val, addr);
		break;
	case cookie_kind::port:
		outb(val, (u16)port);
		break;
	default:
		bad_io_access(port, "outb(val,port)");
	}
}

void iowrite16(u16 val, void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		writew(val, addr);
		break;
	case cookie_kind::port:
		outw(val, (u16)port);
		break;
	default:
		bad_io_access(port, "outw(val,port)");
	}
}

void iowrite16be(u16 val, void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		writew(swab16(val), addr);
		break;
	case cookie_kind::port:
		outw(swab16(val), (u16)port);
		break;
	default:
		bad_io_access(port, "pio_write16be(val,port)");
	}
}

void iowrite32(u32 val, void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		writel(val, addr);
		break;
	case cookie_kind::port:
		outl(val, (u16)port);
		break;
	default:
		bad_io_access(port, "outl(val,port)");
	}
}

void iowrite32be(u32 val, void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		writel(swab32(val), addr);
		break;
	case cookie_kind::port:
		outl(swab32(val), (u16)port);
		break;
	default:
		bad_io_access(port, "pio_write32be(val,port)");
	}
}

void iowrite64_lo_hi(u64 val, void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		writeq(val, addr);
		break;
	case cookie_kind::port:
		outl((u32)val, (u16)port);
		outl((u32)(val >> 32), (u16)(port + sizeof(u32)));
		break;
	default:
		bad_io_access(port, "pio_write64_lo_hi(val, port)");
	}
}

void iowrite64_hi_lo(u64 val, void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		writeq(val, addr);
		break;
	case cookie_kind::port:
		outl((u32)(val >> 32), (u16)(port + sizeof(u32)));
		outl((u32)val, (u16)port);
		break;
	default:
		bad_io_access(port, "pio_write64_hi_lo(val, port)");
	}
}

void iowrite64be_lo_hi(u64 val, void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		writeq(swab64(val), addr);
		break;
	case cookie_kind::port:
		outl(swab32((u32)val), (u16)(port + sizeof(u32)));
		outl(swab32((u32)(val >> 32)), (u16)port);
		break;
	default:
		bad_io_access(port, "pio_write64be_lo_hi(val, port)");
	}
}

void iowrite64be_hi_lo(u64 val, void __iomem *addr)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		writeq(swab64(val), addr);
		break;
	case cookie_kind::port:
		outl(swab32((u32)(val >> 32)), (u16)port);
		outl(swab32((u32)val), (u16)(port + sizeof(u32)));
		break;
	default:
		bad_io_access(port, "pio_write64be_hi_lo(val, port)");
	}
}

// ---------------------------------------------------------------------------
// String accesses. MMIO: one access per element to the same address, the
// count taken as a signed 32-bit number. Ports: one repeated string
// instruction, unless the platform cannot emulate those (an encrypted
// guest), then one access per element.

namespace {

template <typename T, typename Read>
void mmio_ins(const void __iomem *addr, void *dst, int count, Read read)
{
	T *p = (T *)dst;

	for (int k = 0; k < count; k++)
		p[k] = read(addr);
}

template <typename T, typename Write>
void mmio_outs(void __iomem *addr, const void *src, int count, Write write)
{
	const T *p = (const T *)src;

	for (int k = 0; k < count; k++)
		write(p[k], addr);
}

bool unroll_string_io(void)
{
	return cc_platform_has(CC_ATTR_GUEST_UNROLL_STRING_IO);
}

} // namespace

void ioread8_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		mmio_ins<u8>(addr, dst, (int)count, [](const void __iomem *a) { return readb(a); });
		break;
	case cookie_kind::port:
		if (unroll_string_io()) {
			for (unsigned long k = 0; k < count; k++)
				((u8 *)dst)[k] = inb((u16)port);
		} else {
			insb((u16)port, dst, count);
		}
		break;
	default:
		bad_io_access(port, "insb(port,dst,count)");
	}
}

void ioread16_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		mmio_ins<u16>(addr, dst, (int)count, [](const void __iomem *a) { return readw(a); });
		break;
	case cookie_kind::port:
		if (unroll_string_io()) {
			for (unsigned long k = 0; k < count; k++)
				((u16 *)dst)[k] = inw((u16)port);
		} else {
			insw((u16)port, dst, count);
		}
		break;
	default:
		bad_io_access(port, "insw(port,dst,count)");
	}
}

void ioread32_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		mmio_ins<u32>(addr, dst, (int)count, [](const void __iomem *a) { return readl(a); });
		break;
	case cookie_kind::port:
		if (unroll_string_io()) {
			for (unsigned long k = 0; k < count; k++)
				((u32 *)dst)[k] = inl((u16)port);
		} else {
			insl((u16)port, dst, count);
		}
		break;
	default:
		bad_io_access(port, "insl(port,dst,count)");
	}
}

void iowrite8_rep(void __iomem *addr, const void *src, unsigned long count)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		mmio_outs<u8>(addr, src, (int)count, [](u8 v, void __iomem *a) { writeb(v, a); });
		break;
	case cookie_kind::port:
		if (unroll_string_io()) {
			for (unsigned long k = 0; k < count; k++)
				outb(((const u8 *)src)[k], (u16)port);
		} else {
			outsb((u16)port, src, count);
		}
		break;
	default:
		bad_io_access(port, "outsb(port, src, count)");
	}
}

void iowrite16_rep(void __iomem *addr, const void *src, unsigned long count)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		mmio_outs<u16>(addr, src, (int)count, [](u16 v, void __iomem *a) { writew(v, a); });
		break;
	case cookie_kind::port:
		if (unroll_string_io()) {
			for (unsigned long k = 0; k < count; k++)
				outw(((const u16 *)src)[k], (u16)port);
		} else {
			outsw((u16)port, src, count);
		}
		break;
	default:
		bad_io_access(port, "outsw(port, src, count)");
	}
}

void iowrite32_rep(void __iomem *addr, const void *src, unsigned long count)
{
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		mmio_outs<u32>(addr, src, (int)count, [](u32 v, void __iomem *a) { writel(v, a); });
		break;
	case cookie_kind::port:
		if (unroll_string_io()) {
			for (unsigned long k = 0; k < count; k++)
				outl(((const u32 *)src)[k], (u16)port);
		} else {
			outsl((u16)port, src, count);
		}
		break;
	default:
		bad_io_access(port, "outsl(port, src,count)");
	}
}

// ---------------------------------------------------------------------------
// Port mappings.

void __iomem *ioport_map(unsigned long port, unsigned int nr)
{
	(void)nr;
	if (port > PIO_MASK)
		return nullptr;
	return (void __iomem *)(port + PIO_OFFSET);
}

void ioport_unmap(void __iomem *addr)
{
	(void)addr;
}

// The device is not looked at: the cookie says what to undo.
void pci_iounmap(struct pci_dev *dev, void __iomem *addr)
{
	unsigned long port;

	(void)dev;
	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		iounmap(addr);
		break;
	case cookie_kind::port:
		break;
	default:
		bad_io_access(port, "");
	}
}

// ---------------------------------------------------------------------------
// Bulk MMIO copies and the signature test.

void __ioread32_copy(void *to, const void __iomem *from, size_t count)
{
	u32 *dst = (u32 *)to;
	const volatile u32 __iomem *src = (const volatile u32 __iomem *)from;

	for (size_t k = 0; k < count; k++)
		dst[k] = readl(&src[k]);
}

void __iowrite64_copy(void __iomem *to, const void *from, size_t count)
{
	volatile u64 __iomem *dst = (volatile u64 __iomem *)to;
	const u64 *src = (const u64 *)from;

	for (size_t k = 0; k < count; k++)
		writeq(src[k], &dst[k]);
}

// A length of 0 or below compares nothing.
int check_signature(const volatile void __iomem *io_addr, const unsigned char *signature, int length)
{
	const volatile u8 __iomem *p = (const volatile u8 __iomem *)io_addr;

	for (int k = 0; k < length; k++) {
		if (readb(p + k) != signature[k])
			return 0;
	}
	return 1;
}
