// TLS descriptors: the conversions both ways, the validity rules of
// set_thread_area, and the TLS register set, always on a task other than
// the caller (so no GDT is touched).
#include <gtest/gtest.h>

#include <cstring>

#include <arch/tls.h>
#include <orvek/sched.h>

namespace {

user_desc Desc(unsigned nr, unsigned base, unsigned limit, unsigned flags)
{
	user_desc d;
	std::memset(&d, 0, sizeof(d));
	d.entry_number = nr;
	d.base_addr = base;
	d.limit = limit;
	std::memcpy(reinterpret_cast<char *>(&d) + 12, &flags, 4);
	return d;
}

// seg_32bit | limit_in_pages | useable: a flat 32-bit writable data segment.
constexpr unsigned kFlat = 0x1 | 0x10 | 0x40;

TEST(Tls, DescriptorRoundTrip)
{
	static const struct {
		unsigned base, limit, flags;
	} cases[] = {
		{0x12345678, 0xfffff, kFlat},
		{0x1000, 0x10, 0x1},
		{0xdeadb000, 0xabcde, 0x1 | 0x8},      // read-only
		{0x0, 0x1, 0x1 | 0x2},		       // expand-down
	};
	for (const auto &c : cases) {
		user_desc in = Desc(13, c.base, c.limit, c.flags), out;
		desc_struct d;
		fill_desc_from_user(&d, &in);
		EXPECT_EQ(d.s, 1u);
		EXPECT_EQ(d.dpl, 3u);
		EXPECT_EQ(d.l, 0u);
		EXPECT_EQ(d.type & 1, 1u);  // accessed
		fill_user_desc(&out, 13, &d);
		EXPECT_EQ(std::memcmp(&in, &out, sizeof(in)), 0) << std::hex << c.base;
	}
	// lm is never honoured when writing.
	user_desc lm = Desc(12, 0x1000, 0x10, 0x1 | 0x80), out;
	desc_struct d;
	fill_desc_from_user(&d, &lm);
	fill_user_desc(&out, 12, &d);
	EXPECT_EQ(out.lm, 0u);
}

struct TlsTask : ::testing::Test {
	task_struct task = {};
};

TEST_F(TlsTask, SetThreadAreaValidity)
{
	static const struct {
		const char *what;
		unsigned nr, base, limit, flags;
		int ret;
	} cases[] = {
		{"flat data", 12, 0x1000, 0xfffff, kFlat, 0},
		{"code segment", 12, 0x1000, 0xfffff, kFlat | 0x4, -22},
		{"16-bit data", 12, 0x1000, 0xfffff, 0x10, -22},
		{"not present", 12, 0x1000, 0xfffff, kFlat | 0x20, -22},
		{"empty request", 13, 0, 0, 0x28, 0},
		{"zero request", 14, 0, 0, 0, 0},
		{"below the slots", 11, 0x1000, 0xfffff, kFlat, -22},
		{"above the slots", 15, 0x1000, 0xfffff, kFlat, -22},
	};
	for (const auto &c : cases) {
		user_desc d = Desc(c.nr, c.base, c.limit, c.flags);
		EXPECT_EQ(do_set_thread_area(&task, -1, &d, 1), c.ret) << c.what;
	}
	EXPECT_EQ(do_set_thread_area(&task, -1, reinterpret_cast<user_desc *>(0x100), 1), -14);
}

TEST_F(TlsTask, GetOfAnEmptySlot)
{
	user_desc d = Desc(13, 0, 0, 0);
	ASSERT_EQ(do_get_thread_area(&task, -1, &d), 0);
	EXPECT_EQ(d.entry_number, 13u);
	EXPECT_EQ(d.base_addr, 0u);
	EXPECT_EQ(d.limit, 0u);
	EXPECT_EQ(d.read_exec_only, 1u);
	EXPECT_EQ(d.seg_not_present, 1u);
	user_desc bad = Desc(16, 0, 0, 0);
	EXPECT_EQ(do_get_thread_area(&task, -1, &bad), -22);
	EXPECT_EQ(do_get_thread_area(&task, -1, reinterpret_cast<user_desc *>(0x100)), -14);
}

TEST_F(TlsTask, SavedBasesFollowTheSlot)
{
	task.thread.fsindex = 13 * 8 + 3;
	task.thread.gsindex = 14 * 8 + 3;
	user_desc d = Desc(13, 0xabc000, 0xfffff, kFlat);
	ASSERT_EQ(do_set_thread_area(&task, -1, &d, 1), 0);
	EXPECT_EQ(task.thread.fsbase, 0xabc000u);
	EXPECT_EQ(task.thread.gsbase, 0u);
}

TEST_F(TlsTask, RegsetActiveCountsUpToHighestUsed)
{
	EXPECT_EQ(regset_tls_active(&task, nullptr), 0);
	user_desc d = Desc(13, 0x1000, 0xfffff, kFlat);
	ASSERT_EQ(do_set_thread_area(&task, -1, &d, 1), 0);
	EXPECT_EQ(regset_tls_active(&task, nullptr), 2);

	user_desc out[3];
	std::memset(out, 0xff, sizeof(out));
	EXPECT_EQ(regset_tls_get(&task, nullptr, membuf{out, sizeof(out)}), 0);
	EXPECT_EQ(out[0].entry_number, 12u);
	EXPECT_EQ(out[1].entry_number, 13u);
	EXPECT_EQ(out[1].base_addr, 0x1000u);
	EXPECT_EQ(out[2].entry_number, 14u);
}

// The register set holds three 16-byte records: a write longer than what
// is left after pos is refused before anything is copied or changed.
TEST_F(TlsTask, RegsetSetRefusesCountBeyondTheSet)
{
	user_desc recs[8];
	for (int i = 0; i < 8; i++)
		recs[i] = Desc(0, 0x1000u * (i + 1), 0xfffff, kFlat);
	static const struct {
		unsigned pos, count;
		int ret;
	} cases[] = {
		{0, 48, 0}, {16, 32, 0}, {32, 16, 0}, {0, 0, 0},
		{0, 64, -22}, {16, 48, -22}, {32, 32, -22}, {0, 128, -22},
		{48, 16, -22}, {8, 16, -22}, {0, 24, -22},
	};
	for (const auto &c : cases) {
		task_struct t = {};
		EXPECT_EQ(regset_tls_set(&t, nullptr, c.pos, c.count, recs, nullptr), c.ret)
			<< c.pos << " " << c.count;
		if (c.ret) {
			EXPECT_EQ(regset_tls_active(&t, nullptr), 0) << c.pos << " " << c.count;
		}
		// The user-buffer path refuses the same way, before copying.
		task_struct u = {};
		EXPECT_EQ(regset_tls_set(&u, nullptr, c.pos, c.count, nullptr, recs), c.ret)
			<< c.pos << " " << c.count;
	}
	task_struct t = {};
	user_desc code = Desc(0, 0x1000, 0xfffff, kFlat | 0x4);
	user_desc mixed[2] = {recs[0], code};
	EXPECT_EQ(regset_tls_set(&t, nullptr, 0, 32, mixed, nullptr), -22);
	EXPECT_EQ(regset_tls_active(&t, nullptr), 0);
	EXPECT_EQ(regset_tls_set(&t, nullptr, 0, 16, nullptr, reinterpret_cast<void *>(0x100)), -14);
}

} // namespace
