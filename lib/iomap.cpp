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

// Width-specific pieces of every access, chosen by the element type. A
// 64-bit port access is two 32-bit accesses, the low port first or last.
enum class halves { low_port_first, high_port_first };

template <typename T>
T swab(T v)
{
	if constexpr (sizeof(T) == 2)
		return __builtin_bswap16(v);
	else if constexpr (sizeof(T) == 4)
		return __builtin_bswap32(v);
	else
		return __builtin_bswap64(v);
}

template <typename T>
T mmio_read(const void __iomem *addr)
{
	if constexpr (sizeof(T) == 1)
		return readb(addr);
	else if constexpr (sizeof(T) == 2)
		return readw(addr);
	else if constexpr (sizeof(T) == 4)
		return readl(addr);
	else
		return readq(addr);
}

template <typename T>
void mmio_write(T val, void __iomem *addr)
{
	if constexpr (sizeof(T) == 1)
		writeb(val, addr);
	else if constexpr (sizeof(T) == 2)
		writew(val, addr);
	else if constexpr (sizeof(T) == 4)
		writel(val, addr);
	else
		writeq(val, addr);
}

template <typename T, halves order = halves::low_port_first>
T port_in(u16 port)
{
	if constexpr (sizeof(T) == 1) {
		return inb(port);
	} else if constexpr (sizeof(T) == 2) {
		return inw(port);
	} else if constexpr (sizeof(T) == 4) {
		return inl(port);
	} else {
		u64 lo, hi;

		if constexpr (order == halves::low_port_first) {
			lo = inl(port);
			hi = inl((u16)(port + sizeof(u32)));
		} else {
			hi = inl((u16)(port + sizeof(u32)));
			lo = inl(port);
		}
		return lo | (hi << 32);
	}
}

template <typename T, halves order = halves::low_port_first>
void port_out(T val, u16 port)
{
	if constexpr (sizeof(T) == 1) {
		outb(val, port);
	} else if constexpr (sizeof(T) == 2) {
		outw(val, port);
	} else if constexpr (sizeof(T) == 4) {
		outl(val, port);
	} else if constexpr (order == halves::low_port_first) {
		outl((u32)val, port);
		outl((u32)(val >> 32), (u16)(port + sizeof(u32)));
	} else {
		outl((u32)(val >> 32), (u16)(port + sizeof(u32)));
		outl((u32)val, port);
	}
}

template <typename T>
void port_ins(u16 port, void *dst, unsigned long count)
{
	if constexpr (sizeof(T) == 1)
		insb(port, dst, count);
	else if constexpr (sizeof(T) == 2)
		insw(port, dst, count);
	else
		insl(port, dst, count);
}

template <typename T>
void port_outs(u16 port, const void *src, unsigned long count)
{
	if constexpr (sizeof(T) == 1)
		outsb(port, src, count);
	else if constexpr (sizeof(T) == 2)
		outsw(port, src, count);
	else
		outsl(port, src, count);
}

// A big-endian access is the byte-swapped native one. For 64-bit ports
// that also swaps which port holds which half, so the big-endian forms
// pass the opposite port order from their name.
template <typename T, bool big_endian = false, halves order = halves::low_port_first>
T io_read(const void __iomem *addr, const char *what)
{
	unsigned long port;
	T v;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		v = mmio_read<T>(addr);
		break;
	case cookie_kind::port:
		v = port_in<T, order>((u16)port);
		break;
	default:
		bad_io_access(port, what);
		return (T)~(T)0;
	}
	return big_endian ? swab(v) : v;
}

template <typename T, bool big_endian = false, halves order = halves::low_port_first>
void io_write(T val, void __iomem *addr, const char *what)
{
	unsigned long port;

	if (big_endian)
		val = swab(val);
	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		mmio_write<T>(val, addr);
		break;
	case cookie_kind::port:
		port_out<T, order>(val, (u16)port);
		break;
	default:
		bad_io_access(port, what);
	}
}

} // namespace

unsigned int ioread8(const void __iomem *addr)
{
	return io_read<u8>(addr, "return inb(port)");
}

unsigned int ioread16(const void __iomem *addr)
{
	return io_read<u16>(addr, "return inw(port)");
}

unsigned int ioread16be(const void __iomem *addr)
{
	return io_read<u16, true>(addr, "return pio_read16be(port)");
}

unsigned int ioread32(const void __iomem *addr)
{
	return io_read<u32>(addr, "return inl(port)");
}

unsigned int ioread32be(const void __iomem *addr)
{
	return io_read<u32, true>(addr, "return pio_read32be(port)");
}

