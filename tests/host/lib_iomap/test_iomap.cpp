// The I/O-map cookie accessors on a simulated port space and register
// window, PCI BAR mappings, and their managed forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_support.h"
#include "io_double.h"

#include "kernel_names.h"

#include <orvek/devres.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/io.h>
#include <orvek/ioport.h>
#include <orvek/pci.h>
#include <orvek/string.h>

namespace {

using io_double::port_log;
using strings = std::vector<std::string>;

class IomapTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		io_double::ports_reset();
		io_double::map_log().clear();
		io_double::platform_log().clear();
		io_double::ioremap_fail(false);
		k_memset(io_double::window(), 0, io_double::kMmioSize);
		host::printk_clear();
	}
};

void *cookie(unsigned long c)
{
	return (void *)c;
}

// The invalid-cookie reports are limited to ten for the whole system, so
// this is the only test that makes invalid accesses.
TEST_F(IomapTest, InvalidCookiesReadAllOnesAndReportTenTimes)
{
	u8 buf[8];
	struct {
		const char *text;
		unsigned long long (*access)(void *);
		unsigned long long result;
	} cases[] = {
		{"return inb(port)", [](void *a) -> unsigned long long { return ioread8(a); }, 0xff},
		{"return inw(port)", [](void *a) -> unsigned long long { return ioread16(a); }, 0xffff},
		{"return inl(port)", [](void *a) -> unsigned long long { return ioread32(a); }, 0xffffffff},
		{"return pio_read16be(port)", [](void *a) -> unsigned long long { return ioread16be(a); }, 0xffff},
		{"return pio_read32be(port)", [](void *a) -> unsigned long long { return ioread32be(a); }, 0xffffffff},
		{"return pio_read64_lo_hi(port)", [](void *a) -> unsigned long long { return ioread64_lo_hi(a); }, ~0ull},
		{"return pio_read64_hi_lo(port)", [](void *a) -> unsigned long long { return ioread64_hi_lo(a); }, ~0ull},
		{"return pio_read64be_lo_hi(port)", [](void *a) -> unsigned long long { return ioread64be_lo_hi(a); },
		 ~0ull},
		{"return pio_read64be_hi_lo(port)", [](void *a) -> unsigned long long { return ioread64be_hi_lo(a); },
		 ~0ull},
		{"outb(val,port)", [](void *a) -> unsigned long long { iowrite8(1, a); return 0; }, 0},
		// Past the tenth report: silent.
		{nullptr, [](void *a) -> unsigned long long { iowrite16(1, a); return 0; }, 0},
		{nullptr, [](void *a) -> unsigned long long { return ioread8(a); }, 0xff},
	};
	unsigned long c = 0x10000; // port 0 as ioport_map gives it
	EXPECT_EQ(ioport_map(0, 1), cookie(c));
	for (auto &k : cases) {
		host::printk_clear();
		EXPECT_EQ(k.access(cookie(c)), k.result);
		std::string log = host::printk_log();
		if (k.text) {
			EXPECT_NE(log.find("Bad IO access at port 0x10000 (" + std::string(k.text) + ")\n"),
				  std::string::npos)
				<< log;
			EXPECT_NE(log.find("WARNING"), std::string::npos);
		} else {
			EXPECT_EQ(log, "");
		}
	}
	// Invalid string accesses transfer nothing and stay silent now.
	k_memset(buf, 0x77, sizeof(buf));
	ioread8_rep(cookie(0x42), buf, 8);
	iowrite32_rep(cookie(0x42), buf, 2);
	pci_iounmap(nullptr, cookie(5));
	EXPECT_EQ(buf[0], 0x77);
	EXPECT_TRUE(port_log().empty());
	EXPECT_TRUE(io_double::map_log().empty());
	EXPECT_EQ(host::printk_log(), "");
}

