// CRCs, the LZO codec, the early cpio search, base64 and BCD inside the
// booted kernel, under its own flags and without the allocator.
#include <orvek/base64.h>
#include <orvek/bcd.h>
#include <orvek/crc-ccitt.h>
#include <orvek/crc-t10dif.h>
#include <orvek/crc16.h>
#include <orvek/crc32.h>
#include <orvek/crc64.h>
#include <orvek/earlycpio.h>
#include <orvek/ktest.h>
#include <orvek/lzo.h>
#include <orvek/string.h>

static const u8 check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

KTEST(lib_crc, check_values)
{
	KT_EXPECT_EQ(~crc32_le(~0u, check, 9), 0xCBF43926u);
	KT_EXPECT_EQ(~__crc32c_le(~0u, check, 9), 0xE3069283u);
	KT_EXPECT_EQ(~crc32_be(~0u, check, 9), 0xFC891918u);
	KT_EXPECT_EQ(crc16(0, check, 9), 0xBB3D);
	KT_EXPECT_EQ(crc_ccitt(0, check, 9), 0x2189);
	KT_EXPECT_EQ(crc_ccitt_false(0xffff, check, 9), 0x29B1);
	KT_EXPECT_EQ(crc_t10dif_generic(0, check, 9), 0xD0DB);
	KT_EXPECT(crc64_be(0, check, 9) == 0x6C40DF5F0B497347ull);
	KT_EXPECT(crc64_rocksoft_generic(0, check, 9) == 0xAE8B14860A799888ull);
	KT_EXPECT_EQ(crc32_le_shift(crc32_le(~0u, check, 4), 5) ^ crc32_le(0, check + 4, 5), crc32_le(~0u, check, 9));
}

static u8 lzo_wrkmem[LZO1X_1_MEM_COMPRESS];
static u8 lzo_in[8192];
static u8 lzo_packed[lzo1x_worst_compress(sizeof(lzo_in))];
static u8 lzo_out[sizeof(lzo_in)];

KTEST(lib_crc, lzo_round_trip)
{
	for (size_t i = 0; i < sizeof(lzo_in); i++)
		lzo_in[i] = (i % 1000 < 300) ? 0 : (u8)(i * 7 / 13);
	for (int rle = 0; rle < 2; rle++) {
		size_t packed = sizeof(lzo_packed);
		int r = rle ? lzorle1x_1_compress_safe(lzo_in, sizeof(lzo_in), lzo_packed, &packed, lzo_wrkmem)
			    : lzo1x_1_compress(lzo_in, sizeof(lzo_in), lzo_packed, &packed, lzo_wrkmem);
		KT_EXPECT_EQ(r, LZO_E_OK);
		KT_EXPECT(packed < sizeof(lzo_in));
		size_t out = sizeof(lzo_out);
		KT_EXPECT_EQ(lzo1x_decompress_safe(lzo_packed, packed, lzo_out, &out), LZO_E_OK);
		KT_EXPECT_EQ(out, sizeof(lzo_in));
		KT_EXPECT_EQ(memcmp(lzo_out, lzo_in, sizeof(lzo_in)), 0);
		out = sizeof(lzo_out) - 1;
		KT_EXPECT_EQ(lzo1x_decompress_safe(lzo_packed, packed, lzo_out, &out), LZO_E_OUTPUT_OVERRUN);
	}
}

// A newc archive of one file "kernel/x86/microcode/x.bin" holding "ucode".
static const char cpio_image[] __aligned(4) =
	"07070100000001000081a40000000000000000000000010000000000"
	"000005000000000000000000000000000000000000001b00000000"
	"kernel/x86/microcode/x.bin\0\0\0\0"
	"ucode\0\0\0";

KTEST(lib_crc, early_cpio)
{
	long next = 0;
	struct cpio_data cd =
		find_cpio_data("kernel/x86/microcode/", (void *)cpio_image, sizeof(cpio_image) - 1, &next);
	KT_EXPECT(cd.data != nullptr);
	KT_EXPECT_EQ(cd.size, 5);
	KT_EXPECT_STREQ(cd.name, "x.bin");
	KT_EXPECT_EQ(memcmp(cd.data, "ucode", 5), 0);
	KT_EXPECT_EQ(next, (long)sizeof(cpio_image) - 1);
	cd = find_cpio_data("kernel/firmware/", (void *)cpio_image, sizeof(cpio_image) - 1, nullptr);
	KT_EXPECT(cd.data == nullptr);
}

KTEST(lib_crc, base64_and_bcd)
{
	char text[16];
	u8 bytes[16];
	int n = base64_encode((const u8 *)"foobar", 6, text);
	KT_EXPECT_EQ(n, 8);
	KT_EXPECT_EQ(memcmp(text, "Zm9vYmFy", 8), 0);
	KT_EXPECT_EQ(base64_decode("Zm9vYg==", 8, bytes), 4);
	KT_EXPECT_EQ(memcmp(bytes, "foob", 4), 0);
	KT_EXPECT_EQ(base64_decode("Zm9v Yg", 7, bytes), -1);
	KT_EXPECT_EQ(_bcd2bin(0x59), 59);
	KT_EXPECT_EQ(_bin2bcd(59), 0x59);
}
