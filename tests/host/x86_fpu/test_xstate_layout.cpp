// XSAVE component selection, save-area arithmetic in both formats, the
// floating-point si_codes and the checks on a user image's header.
#include <arch/fpu.h>
#include <gtest/gtest.h>

namespace {

fpu_cpu_caps AllCaps()
{
	fpu_cpu_caps c = {};
	c.fpu = c.fxsr = c.sse = c.xsave = c.xsaveopt = c.xsavec = c.xsaves = c.xfd = true;
	c.avx = c.mpx = c.avx512f = c.intel_pt = c.pku = c.enqcmd = c.amx_tile = c.arch_lbr = true;
	c.max_leaf = 0x1d;
	return c;
}

TEST(XstateFilter, ComponentsFollowTheirProcessorFeatures)
{
	const uint64_t all = (1ULL << 19) - 1;
	struct Case {
		const char *what;
		void (*tweak)(fpu_cpu_caps &);
		uint64_t expect;
	};
	static const Case cases[] = {
		// Everything: user 0-7, 9, 17, 18 and supervisor 10; never 8, 11-16.
		{"all", [](fpu_cpu_caps &) {}, 0x606ff},
		{"no xsaves drops supervisor PASID", [](fpu_cpu_caps &c) { c.xsaves = false; }, 0x602ff},
		{"tile data needs XFD", [](fpu_cpu_caps &c) { c.xfd = false; }, 0x206ff},
		{"no avx", [](fpu_cpu_caps &c) { c.avx = false; }, 0x606fb},
		{"no avx512", [](fpu_cpu_caps &c) { c.avx512f = false; }, 0x6061f},
		{"no mpx", [](fpu_cpu_caps &c) { c.mpx = false; }, 0x606e7},
		{"no pku", [](fpu_cpu_caps &c) { c.pku = false; }, 0x604ff},
		{"no sse keeps x87", [](fpu_cpu_caps &c) { c.sse = false; }, 0x606fd},
		{"no amx", [](fpu_cpu_caps &c) { c.amx_tile = false; }, 0x006ff},
	};
	for (const auto &c : cases) {
		fpu_cpu_caps caps = AllCaps();
		c.tweak(caps);
		EXPECT_EQ(xstate_filter_features(all, &caps), c.expect) << c.what;
	}
	// Only what the processor reports survives.
	fpu_cpu_caps caps = AllCaps();
	EXPECT_EQ(xstate_filter_features(0x207, &caps), 0x207u);
	// Component 15 (independent) is never part of the task state.
	EXPECT_EQ(xstate_filter_features(1ULL << XFEATURE_LBR, &caps), 0u);
}

xstate_layout Layout()
{
	xstate_layout l = {};
	l.offsets[0] = 0, l.sizes[0] = 160;
	l.offsets[1] = 160, l.sizes[1] = 256;
	l.offsets[2] = 576, l.sizes[2] = 256;
	l.offsets[3] = 960, l.sizes[3] = 64;
	l.offsets[4] = 1024, l.sizes[4] = 64;
	l.offsets[9] = 2688, l.sizes[9] = 8;
	l.offsets[17] = 2752, l.sizes[17] = 64, l.flags[17] = 2;
	l.offsets[18] = 2816, l.sizes[18] = 8192, l.flags[18] = 2;
	return l;
}

TEST(XstateLayout, SizesAndCompactedOffsets)
{
	xstate_layout l = Layout();
	struct Case {
		uint64_t features;
		uint32_t standard;
		uint32_t compacted;
	};
	static const Case cases[] = {
		{0x3, 576, 576},
		{0x7, 832, 832},
		{0x207, 2696, 840},
		{0x21f, 2696, 968},
		// Tile config asks for 64-byte alignment: 840 rounds up to 896.
		{0x20207, 2816, 960},
		{0x60207, 11008, 960 + 8192},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(xstate_calculate_size(&l, c.features, false), c.standard) << std::hex << c.features;
		EXPECT_EQ(xstate_calculate_size(&l, c.features, true), c.compacted) << std::hex << c.features;
	}
	EXPECT_EQ(xstate_compacted_offset(&l, 0x60207, 2), 576u);
	EXPECT_EQ(xstate_compacted_offset(&l, 0x60207, 9), 832u);
	EXPECT_EQ(xstate_compacted_offset(&l, 0x60207, 17), 896u);
	EXPECT_EQ(xstate_compacted_offset(&l, 0x60207, 18), 960u);
	EXPECT_EQ(xstate_compacted_offset(&l, 0x60203, 9), 576u);
	EXPECT_EQ(xstate_compacted_offset(&l, 0x60203, 1), 160u);
}

TEST(XstateLayout, ExpectedSizes)
{
	static const struct {
		int nr;
		int size;
	} cases[] = {{2, 256}, {3, 64}, {4, 64}, {5, 64}, {6, 512}, {7, 1024}, {9, 8}, {10, 8}, {17, 64},
		     {8, -1}, {11, -1}, {15, -1}, {16, -1}, {19, -1}, {-1, -1}};
	for (const auto &c : cases)
		EXPECT_EQ(xfeature_expected_size(c.nr), c.size) << c.nr;
	EXPECT_STREQ(xfeature_names[XFEATURE_PKRU], "Protection Keys User registers");
	EXPECT_STREQ(xfeature_names[XFEATURE_MAX], "unknown xstate feature");
}

TEST(FpuExceptionCode, FirstMatchingConditionWins)
{
	static const struct {
		uint16_t swd, cwd;
		uint32_t mxcsr;
		int trap;
		int code;
	} cases[] = {
		{0x0021, 0x0000, 0, 16, 7},  // invalid and precision: invalid
		{0x0004, 0x0000, 0, 16, 3},
		{0x0008, 0x0000, 0, 16, 4},
		{0x0010, 0x0000, 0, 16, 5},
		{0x0002, 0x0000, 0, 16, 5},
		{0x0020, 0x0000, 0, 16, 6},
		{0x003f, 0x003f, 0, 16, 0},  // every condition masked: spurious
		{0, 0, 0x0004, 19, 3},	     // SIMD divide by zero, unmasked
		{0, 0, 0x1f84, 19, 0},	     // the same, masked by the default MXCSR
		{0, 0, 0x1f01, 19, 7},	     // invalid unmasked (bit 7 clear)
		{0, 0, 0x0000, 19, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(fpu_exception_code_from(c.swd, c.cwd, c.mxcsr, c.trap), c.code)
			<< std::hex << c.swd << " " << c.cwd << " " << c.mxcsr;
}

TEST(XstateUabiHeader, RejectsWhatTheStateCannotHold)
{
	const uint64_t user = 0x207;
	struct Case {
		const char *what;
		xstate_header h;
		int ret;
	};
	Case cases[] = {
		{"plain", {0x3, 0, {}}, 0},
		{"sse without x87", {0x2, 0, {}}, 0},
		{"all user", {0x207, 0, {}}, 0},
		{"feature not in state", {0x20f, 0, {}}, -22},
		{"supervisor bit", {0x403, 0, {}}, -22},
		{"compacted", {0x3, 1ULL << 63, {}}, -22},
		{"reserved word", {0x3, 0, {0, 0, 0, 0, 0, 1}}, -22},
	};
	for (const auto &c : cases)
		EXPECT_EQ(xstate_check_uabi_header(&c.h, user), c.ret) << c.what;
}

} // namespace
