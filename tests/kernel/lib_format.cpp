// The allocation-free text routines inside the booted kernel, under the
// kernel's own flags: the pointer renderers, the scanner, SipHash, hex
// dumps, string helpers and sequence buffers.
#include <orvek/err.h>
#include <orvek/errname.h>
#include <orvek/errno.h>
#include <orvek/hexdump.h>
#include <orvek/kernel.h>
#include <orvek/ktest.h>
#include <orvek/seq_buf.h>
#include <orvek/siphash.h>
#include <orvek/sprintf.h>
#include <orvek/sscanf.h>
#include <orvek/string.h>
#include <orvek/string_helpers.h>

KTEST(lib_format, pointer_renderers)
{
	char buf[128];
	const u8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	const u8 ip4[4] = {192, 168, 0, 1};
	const u8 lo6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const u8 doc6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
	unsigned long bits[1] = {1UL | (1UL << 39)};
	u8 uuid[16];
	for (int i = 0; i < 16; i++)
		uuid[i] = (u8)i;
	u32 fourcc = 0x34325241;
	unsigned int gfp = 0xcc1;
	long long secs = 1700000000;

	snprintf(buf, sizeof(buf), "%pM %pMR %pI4 %pi4", mac, mac, ip4, ip4);
	KT_EXPECT_STREQ(buf, "00:11:22:33:44:55 55:44:33:22:11:00 192.168.0.1 192.168.000.001");
	snprintf(buf, sizeof(buf), "%pI6c %pI6c", lo6, doc6);
	KT_EXPECT_STREQ(buf, "::1 2001:db8::1:0:0:1");
	snprintf(buf, sizeof(buf), "%*pb|%*pbl|%*ph", 40, bits, 40, bits, 3, mac + 3);
	KT_EXPECT_STREQ(buf, "80,00000001|0,39|33 44 55");
	snprintf(buf, sizeof(buf), "%pUb %pUl", uuid, uuid);
	KT_EXPECT_STREQ(buf, "00010203-0405-0607-0809-0a0b0c0d0e0f 03020100-0504-0706-0809-0a0b0c0d0e0f");
	snprintf(buf, sizeof(buf), "%pe %pe %p4cc", ERR_PTR(-ENOENT), ERR_PTR(-4000), &fourcc);
	KT_EXPECT_STREQ(buf, "-ENOENT -4000 AR24 little-endian (0x34325241)");
	snprintf(buf, sizeof(buf), "%pGg %ptT %*pE", &gfp, &secs, 3, "a\tb");
	KT_EXPECT_STREQ(buf, "GFP_KERNEL|GFP_DMA 2023-11-14T22:13:20 a\\tb");
	// The generator is seeded at start-up, so plain "%p" prints a keyed
	// hash: the same for the same pointer, never the address itself.
	snprintf(buf, sizeof(buf), "%p %p %pK", (void *)buf, (void *)nullptr, (void *)buf);
	KT_EXPECT_EQ(strlen(buf), 16 + 1 + 16 + 1 + 16);
	KT_EXPECT_EQ(strncmp(buf, buf + 34, 16), 0);
	KT_EXPECT_EQ(strncmp(buf + 17, "0000000000000000", 16), 0);
	KT_EXPECT(strstr(buf, "ptrval") == nullptr);
	{
		char raw[20];
		snprintf(raw, sizeof(raw), "%px", (void *)buf);
		KT_EXPECT(strncmp(buf, raw, 16) != 0);
	}
	KT_EXPECT_EQ(snprintf(buf, 8, "%pM", mac), 17);
	KT_EXPECT_STREQ(buf, "00:11:2");
}

KTEST(lib_format, scanner)
{
	int a = 0, b = 0, n = 0;
	char s[8], s2[8];
	unsigned char byte = 0;
	unsigned long long x = 0;

	KT_EXPECT_EQ(sscanf("12 34", "%d %d", &a, &b), 2);
	KT_EXPECT_EQ(a + b, 46);
	KT_EXPECT_EQ(sscanf("1;2", "%d,%d", &a, &b), 1);
	KT_EXPECT_EQ(sscanf("00:0a", "%2[^:]:%2[^:]", s, s2), 2);
	KT_EXPECT_STREQ(s2, "0a");
	KT_EXPECT_EQ(sscanf("300 0x1f", "%hhu %llx%n", &byte, &x, &n), 2);
	KT_EXPECT_EQ(byte, 44);
	KT_EXPECT_EQ(x, 31);
	KT_EXPECT_EQ(n, 8);
	KT_EXPECT_EQ(sscanf("-5", "%1d", &a), 0);
}

KTEST(lib_format, siphash)
{
	siphash_key_t key;
	u8 msg[64];
	for (int i = 0; i < 16; i++)
		((u8 *)key.key)[i] = (u8)i;
	for (int i = 0; i < 64; i++)
		msg[i] = (u8)i;

	KT_EXPECT(siphash(msg, 0, &key) == 0x726fdb47dd0e0e31ULL);
	KT_EXPECT(siphash(msg, 15, &key) == 0xa129ca6149be45e5ULL);
	KT_EXPECT(siphash(msg + 1, 63, &key) != siphash(msg, 63, &key));
	KT_EXPECT(siphash(msg, 63, &key) == 0x958a324ceb064572ULL);
	u64 w;
	memcpy(&w, msg, 8);
	KT_EXPECT(siphash_1u64(w, &key) == siphash(msg, 8, &key));
	const hsiphash_key_t zero = {{0, 0}};
	KT_EXPECT_EQ(__hsiphash_unaligned(msg, 1, &zero), 0x8e01e473U);
}

KTEST(lib_format, helpers)
{
	char buf[80];
	const u8 abcd[4] = {0x41, 0x42, 0x43, 0x44};
	struct seq_buf s;

	KT_EXPECT_EQ(hex_dump_to_buffer(abcd, 4, 16, 4, buf, sizeof(buf), true), 41);
	KT_EXPECT_EQ(strncmp(buf, "44434241 ", 9), 0);
	KT_EXPECT_STREQ(buf + 37, "ABCD");
	string_get_size(8192, 512, STRING_UNITS_2, buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "4.00 MiB");
	KT_EXPECT_EQ(string_escape_mem("\x01\t", 2, buf, sizeof(buf), ESCAPE_ANY_NP, nullptr), 6);
	KT_EXPECT_EQ(memcmp(buf, "\\001\\t", 6), 0);
	KT_EXPECT_STREQ(errname(-EPROBE_DEFER), "-EPROBE_DEFER");

	seq_buf_init(&s, buf, 5);
	KT_EXPECT_EQ(seq_buf_puts(&s, "abcd"), 0);
	KT_EXPECT_EQ(seq_buf_putc(&s, 'e'), 0);
	KT_EXPECT_EQ(seq_buf_putc(&s, 'f'), -1);
	KT_EXPECT(seq_buf_has_overflowed(&s));
}
