// The "%p" extensions, each against its expected text, and the hashing
// of plain "%p" in its three states (no key, key, boot switches).
#include <orvek/ioport.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/siphash.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/vsprintf.h>
#include <uapi/orvek/rtc.h>

extern "C" int no_hash_pointers_enable(char *str);
extern "C" int debug_boot_weak_hash_enable(char *str);

namespace {

std::string kfmt(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	EXPECT_LT(n, (int)sizeof(buf));
	return std::string(buf, (size_t)n);
}

std::string hex16(unsigned long v)
{
	char b[17];
	::snprintf(b, sizeof(b), "%016lx", v);
	return b;
}

// Each test starts with no key and no boot switch.
class PointerFormat : public ::testing::Test {
protected:
	void SetUp() override
	{
		vsprintf_test_set_ptr_key(nullptr);
		vsprintf_test_reset_switches();
		host::printk_clear();
	}
	void TearDown() override
	{
		vsprintf_test_set_ptr_key(nullptr);
		vsprintf_test_reset_switches();
	}
};

struct Case {
	std::string got, want;
};

void check(const Case *cases, size_t n)
{
	for (size_t i = 0; i < n; i++)
		EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

TEST_F(PointerFormat, HashedPointerBeforeTheKey)
{
	int x;
	unsigned long hv = 1;
	const Case cases[] = {
		{kfmt("%p", (void *)&x), "(____ptrval____)"},
		{kfmt("%p", (void *)nullptr), "0000000000000000"},
		{kfmt("%p", (void *)-12L), "fffffffffffffff4"},
		{kfmt("%pK", (void *)&x), "(____ptrval____)"},
		{kfmt("%pe", (void *)&x), "(____ptrval____)"},
		{kfmt("%px", (void *)0x1234), "0000000000001234"},
		{kfmt("%#px", (void *)0x1234), "0x00000000001234"},
	};
	check(cases, std::size(cases));
	EXPECT_EQ(ptr_to_hashval(&x, &hv), -EBUSY);
}

TEST_F(PointerFormat, HashedPointerWithAKey)
{
	const siphash_key_t key = {{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
	vsprintf_test_set_ptr_key(&key);

	int x;
	const void *p = &x;
	// The hash is SipHash-2-4 of the pointer's 8 little-endian bytes,
	// cut to 32 bits: computed here through the byte-string form.
	unsigned long want = (uint32_t)__siphash_unaligned(&p, sizeof(p), &key);
	std::string first = kfmt("%p", p);
	EXPECT_EQ(first, hex16(want));
	EXPECT_EQ(first.substr(0, 8), "00000000");
	EXPECT_EQ(kfmt("%p", p), first);
	EXPECT_EQ(kfmt("%pK", p), first);
	EXPECT_EQ(kfmt("%pe", p), first);
	EXPECT_NE(kfmt("%p", (const char *)p + 8), first);
	EXPECT_EQ(kfmt("%px", p), hex16((unsigned long)p));
	EXPECT_EQ(kfmt("%p", (void *)nullptr), "0000000000000000");

	unsigned long hv = 0;
	EXPECT_EQ(ptr_to_hashval(p, &hv), 0);
	EXPECT_EQ(hv, want);
}

TEST_F(PointerFormat, NoHashPointersPrintsRawAndWarnsOnce)
{
	int x;
	no_hash_pointers_enable(nullptr);
	no_hash_pointers_enable(nullptr);
	std::string log = host::printk_log();
	size_t first = log.find("** This system shows unhashed kernel memory addresses   **\n");
	ASSERT_NE(first, std::string::npos) << log;
	EXPECT_EQ(log.find("This system shows", first + 10), std::string::npos) << "banner printed twice";
	EXPECT_EQ(log.substr(0, 59), "**********************************************************\n");
	EXPECT_EQ(kfmt("%p", (void *)&x), hex16((unsigned long)&x));
	EXPECT_EQ(kfmt("%pe", (void *)&x), hex16((unsigned long)&x));
}

TEST_F(PointerFormat, DebugBootWeakHash)
{
	int x;
	debug_boot_weak_hash_enable(nullptr);
	EXPECT_NE(host::printk_log().find("debug_boot_weak_hash enabled\n"), std::string::npos);
	unsigned long want = (unsigned long)(((uint64_t)(uintptr_t)&x * 0x61c8864680b583ebULL) >> 32);
	EXPECT_EQ(kfmt("%p", (void *)&x), hex16(want));
	EXPECT_EQ(kfmt("%p", (void *)nullptr), "0000000000000000");
}

TEST_F(PointerFormat, RestrictedPointer)
{
	int x;
	const siphash_key_t key = {{1, 2}};
	vsprintf_test_set_ptr_key(&key);
	kptr_restrict = 0;
	EXPECT_EQ(kfmt("%pK", (void *)&x), kfmt("%p", (void *)&x));
	kptr_restrict = 1;
	EXPECT_EQ(kfmt("%pK", (void *)&x), "0000000000000000");
	kptr_restrict = 2;
	EXPECT_EQ(kfmt("%pK", (void *)&x), "0000000000000000");
	EXPECT_EQ(kfmt("%8pK|", (void *)&x), "       0|");
}

TEST_F(PointerFormat, ErrorPointers)
{
	const Case cases[] = {
		{kfmt("%pe", (void *)(long)-ENOENT), "-ENOENT"},
		{kfmt("%pe", (void *)(long)-EPROBE_DEFER), "-EPROBE_DEFER"},
		{kfmt("%pe", (void *)-4000L), "-4000"},
		{kfmt("%pe", (void *)-41L), "-41"},
		{kfmt("%10pe|", (void *)(long)-ENOMEM), "   -ENOMEM|"},
		{kfmt("%.3pe", (void *)(long)-ENOMEM), "-EN"},
	};
	check(cases, std::size(cases));
}

TEST_F(PointerFormat, HexBuffers)
{
	const unsigned char b[] = {1, 2, 255};
	unsigned char big[100];
	for (int i = 0; i < 100; i++)
		big[i] = (unsigned char)i;
	std::string hex64 = kfmt("%*ph", 100, big);
	const Case cases[] = {
		{kfmt("%*ph", 3, b), "01 02 ff"},
		{kfmt("%*phN", 3, b), "0102ff"},
		{kfmt("%*phC", 3, b), "01:02:ff"},
		{kfmt("%*phD", 3, b), "01-02-ff"},
		{kfmt("%ph|", b), "01|"},
		{kfmt("%3ph|", b), "01 02 ff|"},
		{kfmt("%*ph|", 0, (void *)nullptr), "|"},
		{kfmt("%*ph", 2, (void *)nullptr), "(null)"},
		{hex64.substr(hex64.size() - 5), "3e 3f"},
	};
	check(cases, std::size(cases));
	EXPECT_EQ(hex64.size(), 64u * 3 - 1);
}

TEST_F(PointerFormat, Bitmaps)
{
	unsigned long m40[1] = {1UL | (1UL << 39)};
	unsigned long m4[1] = {0xf};
	unsigned long m100[2] = {1UL << 63, 0x3UL | (1UL << 35)};
	unsigned long alt[1] = {0x5a5UL | (1UL << 63)};
	const Case cases[] = {
		{kfmt("%*pb", 40, m40), "80,00000001"},
		{kfmt("%*pbl", 40, m40), "0,39"},
		{kfmt("%*pbl", 4, m4), "0-3"},
		{kfmt("%*pb", 4, m4), "f"},
		{kfmt("%*pb", 32, m4), "0000000f"},
		{kfmt("%*pb|", 0, m4), "|"},
		{kfmt("%*pbl", 3, m4), "0-2"},
		{kfmt("%*pb", 100, m100), "8,00000003,80000000,00000000"},
		{kfmt("%*pbl", 100, m100), "63-65,99"},
		{kfmt("%*pbl", 64, alt), "0,2,5,7-8,10,63"},
		{kfmt("%*pbl", 63, alt), "0,2,5,7-8,10"},
		{kfmt("%*pb", 8, (void *)nullptr), "  (null)"},
	};
	check(cases, std::size(cases));
}

TEST_F(PointerFormat, MacAddresses)
{
	const unsigned char mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	const Case cases[] = {
		{kfmt("%pM", mac), "00:11:22:33:44:55"},
		{kfmt("%pMR", mac), "55:44:33:22:11:00"},
		{kfmt("%pMF", mac), "00-11-22-33-44-55"},
		{kfmt("%pm", mac), "001122334455"},
		{kfmt("%pmR", mac), "554433221100"},
		{kfmt("%20pM|", mac), "   00:11:22:33:44:55|"},
		{kfmt("%-20pM|", mac), "00:11:22:33:44:55   |"},
		{kfmt("%pM", (void *)16), "(efault)"},
	};
	check(cases, std::size(cases));
}

struct sockaddr_in_t {
	uint16_t family;
	uint8_t port[2];
	uint8_t addr[4];
	uint8_t zero[8];
};

struct sockaddr_in6_t {
	uint16_t family;
	uint8_t port[2];
	uint8_t flowinfo[4];
	uint8_t addr[16];
	uint32_t scope_id;
};

TEST_F(PointerFormat, IpAddresses)
{
	const unsigned char v4[4] = {192, 168, 0, 1};
	const unsigned char lo6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const unsigned char doc6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
	const unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
	const unsigned char single0[16] = {0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7};
	const unsigned char isatap[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0xfe, 192, 0, 2, 1};
	const unsigned char trail[16] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	const unsigned char zero6[16] = {};
	const unsigned char two_runs[16] = {0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3};
	const Case cases[] = {
		{kfmt("%pI4", v4), "192.168.0.1"},
		{kfmt("%pI4h", v4), "1.0.168.192"},
		{kfmt("%pI4l", v4), "1.0.168.192"},
		{kfmt("%pI4n", v4), "192.168.0.1"},
		{kfmt("%pI4b", v4), "192.168.0.1"},
		{kfmt("%pi4", v4), "192.168.000.001"},
		{kfmt("%pI6", doc6), "2001:0db8:0000:0000:0001:0000:0000:0001"},
		{kfmt("%pi6", doc6), "20010db8000000000001000000000001"},
		{kfmt("%pI6c", lo6), "::1"},
		{kfmt("%pI6c", doc6), "2001:db8::1:0:0:1"},
		{kfmt("%pI6c", mapped), "::ffff:1.2.3.4"},
		{kfmt("%pI6c", single0), "1:0:2:3:4:5:6:7"},
		{kfmt("%pI6c", isatap), "fe80::5efe:192.0.2.1"},
		{kfmt("%pI6c", trail), "1::"},
		{kfmt("%pI6c", zero6), "::"},
		{kfmt("%pI6c", two_runs), "1:0:0:2::3"},
		{kfmt("%pI6c|", (void *)nullptr), "(null)|"},
		{kfmt("%pIx", v4), "(%pI?)"},
		{kfmt("%pi", v4), "(%pi?)"},
	};
	check(cases, std::size(cases));
}

TEST_F(PointerFormat, SocketAddresses)
{
	sockaddr_in_t sa4 = {2, {0, 80}, {1, 2, 3, 4}, {}};
	sockaddr_in6_t sa6 = {10, {0x01, 0xbb}, {0xf1, 0x23, 0x45, 0x67}, {}, 3};
	sa6.addr[15] = 1;
	sockaddr_in_t bad = {1, {}, {}, {}};
	const Case cases[] = {
		{kfmt("%pIS", &sa4), "1.2.3.4"},
		{kfmt("%pISp", &sa4), "1.2.3.4:80"},
		{kfmt("%pISph", &sa4), "4.3.2.1:80"},
		{kfmt("%piSp", &sa4), "001.002.003.004:80"},
		{kfmt("%pIS", &sa6), "0000:0000:0000:0000:0000:0000:0000:0001"},
		{kfmt("%pISc", &sa6), "::1"},
		{kfmt("%pISpc", &sa6), "[::1]:443"},
		{kfmt("%pISpfsc", &sa6), "[::1]:443/19088743%3"},
		{kfmt("%pISsc", &sa6), "[::1]%3"},
		{kfmt("%pIS", &bad), "(einval)"},
	};
	check(cases, std::size(cases));

	// A field width applies to the port too; a huge one must not overrun
	// the renderer's own text.
	char out[64];
	EXPECT_EQ(snprintf(out, sizeof(out), "%100000pISp", &sa4), 100000);
	EXPECT_EQ(snprintf(out, sizeof(out), "%100000pISpfsc", &sa6), 100000);
}

TEST_F(PointerFormat, EscapedBuffers)
{
	const char s[] = "a\tb\"\x01\xe9";
	const Case cases[] = {
		{kfmt("%*pE", 6, s), "a\\tb\"\\001\xe9"},
		{kfmt("%*pEa", 6, s), "\\141\\t\\142\\\"\\001\\351"},
		{kfmt("%*pEh", 3, s), "\\x61\\x09\\x62"},
		{kfmt("%*pEs", 3, s), "a\\tb"},
		{kfmt("%*pEc", 4, s), "a\tb\\\""},
		{kfmt("%*pEn", 2, "\0x"), "\\0x"},
		{kfmt("%*pEo", 1, s), "\\141"},
		{kfmt("%*pEhp", 6, s), "a\\x09b\"\\x01\xe9"},
		{kfmt("%pE|", s), "a|"},
		{kfmt("%*pE|", 0, (void *)nullptr), "|"},
		{kfmt("%*pE", 3, (void *)nullptr), "(null)"},
	};
	check(cases, std::size(cases));

	char out[4];
	EXPECT_EQ(snprintf(out, sizeof(out), "%*pEh", 3, s), 12);
	EXPECT_STREQ(out, "\\x6");
}

TEST_F(PointerFormat, UuidsCodesAndAddresses)
{
	unsigned char u[16];
	for (int i = 0; i < 16; i++)
		u[i] = (unsigned char)(i | (i == 10 ? 0xa0 : 0));
	uint32_t ar24 = 0x34325241, be = 0x34325241 | 0x80000000u, odd = 0x0a004142;
	uint64_t phys = 0x1234, features = 0xdeadbeef;
	const Case cases[] = {
		{kfmt("%pUb", u), "00010203-0405-0607-0809-aa0b0c0d0e0f"},
		{kfmt("%pU", u), "00010203-0405-0607-0809-aa0b0c0d0e0f"},
		{kfmt("%pUB", u), "00010203-0405-0607-0809-AA0B0C0D0E0F"},
		{kfmt("%pUl", u), "03020100-0504-0706-0809-aa0b0c0d0e0f"},
		{kfmt("%pUL", u), "03020100-0504-0706-0809-AA0B0C0D0E0F"},
		{kfmt("%p4cc", &ar24), "AR24 little-endian (0x34325241)"},
		{kfmt("%p4cc", &be), "AR24 big-endian (0xb4325241)"},
		{kfmt("%p4cc", &odd), "BA.. little-endian (0x0a004142)"},
		{kfmt("%p4x", &ar24), "(%p4?)"},
		{kfmt("%pa", &phys), "0x0000000000001234"},
		{kfmt("%pap", &phys), "0x0000000000001234"},
		{kfmt("%pad", &phys), "0x0000000000001234"},
		{kfmt("%pNF", &features), "0x00000000deadbeef"},
		{kfmt("%pNx", &features), "(%pN?)"},
	};
	check(cases, std::size(cases));
}

TEST_F(PointerFormat, FlagNames)
{
	unsigned int g1 = 0xcc0, g2 = 0xcc1, g3 = 0x80000000, g0 = 0, g4 = 0x1c24ca;
	unsigned long page = 0x17ffffc0010200UL, page0 = 0, vma = 0x73 | (1UL << 40);
	const Case cases[] = {
		{kfmt("%pGg", &g1), "GFP_KERNEL"},
		{kfmt("%pGg", &g2), "GFP_KERNEL|GFP_DMA"},
		{kfmt("%pGg", &g3), "0x80000000"},
		{kfmt("%pGg|", &g0), "|"},
		{kfmt("%pGg", &g4), "GFP_TRANSHUGE"},
		{kfmt("%pGp", &page), "0x17ffffc0010200(slab|head|node=0|zone=2|lastcpupid=0x1fffff)"},
		{kfmt("%pGp", &page0), "0x0(node=0|zone=0|lastcpupid=0x0)"},
		{kfmt("%pGv", &vma), "read|write|mayread|maywrite|mayexec|0x10000000000"},
		{kfmt("%pGx", &g1), "(%pG?)"},
	};
	check(cases, std::size(cases));
}

TEST_F(PointerFormat, TimeAndDate)
{
	long long t0 = 0, t1 = 1700000000, tneg = -1, leap = 951782400; // 2000-02-29
	struct rtc_time tm = {20, 13, 22, 14, 10, 123, 2, 317, 0};
	const Case cases[] = {
		{kfmt("%ptT", &t0), "1970-01-01T00:00:00"},
		{kfmt("%ptTs", &t0), "1970-01-01 00:00:00"},
		{kfmt("%ptTd", &t1), "2023-11-14"},
		{kfmt("%ptTt", &t1), "22:13:20"},
		{kfmt("%ptT", &tneg), "1969-12-31T23:59:59"},
		{kfmt("%ptTd", &leap), "2000-02-29"},
		{kfmt("%ptR", &tm), "2023-11-14T22:13:20"},
		{kfmt("%ptRd", &tm), "2023-11-14"},
		{kfmt("%ptRr", &tm), "0123-10-14T22:13:20"},
		{kfmt("%ptRts", &tm), "22:13:20"},
		{kfmt("%ptX", &tm), "(%pt?)"},
		{kfmt("%ptR", (void *)nullptr), "(null)"},
	};
	check(cases, std::size(cases));
}

std::string nested(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	struct va_format vaf = {fmt, &ap};
	std::string s = kfmt("<%pV>", &vaf);
	va_end(ap);
	return s;
}

int nested_into(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	struct va_format vaf = {fmt, &ap};
	int n = snprintf(buf, size, "<%pV>", &vaf);
	va_end(ap);
	return n;
}

TEST_F(PointerFormat, NestedFormatAndStrings)
{
	EXPECT_EQ(nested("%d-%s", 7, "x"), "<7-x>");
	char small[6];
	EXPECT_EQ(nested_into(small, sizeof(small), "abc%s", "def"), 8);
	EXPECT_STREQ(small, "<abcd");

	const Case cases[] = {
		{kfmt("%pks", "abc"), "abc"},
		{kfmt("%pus", "abc"), "abc"},
		{kfmt("%pkx", "abc"), "(einval)"},
		{kfmt("%pus", (void *)nullptr), "(null)"},
	};
	check(cases, std::size(cases));
}

// Renderers for objects of subsystems this kernel cannot read yet: the
// pointer test, then a message naming the conversion.
TEST_F(PointerFormat, ObjectsNotReadableYet)
{
	int obj;
	const Case cases[] = {
		{kfmt("%pd", (void *)nullptr), "(null)"},
		{kfmt("%pd", (void *)16), "(efault)"},
		{kfmt("%pd2", &obj), "(%pd?)"},
		{kfmt("%pD", &obj), "(%pD?)"},
		{kfmt("%pg", &obj), "(%pg?)"},
		{kfmt("%pC", &obj), "(%pC?)"},
		{kfmt("%pfwP", &obj), "(%pfw?)"},
		{kfmt("%pfx", &obj), "(%pf?)"},
		{kfmt("%pOF", (void *)nullptr), "(%pOF?)"},
		{kfmt("%pOx", &obj), "(%pO?)"},
		{kfmt("%ps", (void *)0x1234), "0x1234"},
		{kfmt("%pS|", (void *)0xffffffff81000000UL), "0xffffffff81000000|"},
		{kfmt("%12pB|", (void *)0xabc), "       0xabc|"},
	};
	check(cases, std::size(cases));
}

// Resources: the type, the range (or the size while unset) and the
// decoded flags with "%pR"; the flag word as it is with "%pr".
TEST_F(PointerFormat, ResourceForms)
{
	const struct resource window = {0xe0000000, 0xefffffff, "w", 0x302200, 0, nullptr, nullptr, nullptr};
	const struct resource io = {0x3f8, 0x3ff, "serial", 0x100, 0, nullptr, nullptr, nullptr};
	const struct resource irq = {4, 4, "irq", 0x400, 0, nullptr, nullptr, nullptr};
	const struct resource unset = {0, 0xfff, "bar", 0x20000200, 0, nullptr, nullptr, nullptr};
	const struct resource bus = {0, 0xff, "bus", 0x1000, 0, nullptr, nullptr, nullptr};
	const struct resource untyped = {0x10, 0x1f, "?", 0x80000000, 0, nullptr, nullptr, nullptr};
	const Case cases[] = {
		{kfmt("%pR", &window), "[mem 0xe0000000-0xefffffff 64bit pref window]"},
		{kfmt("%pr", &window), "[mem 0xe0000000-0xefffffff flags 0x302200]"},
		{kfmt("%pR", &io), "[io  0x03f8-0x03ff]"},
		{kfmt("%pR", &irq), "[irq 4]"},
		{kfmt("%pR", &unset), "[mem size 0x00001000]"},
		{kfmt("%pR", &bus), "[bus 00-ff]"},
		{kfmt("%pR", &untyped), "[??? 0x00000010-0x0000001f flags 0x80000000]"},
		{kfmt("%pR", (void *)nullptr), "(null)"},
	};
	check(cases, std::size(cases));
}

TEST_F(PointerFormat, RustFormatWarnsOnce)
{
	int obj;
	EXPECT_EQ(kfmt("%pA", &obj), "(%pA?)");
	EXPECT_EQ(kfmt("%pA", &obj), "(%pA?)");
	std::string log = host::printk_log();
	size_t at = log.find("Please remove %pA from non-Rust code\n");
	// Once in the life of the system: an earlier test may have used it.
	if (at != std::string::npos) {
		EXPECT_EQ(log.find("Please remove %pA", at + 1), std::string::npos);
	}
}

// Pointer texts whose objects may be gone later are rendered into the
// binary buffer at once; bstr_printf then reproduces vsnprintf.
TEST_F(PointerFormat, BinaryBufferCarriesRenderedTexts)
{
	const unsigned char ip[4] = {10, 0, 0, 1};
	const unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
	unsigned long bits[1] = {0x7 | (1UL << 9)};
	const char *fmt = "%pI4 %pM %*pbl %d %px";
	u32 bin[64];
	int words = bprintf(bin, 64, fmt, ip, mac, 16, bits, 5, (void *)0x10);
	ASSERT_LE(words, 64);
	char out[128];
	int n = bstr_printf(out, sizeof(out), fmt, bin);
	EXPECT_EQ(std::string(out, (size_t)n), kfmt(fmt, ip, mac, 16, bits, 5, (void *)0x10));
	EXPECT_STREQ(out, "10.0.0.1 01:02:03:04:05:06 0-2,9 5 0000000000000010");
}

// Output never passes the end, whatever the renderer, and the result is
// the full length.
TEST_F(PointerFormat, TruncationAtEveryLength)
{
	const unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
	const unsigned char lo6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	unsigned long bits[2] = {~0UL, 0x5};
	unsigned int gfp = 0xcc1;
	long long t = 1700000000;
	// width < 0: the conversion takes no width argument.
	const struct {
		const char *fmt;
		int width;
		const void *arg;
	} cases[] = {
		{"%pM", -1, mac},  {"%pI6c", -1, lo6}, {"%*pbl", 67, bits}, {"%*pb", 67, bits},
		{"%pGg", -1, &gfp}, {"%ptT", -1, &t},	{"%*ph", 6, mac},    {"%*pE", 6, mac},
	};
	for (const auto &c : cases) {
		auto render = [&](char *buf, size_t size) {
			return c.width < 0 ? snprintf(buf, size, c.fmt, c.arg)
					   : snprintf(buf, size, c.fmt, c.width, c.arg);
		};
		std::string full(256, '\0');
		full.resize((size_t)render(full.data(), full.size()));
		for (size_t size = 0; size <= full.size() + 1; size++) {
			std::vector<char> buf(size + 8, '#');
			EXPECT_EQ((size_t)render(buf.data(), size), full.size()) << c.fmt;
			for (size_t i = size; i < size + 8; i++)
				EXPECT_EQ(buf[i], '#') << c.fmt << " wrote past " << size;
			if (size) {
				EXPECT_EQ(std::string(buf.data()), full.substr(0, size - 1)) << c.fmt;
			}
		}
	}
}

} // namespace