TEST_F(IomapTest, PortCookies)
{
	const u8 regs[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
	io_double::port_set(0x80, regs, 8);
	io_double::port_set(0xfff0, regs, 4);

	EXPECT_EQ(ioport_map(0x80, 4), cookie(0x10080));
	EXPECT_EQ(ioport_map(0xffff, 1), cookie(0x1ffff));
	EXPECT_EQ(ioport_map(0x10000, 1), nullptr);
	ioport_unmap(cookie(0x10080));

	EXPECT_EQ(ioread32(cookie(0x10080)), 0x44332211u);
	EXPECT_EQ(ioread32(cookie(0x3fff0)), 0x44332211u); // the reserved range decodes as ports
	EXPECT_EQ(ioread8(cookie(0x10081)), 0x22u);
	EXPECT_EQ(ioread16(cookie(0x10080)), 0x2211u);
	EXPECT_EQ(ioread16be(cookie(0x10080)), 0x1122u);
	EXPECT_EQ(ioread32be(cookie(0x10080)), 0x11223344u);
	EXPECT_EQ(port_log(), (strings{"inl 0x80", "inl 0xfff0", "inb 0x81", "inw 0x80", "inw 0x80", "inl 0x80"}));

	port_log().clear();
	EXPECT_EQ(ioread64_lo_hi(cookie(0x10080)), 0x8877665544332211ull);
	EXPECT_EQ(ioread64_hi_lo(cookie(0x10080)), 0x8877665544332211ull);
	EXPECT_EQ(ioread64be_lo_hi(cookie(0x10080)), 0x1122334455667788ull);
	EXPECT_EQ(ioread64be_hi_lo(cookie(0x10080)), 0x1122334455667788ull);
	EXPECT_EQ(port_log(), (strings{"inl 0x80", "inl 0x84", "inl 0x84", "inl 0x80", "inl 0x84", "inl 0x80",
				       "inl 0x80", "inl 0x84"}));

	port_log().clear();
	iowrite8(0xab, cookie(0x10060));
	iowrite16(0xabcd, cookie(0x10060));
	iowrite16be(0xabcd, cookie(0x10060));
	iowrite32(0x01020304, cookie(0x10060));
	iowrite32be(0x01020304, cookie(0x10060));
	EXPECT_EQ(port_log(), (strings{"outb 0xab 0x60", "outw 0xabcd 0x60", "outw 0xcdab 0x60",
				       "outl 0x1020304 0x60", "outl 0x4030201 0x60"}));

	port_log().clear();
	const unsigned long long v = 0x0102030405060708ull;
	iowrite64_lo_hi(v, cookie(0x10060));
	iowrite64_hi_lo(v, cookie(0x10060));
	iowrite64be_lo_hi(v, cookie(0x10060));
	iowrite64be_hi_lo(v, cookie(0x10060));
	EXPECT_EQ(port_log(), (strings{"outl 0x5060708 0x60", "outl 0x1020304 0x64", // lo_hi
				       "outl 0x1020304 0x64", "outl 0x5060708 0x60", // hi_lo
				       "outl 0x8070605 0x64", "outl 0x4030201 0x60", // be lo_hi
				       "outl 0x4030201 0x60", "outl 0x8070605 0x64"})); // be hi_lo
}

TEST_F(IomapTest, MmioCookies)
{
	unsigned char *w = io_double::window();
	void *r = w + 0x100;

	iowrite32(0x11223344, r);
	EXPECT_EQ(w[0x100], 0x44);
	EXPECT_EQ(ioread32(r), 0x11223344u);
	iowrite32be(0x11223344, r);
	EXPECT_EQ(w[0x100], 0x11);
	EXPECT_EQ(ioread32be(r), 0x11223344u);
	EXPECT_EQ(ioread16(r), 0x2211u);
	EXPECT_EQ(ioread16be(r), 0x1122u);
	iowrite16be(0xa1b2, r);
	EXPECT_EQ(w[0x100], 0xa1);
	iowrite8(0x5a, w + 0x200);
	EXPECT_EQ(ioread8(w + 0x200), 0x5au);

	iowrite64_hi_lo(0x0102030405060708ull, r);
	EXPECT_EQ(w[0x100], 0x08);
	EXPECT_EQ(ioread64_lo_hi(r), 0x0102030405060708ull);
	iowrite64be_lo_hi(0x0102030405060708ull, r);
	EXPECT_EQ(w[0x100], 0x01);
	EXPECT_EQ(w[0x107], 0x08);
	EXPECT_EQ(ioread64be_hi_lo(r), 0x0102030405060708ull);
	EXPECT_EQ(ioread64_hi_lo(r), 0x0807060504030201ull);
	EXPECT_TRUE(port_log().empty());
}

TEST_F(IomapTest, StringAccesses)
{
	const u8 regs[] = {0x10, 0x20, 0x30, 0x40};
	u8 buf[16];
	io_double::port_set(0x60, regs, 4);

	ioread16_rep(cookie(0x10060), buf, 3);
	EXPECT_EQ(port_log(), strings{"insw 0x60 3"});
	EXPECT_EQ(buf[4], 0x10);
	EXPECT_EQ(buf[5], 0x20);

	// An encrypted guest unrolls string port I/O.
	port_log().clear();
	io_double::unroll_string_io(true);
	ioread8_rep(cookie(0x10060), buf, 2);
	const u32 words[] = {0x1010, 0x1010};
	iowrite32_rep(cookie(0x10064), words, 2);
	EXPECT_EQ(port_log(), (strings{"inb 0x60", "inb 0x60", "outl 0x1010 0x64", "outl 0x1010 0x64"}));
	io_double::unroll_string_io(false);
	port_log().clear();
	iowrite8_rep(cookie(0x10060), buf, 5);
	iowrite16_rep(cookie(0x10060), buf, 5);
	ioread32_rep(cookie(0x10060), buf, 2);
	EXPECT_EQ(port_log(), (strings{"outsb 0x60 5", "outsw 0x60 5", "insl 0x60 2"}));

	// MMIO: every element from or to the same register, in order; a count
	// that is not positive as a 32-bit number moves nothing.
	unsigned char *w = io_double::window();
	const u32 vals[] = {1, 2, 3};
	iowrite32_rep(w + 8, vals, 3);
	EXPECT_EQ(ioread32(w + 8), 3u);
	EXPECT_EQ(ioread32(w + 12), 0u);
	u16 in[4] = {9, 9, 9, 9};
	w[0x20] = 0x34;
	w[0x21] = 0x12;
	ioread16_rep(w + 0x20, in, 3);
	EXPECT_EQ(in[2], 0x1234);
	EXPECT_EQ(in[3], 9);
	in[0] = 9;
	ioread16_rep(w + 0x20, in, 0);
	ioread16_rep(w + 0x20, in, 0x80000000ul);
	EXPECT_EQ(in[0], 9);
	iowrite8_rep(w + 0x30, "xyz", 0xffffffff);
	EXPECT_EQ(w[0x30], 0);
}

TEST_F(IomapTest, BulkCopiesAndSignature)
{
	unsigned char *w = io_double::window();
	u32 out[4] = {};
	const u64 src[2] = {0x1111111122222222ull, 0x3333333344444444ull};

	__iowrite64_copy(w + 0x40, src, 2);
	EXPECT_EQ(ioread32(w + 0x48), 0x44444444u);
	__ioread32_copy(out, w + 0x40, 4);
	EXPECT_EQ(out[0], 0x22222222u);
	EXPECT_EQ(out[3], 0x33333333u);

	k_memcpy(w + 0x80, "ORVEKBIOS", 9);
	EXPECT_EQ(check_signature(w + 0x80, (const unsigned char *)"ORVEK", 5), 1);
	EXPECT_EQ(check_signature(w + 0x80, (const unsigned char *)"ORVEX", 5), 0);
	EXPECT_EQ(check_signature(w + 0x80, (const unsigned char *)"", 0), 1);
	EXPECT_EQ(check_signature(w + 0x80, (const unsigned char *)"ZZ", -1), 1);
}

// ---------------------------------------------------------------------------
// PCI BARs.

TEST_F(IomapTest, PciBarMappings)
{
	struct pci_dev *pdev = io_double::pci_new("0000:00:02.0");
	const uint64_t mem = io_double::kMmioPhys;
	io_double::pci_set_bar(pdev, 0, mem, 0x1000, IORESOURCE_MEM);
	io_double::pci_set_bar(pdev, 1, 0xc000, 0x40, IORESOURCE_IO);
	io_double::pci_set_bar(pdev, 2, 0, 0x1000, IORESOURCE_MEM); // unassigned
	io_double::pci_set_bar(pdev, 3, mem + 0x2000, 0x100, 0);

	EXPECT_EQ(pci_iomap(pdev, 1, 0), cookie(0x1c000));
	EXPECT_EQ(pci_iomap_range(pdev, 1, 0x10, 0), cookie(0x1c010));
	EXPECT_EQ(pci_iomap_wc(pdev, 1, 0), nullptr);
	EXPECT_EQ(pci_iomap_range(pdev, 0, 0x1000, 0), nullptr);
	EXPECT_EQ(pci_iomap(pdev, 2, 0), nullptr);
	EXPECT_EQ(pci_iomap(pdev, 3, 0), nullptr);
	EXPECT_TRUE(io_double::map_log().empty());

	void *m = pci_iomap_range(pdev, 0, 0x100, 0x10000);
	EXPECT_EQ(m, io_double::window() + 0x100);
	void *wc = pci_iomap_wc_range(pdev, 0, 0x200, 0x20);
	EXPECT_EQ(wc, io_double::window() + 0x200);
	EXPECT_EQ(io_double::map_log(), (strings{"ioremap 0x80000100 0xf00", "ioremap_wc 0x80000200 0x20"}));

	io_double::map_log().clear();
	pci_iounmap(pdev, m);
	pci_iounmap(pdev, cookie(0x1c000));
	EXPECT_EQ(io_double::map_log(), strings{"iounmap 0x100"});
	io_double::pci_free(pdev);
}

// ---------------------------------------------------------------------------
// Managed mappings.

TEST_F(IomapTest, ManagedResourceMappings)
{
	struct device *dev = io_double::device_new("D");
	const uint64_t mem = io_double::kMmioPhys;
	struct resource regs = {mem, mem + 0xff, "regs", IORESOURCE_MEM};
	struct resource unnamed = {mem + 0x1000, mem + 0x10ff, nullptr, IORESOURCE_MEM};
	struct resource ports = {0x60, 0x6f, "kbd", IORESOURCE_IO};

	EXPECT_EQ(devm_ioremap_resource(dev, &ports), IOMEM_ERR_PTR(-EINVAL));
	EXPECT_NE(host::printk_log().find("D: invalid resource\n"), std::string::npos);
	EXPECT_EQ(devm_ioremap_resource(dev, nullptr), IOMEM_ERR_PTR(-EINVAL));

	void *a = devm_ioremap_resource(dev, &regs);
	EXPECT_EQ(a, io_double::window());
	void *b = devm_ioremap_resource_wc(dev, &unnamed);
	EXPECT_EQ(b, io_double::window() + 0x1000);
	EXPECT_EQ(io_double::claimed(), (strings{"D regs", "D"}));
	EXPECT_EQ(io_double::map_log(), (strings{"ioremap 0x80000000 0x100", "ioremap_wc 0x80001000 0x100"}));

	host::printk_clear();
	EXPECT_EQ(devm_ioremap_resource(dev, &regs), IOMEM_ERR_PTR(-EBUSY));
	EXPECT_NE(host::printk_log().find("D: can't request region for resource"), std::string::npos);

	// A failed mapping gives its region back; non-posted resources have
	// no mapping here.
	struct resource np = {mem + 0x2000, mem + 0x20ff, "np", IORESOURCE_MEM | IORESOURCE_MEM_NONPOSTED};
	host::printk_clear();
	EXPECT_EQ(devm_ioremap_resource(dev, &np), IOMEM_ERR_PTR(-ENOMEM));
	EXPECT_NE(host::printk_log().find("D: ioremap failed for resource"), std::string::npos);
	io_double::ioremap_fail(true);
	struct resource other = {mem + 0x3000, mem + 0x30ff, "x", IORESOURCE_MEM};
	EXPECT_EQ(devm_ioremap_resource(dev, &other), IOMEM_ERR_PTR(-ENOMEM));
	io_double::ioremap_fail(false);
	EXPECT_EQ(io_double::claimed().size(), 2u);

	host::printk_clear();
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(devm_ioremap_resource(dev, &other), IOMEM_ERR_PTR(-ENOMEM));
	EXPECT_NE(host::printk_log().find("D: can't generate pretty name for resource"), std::string::npos);
	EXPECT_EQ(devm_of_iomap(dev, nullptr, 0, nullptr), IOMEM_ERR_PTR(-EINVAL));

	// Unbinding undoes the mappings newest first.
	io_double::map_log().clear();
	EXPECT_EQ(io_double::records(dev), 2u);
	io_double::release_all(dev);
	EXPECT_EQ(io_double::map_log(), (strings{"iounmap 0x1000", "iounmap 0x0"}));
	io_double::device_free(dev);
}

TEST_F(IomapTest, ManagedIoremapAndPorts)
{
	struct device *dev = io_double::device_new("E");
	const uint64_t mem = io_double::kMmioPhys;

	void *a = devm_ioremap(dev, mem + 0x100, 0x10);
	void *b = devm_ioremap_uc(dev, mem + 0x200, 0x10);
	void *c = devm_ioremap_wc(dev, mem + 0x300, 0x10);
	ASSERT_TRUE(a && b && c);
	EXPECT_EQ(devm_ioremap(dev, 0x1234, 0x10), nullptr);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(devm_ioremap(dev, mem, 0x10), nullptr);
	EXPECT_EQ(io_double::records(dev), 3u);

	io_double::map_log().clear();
	devm_iounmap(dev, b);
	EXPECT_EQ(io_double::records(dev), 2u);
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos);
	devm_iounmap(dev, b); // no record left: reported, still unmapped
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ(io_double::map_log(), (strings{"iounmap 0x200", "iounmap 0x200"}));

	void *p = devm_ioport_map(dev, 0x3f8, 8);
	EXPECT_EQ(p, cookie(0x103f8));
	EXPECT_EQ(devm_ioport_map(dev, 0x12345, 8), nullptr);
	EXPECT_EQ(io_double::records(dev), 3u);
	host::printk_clear();
	devm_ioport_unmap(dev, p);
	EXPECT_EQ(io_double::records(dev), 2u);
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos);

	io_double::map_log().clear();
	io_double::device_free(dev);
	EXPECT_EQ(io_double::map_log(), (strings{"iounmap 0x300", "iounmap 0x100"}));
}

