// The FP area of a signal frame against a byte buffer: the software bytes
// and second magic word a delivered image carries, which images a signal
// return accepts as full XSAVE images, and the MXCSR check.
#include <gtest/gtest.h>
#include <cstring>
#include "probe.h"

namespace {

constexpr uint32_t kMagic1 = 0x46505853, kMagic2 = 0x46505845;
constexpr uint32_t kUserSize = 832;  // x87, SSE and AVX
constexpr uint64_t kFeatures = 0x7;
constexpr size_t kSw = 464, kHdr = 512;

struct Image {
	alignas(64) uint8_t bytes[4096] = {};
	uint32_t u32(size_t off) const
	{
		uint32_t v;
		std::memcpy(&v, bytes + off, 4);
		return v;
	}
	uint64_t u64(size_t off) const
	{
		uint64_t v;
		std::memcpy(&v, bytes + off, 8);
		return v;
	}
};

TEST(FpuSignalImage, WriterAddsSoftwareBytesMagicAndLegacyFeatures)
{
	Image img;
	probe_finish_image(img.bytes, kUserSize, kFeatures, 0, true);
	EXPECT_EQ(img.u32(kSw + 0), kMagic1);
	EXPECT_EQ(img.u32(kSw + 4), kUserSize + 4);  // extended_size
	EXPECT_EQ(img.u64(kSw + 8), kFeatures);
	EXPECT_EQ(img.u32(kSw + 16), kUserSize);  // xstate_size
	for (size_t off = kSw + 20; off < kSw + 48; off += 4)
		EXPECT_EQ(img.u32(off), 0u);
	EXPECT_EQ(img.u32(kUserSize), kMagic2);
	EXPECT_EQ(img.u64(kHdr) & 3, 3u);

	Image img32;
	probe_finish_image(img32.bytes, kUserSize, kFeatures, 112, true);
	EXPECT_EQ(img32.u32(kSw + 4), kUserSize + 4 + 112);

	// Without XSAVE nothing follows the legacy area.
	Image fx;
	probe_finish_image(fx.bytes, 512, 3, 0, false);
	EXPECT_EQ(fx.u32(512), 0u);
	EXPECT_EQ(fx.u32(kSw), kMagic1);
}

TEST(FpuSignalImage, ReaderTellsFullImagesFromLegacyOnes)
{
	Image img;
	probe_finish_image(img.bytes, kUserSize, kFeatures, 0, true);
	struct Case {
		const char *what;
		size_t off;	// a software-byte field to change, or 0
		uint32_t value;
		uint32_t magic2;
		uint64_t expect;
	};
	static const Case cases[] = {
		{"as delivered", 0, 0, kMagic2, kFeatures},
		{"magic1 cleared", 0, 0, kMagic2, kFeatures},  // replaced below
		{"xstate_size 575", 16, 575, kMagic2, 3},
		{"xstate_size 576", 16, 576, kMagic2, kFeatures},
		{"larger than the task's", 16, kUserSize + 64, kMagic2, 3},
		{"above extended_size", 4, kUserSize - 1, kMagic2, 3},
		{"second magic missing", 0, 0, 0, 3},
		{"features beyond the task's", 8, 0xff, kMagic2, kFeatures},
	};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const Case &c = cases[i];
		uint8_t sw[48];
		std::memcpy(sw, img.bytes + kSw, sizeof(sw));
		if (c.off)
			std::memcpy(sw + c.off, &c.value, 4);
		uint64_t expect = c.expect;
		if (i == 1) {
			std::memset(sw, 0, 4);
			expect = 3;
		}
		EXPECT_EQ(probe_image_features(sw, c.magic2, kUserSize, kFeatures), expect) << c.what;
	}
}

TEST(FpuSignalImage, LegacyImageMxcsrCheck)
{
	const uint32_t mask = 0xffbf;
	static const struct {
		uint32_t mxcsr;
		bool ok;
	} cases[] = {{0x1f80, true}, {0xffbf, true}, {0x10000, false}, {0x0040, false}};
	for (const auto &c : cases)
		EXPECT_EQ(probe_mxcsr_valid(c.mxcsr, mask), c.ok) << std::hex << c.mxcsr;
}

// The 32-bit frame's header: the old x87 form, then the FXSAVE status
// word at 108 and the magic 0x0000 at 110.
TEST(FpuSignalImage, Ia32LegacyHeader)
{
	uint8_t env[108], hdr[112];
	for (int i = 0; i < 108; i++)
		env[i] = (uint8_t)(i + 1);
	std::memset(hdr, 0xee, sizeof(hdr));
	probe_ia32_header(hdr, env, 0x3820);
	EXPECT_EQ(std::memcmp(hdr, env, 108), 0);
	uint16_t status, magic;
	std::memcpy(&status, hdr + 108, 2);
	std::memcpy(&magic, hdr + 110, 2);
	EXPECT_EQ(status, 0x3820);
	EXPECT_EQ(magic, 0x0000);
}

} // namespace
