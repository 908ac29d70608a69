// rseq(2) argument checks and critical-section descriptor validation.
#include <gtest/gtest.h>

#include <orvek/rseq.h>

namespace {

constexpr uint64_t LIMIT = RSEQ_USER_LIMIT_64;
constexpr uint32_t SIG = 0x53053053;

TEST(RseqRegister, Table)
{
	struct {
		const char *name;
		uint64_t cur_area;
		uint32_t cur_sig;
		uint64_t area;
		uint32_t len;
		uint32_t sig;
		int ret;
	} cases[] = {
		{"first registration", 0, 0, 0x401000, 32, SIG, 0},
		{"misaligned area", 0, 0, 0x401010, 32, SIG, -EINVAL},
		{"length 28", 0, 0, 0x401000, 28, SIG, -EINVAL},
		{"last area below the limit", 0, 0, LIMIT - 32, 32, SIG, 0},
		{"area crossing the limit", 0, 0, LIMIT - 16 + 16, 32, SIG, -EFAULT},
		// An area just below 2^64 must not wrap past the limit check.
		{"area near 2^64", 0, 0, 0xffffffffffffffe0ull, 32, SIG, -EFAULT},
		{"kernel address", 0, 0, 0xffff888000000000ull, 32, SIG, -EFAULT},
		{"same registration again", 0x401000, SIG, 0x401000, 32, SIG, -EBUSY},
		{"again with another signature", 0x401000, SIG, 0x401000, 32, SIG + 1, -EPERM},
		{"another area while registered", 0x401000, SIG, 0x401020, 32, SIG, -EINVAL},
		{"registered, wrong length", 0x401000, SIG, 0x401000, 28, SIG, -EINVAL},
	};
	for (const auto &c : cases)
		EXPECT_EQ(rseq_check_register(c.cur_area, c.cur_sig, c.area, c.len, c.sig), c.ret) << c.name;
}

TEST(RseqUnregister, Table)
{
	struct {
		const char *name;
		uint64_t cur_area, area;
		uint32_t len, sig;
		int ret;
	} cases[] = {
		{"matching", 0x401000, 0x401000, 32, SIG, 0},
		{"none registered", 0, 0x401000, 32, SIG, -EINVAL},
		{"other area", 0x401000, 0x401020, 32, SIG, -EINVAL},
		{"wrong length", 0x401000, 0x401000, 31, SIG, -EINVAL},
		{"wrong signature", 0x401000, 0x401000, 32, SIG ^ 1, -EPERM},
	};
	for (const auto &c : cases)
		EXPECT_EQ(rseq_check_unregister(c.cur_area, SIG, c.area, c.len, c.sig), c.ret) << c.name;
}

TEST(RseqDescriptor, Table)
{
	struct {
		const char *name;
		struct rseq_cs cs;
		int ret;
	} cases[] = {
		{"plain section", {0, 0, 0x1000, 0x20, 0x1100}, 0},
		{"abort right after the section", {0, 0, 0x1000, 0x20, 0x1020}, 0},
		{"abort inside the section", {0, 0, 0x1000, 0x20, 0x1010}, -EINVAL},
		{"abort at the start", {0, 0, 0x1000, 0x20, 0x1000}, -EINVAL},
		{"version 1", {1, 0, 0x1000, 0x20, 0x1100}, -EINVAL},
		{"end wraps", {0, 0, 0x1000, ~0ull - 0x10, 0x800}, -EINVAL},
		{"start beyond the limit", {0, 0, LIMIT, 0x20, 0x1100}, -EINVAL},
		{"end beyond the limit", {0, 0, LIMIT - 0x10, 0x20, 0x1100}, -EINVAL},
		{"abort beyond the limit", {0, 0, 0x1000, 0x20, LIMIT}, -EINVAL},
		{"empty descriptor", {0, 0, 0, 0, 0}, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(rseq_check_cs(&c.cs, LIMIT), c.ret) << c.name;
}

TEST(RseqDescriptor, InsideSection)
{
	struct rseq_cs cs = {0, 0, 0x1000, 0x20, 0x1100};
	EXPECT_FALSE(rseq_ip_in_cs(&cs, 0xfff));
	EXPECT_TRUE(rseq_ip_in_cs(&cs, 0x1000));
	EXPECT_TRUE(rseq_ip_in_cs(&cs, 0x101f));
	EXPECT_FALSE(rseq_ip_in_cs(&cs, 0x1020));
	struct rseq_cs none = {};
	EXPECT_FALSE(rseq_ip_in_cs(&none, 0));
	EXPECT_FALSE(rseq_ip_in_cs(&none, 0x1000));
}

} // namespace