u64 ioread64_lo_hi(const void __iomem *addr)
{
	return io_read<u64, false, halves::low_port_first>(addr, "return pio_read64_lo_hi(port)");
}

u64 ioread64_hi_lo(const void __iomem *addr)
{
	return io_read<u64, false, halves::high_port_first>(addr, "return pio_read64_hi_lo(port)");
}

u64 ioread64be_lo_hi(const void __iomem *addr)
{
	return io_read<u64, true, halves::high_port_first>(addr, "return pio_read64be_lo_hi(port)");
}

u64 ioread64be_hi_lo(const void __iomem *addr)
{
	return io_read<u64, true, halves::low_port_first>(addr, "return pio_read64be_hi_lo(port)");
}

void iowrite8(u8 val, void __iomem *addr)
{
	io_write<u8>(val, addr, "outb(val,port)");
}

void iowrite16(u16 val, void __iomem *addr)
{
	io_write<u16>(val, addr, "outw(val,port)");
}

void iowrite16be(u16 val, void __iomem *addr)
{
	io_write<u16, true>(val, addr, "pio_write16be(val,port)");
}

void iowrite32(u32 val, void __iomem *addr)
{
	io_write<u32>(val, addr, "outl(val,port)");
}

void iowrite32be(u32 val, void __iomem *addr)
{
	io_write<u32, true>(val, addr, "pio_write32be(val,port)");
}

void iowrite64_lo_hi(u64 val, void __iomem *addr)
{
	io_write<u64, false, halves::low_port_first>(val, addr, "pio_write64_lo_hi(val, port)");
}

void iowrite64_hi_lo(u64 val, void __iomem *addr)
{
	io_write<u64, false, halves::high_port_first>(val, addr, "pio_write64_hi_lo(val, port)");
}

void iowrite64be_lo_hi(u64 val, void __iomem *addr)
{
	io_write<u64, true, halves::high_port_first>(val, addr, "pio_write64be_lo_hi(val, port)");
}

void iowrite64be_hi_lo(u64 val, void __iomem *addr)
{
	io_write<u64, true, halves::low_port_first>(val, addr, "pio_write64be_hi_lo(val, port)");
}

// ---------------------------------------------------------------------------
// String accesses. MMIO: one access per element to the same address, the
// count taken as a signed 32-bit number. Ports: one repeated string
// instruction, unless the platform cannot emulate those (an encrypted
// guest), then one access per element.

namespace {

bool unroll_string_io(void)
{
	return cc_platform_has(CC_ATTR_GUEST_UNROLL_STRING_IO);
}

template <typename T>
void io_read_rep(const void __iomem *addr, void *dst, unsigned long count, const char *what)
{
	T *p = (T *)dst;
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		for (int k = 0; k < (int)count; k++)
			p[k] = mmio_read<T>(addr);
		break;
	case cookie_kind::port:
		if (unroll_string_io()) {
			for (unsigned long k = 0; k < count; k++)
				p[k] = port_in<T>((u16)port);
		} else {
			port_ins<T>((u16)port, dst, count);
		}
		break;
	default:
		bad_io_access(port, what);
	}
}

template <typename T>
void io_write_rep(void __iomem *addr, const void *src, unsigned long count, const char *what)
{
	const T *p = (const T *)src;
	unsigned long port;

	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		for (int k = 0; k < (int)count; k++)
			mmio_write<T>(p[k], addr);
		break;
	case cookie_kind::port:
		if (unroll_string_io()) {
			for (unsigned long k = 0; k < count; k++)
				port_out<T>(p[k], (u16)port);
		} else {
			port_outs<T>((u16)port, src, count);
		}
		break;
	default:
		bad_io_access(port, what);
	}
}

} // namespace

void ioread8_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	io_read_rep<u8>(addr, dst, count, "insb(port,dst,count)");
}

void ioread16_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	io_read_rep<u16>(addr, dst, count, "insw(port,dst,count)");
}

void ioread32_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	io_read_rep<u32>(addr, dst, count, "insl(port,dst,count)");
}

void iowrite8_rep(void __iomem *addr, const void *src, unsigned long count)
{
	io_write_rep<u8>(addr, src, count, "outsb(port, src, count)");
}

void iowrite16_rep(void __iomem *addr, const void *src, unsigned long count)
{
	io_write_rep<u16>(addr, src, count, "outsw(port, src, count)");
}

void iowrite32_rep(void __iomem *addr, const void *src, unsigned long count)
{
	io_write_rep<u32>(addr, src, count, "outsl(port, src,count)");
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