TEST_F(IomapTest, ManagedPciTable)
{
	struct pci_dev *pdev = io_double::pci_new("0000:00:03.0");
	const uint64_t mem = io_double::kMmioPhys;
	io_double::pci_set_bar(pdev, 0, mem, 0x1000, IORESOURCE_MEM);
	io_double::pci_set_bar(pdev, 1, 0xd000, 0x20, IORESOURCE_IO);
	io_double::pci_set_bar(pdev, 2, 0, 0, 0);
	io_double::pci_set_bar(pdev, 3, mem + 0x2000, 0x1000, IORESOURCE_MEM);

	void *const *table = pcim_iomap_table(pdev);
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(pcim_iomap_table(pdev), table);
	void *bar0 = pcim_iomap(pdev, 0, 0);
	EXPECT_EQ(bar0, io_double::window());
	EXPECT_EQ(pcim_iomap(pdev, 0, 0), nullptr); // duplicate refused
	EXPECT_EQ(table[0], bar0);
	pcim_iounmap(pdev, bar0);
	EXPECT_EQ(table[0], nullptr);
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos);
	pcim_iounmap(pdev, bar0);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);

	// BAR 2 has no length: BAR 0 is unmapped and released again.
	EXPECT_EQ(pcim_iomap_regions(pdev, 0b101, "drv"), -EINVAL);
	EXPECT_EQ(table[0], nullptr);
	EXPECT_TRUE(io_double::pci_requested(pdev).empty());

	// A claimed region and a mapping failure unwind too.
	io_double::pci_fail_request(pdev, 3);
	EXPECT_EQ(pcim_iomap_regions(pdev, 0b1011, "drv"), -EBUSY);
	EXPECT_TRUE(io_double::pci_requested(pdev).empty());
	io_double::pci_fail_request(pdev, -1);
	io_double::ioremap_fail(true);
	EXPECT_EQ(pcim_iomap_regions(pdev, 0b1010, "drv"), -ENOMEM);
	EXPECT_TRUE(io_double::pci_requested(pdev).empty());
	EXPECT_EQ(table[1], nullptr);
	io_double::ioremap_fail(false);

	// Map BAR 0, request the rest.
	EXPECT_EQ(pcim_iomap_regions_request_all(pdev, 0b1, "drv"), 0);
	EXPECT_EQ(io_double::pci_requested(pdev), (std::vector<int>{0, 1, 2, 3, 4, 5}));
	EXPECT_EQ(table[0], io_double::window());
	EXPECT_EQ(table[1], nullptr);
	pcim_iounmap_regions(pdev, 0b1);
	EXPECT_EQ(table[0], nullptr);
	EXPECT_EQ(io_double::pci_requested(pdev), (std::vector<int>{1, 2, 3, 4, 5}));
	pci_release_selected_regions(pdev, 0b111110);

	EXPECT_EQ(pcim_iomap_regions(pdev, 0b1011, "drv"), 0);
	io_double::map_log().clear();
	io_double::pci_free(pdev); // the table's release unmaps what is left
	EXPECT_EQ(io_double::map_log(), (strings{"iounmap 0x0", "iounmap 0x2000"}));
}

TEST_F(IomapTest, ManagedWriteCombining)
{
	struct device *dev = io_double::device_new("F");

	io_double::wc_add_result(3);
	EXPECT_EQ(devm_arch_phys_wc_add(dev, 0x1000, 0x2000), 3);
	io_double::wc_add_result(-EINVAL);
	EXPECT_EQ(devm_arch_phys_wc_add(dev, 0x1000, 0x2000), -EINVAL);
	io_double::memtype_result(0);
	EXPECT_EQ(devm_arch_io_reserve_memtype_wc(dev, 0x5000, 0x100), 0);
	io_double::memtype_result(-EBUSY);
	EXPECT_EQ(devm_arch_io_reserve_memtype_wc(dev, 0x6000, 0x100), -EBUSY);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(devm_arch_phys_wc_add(dev, 0x1000, 0x2000), -ENOMEM);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(devm_arch_io_reserve_memtype_wc(dev, 0x6000, 0x100), -ENOMEM);
	EXPECT_EQ(io_double::records(dev), 2u);

	io_double::platform_log().clear();
	io_double::device_free(dev);
	EXPECT_EQ(io_double::platform_log(), (strings{"memtype_free 0x5000 0x100", "wc_del 3"}));
}

} // namespace
