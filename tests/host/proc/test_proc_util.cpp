// The rules of proc that need no machine: names read as process and
// descriptor numbers, the order of registry names, the state letters of
// tasks and the text of signal sets.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
unsigned int name_to_int(const char *name, unsigned int len);
int proc_match_order(unsigned int len1, const char *name1, unsigned int len2, const char *name2);
unsigned int proc_task_state_index(unsigned int state, unsigned int exit_state);
const char *proc_task_state_name(unsigned int index);
int render_sigset_buf(char *buf, const unsigned long *set_words, unsigned int nwords);
}

namespace {

unsigned int n2i(const char *s)
{
	return name_to_int(s, (unsigned int)strlen(s));
}

TEST(ProcNames, NumbersAndNonNumbers)
{
	static const struct {
		const char *name;
		unsigned int value;
	} cases[] = {
		{"0", 0},
		{"1", 1},
		{"32768", 32768},
		// The largest number accepted: one more digit could overflow.
		{"4294967279", 4294967279U},
		{"4294967280", ~0U},
		{"4294967295", ~0U},
		{"99999999999", ~0U},
		{"0123", ~0U},
		{"00", ~0U},
		{"12a", ~0U},
		{"-1", ~0U},
		{"self", ~0U},
		{"", ~0U},
	};
	for (const auto &c : cases)
		EXPECT_EQ(n2i(c.name), c.value) << c.name;
}

TEST(ProcNames, LengthIsHonoured)
{
	// Only len bytes are read: a name inside a longer buffer.
	EXPECT_EQ(name_to_int("123/stat", 3), 123U);
	EXPECT_EQ(name_to_int("7x", 1), 7U);
}

TEST(ProcNames, ChildrenOrder)
{
	// Shorter first; equal lengths by unsigned bytes.
	const char *sorted[] = {"fs", "123", "bus", "sys", "mounts", "cpuinfo", "\xff\xff\xff\xff\xff\xff\xff"};
	for (size_t i = 0; i + 1 < sizeof(sorted) / sizeof(sorted[0]); i++) {
		const char *a = sorted[i], *b = sorted[i + 1];
		EXPECT_LT(proc_match_order((unsigned)strlen(a), a, (unsigned)strlen(b), b), 0) << a << " " << b;
		EXPECT_GT(proc_match_order((unsigned)strlen(b), b, (unsigned)strlen(a), a), 0) << b << " " << a;
	}
	EXPECT_EQ(proc_match_order(3, "bus", 3, "bus"), 0);
	// A high byte sorts after ASCII as an unsigned byte.
	EXPECT_GT(proc_match_order(2, "\xe0z", 2, "az"), 0);
}

TEST(ProcTaskState, IndexFromStateBits)
{
	static const struct {
		unsigned int state, exit_state;
		const char *name;
	} cases[] = {
		{0x0, 0x0, "R (running)"},
		{0x1, 0x0, "S (sleeping)"},
		{0x2, 0x0, "D (disk sleep)"},
		{0x4, 0x0, "T (stopped)"},
		{0x8, 0x0, "t (tracing stop)"},
		{0x0, 0x10, "X (dead)"},
		{0x0, 0x20, "Z (zombie)"},
		{0x40, 0x0, "P (parked)"},
		// Uninterruptible without load counts as idle.
		{0x402, 0x0, "I (idle)"},
		// Frozen and real-time-lock sleeps report as disk sleep.
		{0x8001, 0x0, "D (disk sleep)"},
		{0x1000, 0x0, "D (disk sleep)"},
		// Bits outside the report mask are ignored.
		{0x100, 0x0, "R (running)"},
		// The highest reported bit wins.
		{0x3, 0x0, "D (disk sleep)"},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(proc_task_state_name(proc_task_state_index(c.state, c.exit_state)), c.name)
			<< std::hex << c.state << " " << c.exit_state;
}

TEST(ProcSignals, SigsetText)
{
	static const struct {
		unsigned long word;
		const char *text;
	} cases[] = {
		{0x0UL, "0000000000000000"},
		// SIGHUP is signal 1, bit 0: the last digit.
		{0x1UL, "0000000000000001"},
		{0x4000UL, "0000000000004000"},
		// Signal 64 is the top bit: the first digit.
		{0x8000000000000000UL, "8000000000000000"},
		{0xfffffffe7ffbfeffUL, "fffffffe7ffbfeff"},
	};
	for (const auto &c : cases) {
		char buf[17];
		unsigned long set[1] = {c.word};
		EXPECT_EQ(render_sigset_buf(buf, set, 1), 16);
		EXPECT_STREQ(buf, c.text);
	}
}

} // namespace

extern "C" {
int proc_oom_adj_from_score_adj(int score_adj);
int proc_oom_score_adj_from_adj(int oom_adj);
}

namespace {

TEST(ProcOom, LegacyAdjustmentBothWays)
{
	static const struct {
		int score_adj, oom_adj;
	} shown[] = {
		{1000, 15}, {999, 15}, {0, 0}, {-1000, -17}, {500, 8}, {-500, -8}, {59, 1}, {58, 0},
	};
	for (const auto &c : shown)
		EXPECT_EQ(proc_oom_adj_from_score_adj(c.score_adj), c.oom_adj) << c.score_adj;

	static const struct {
		int oom_adj, score_adj;
	} stored[] = {
		{15, 1000}, {-17, -1000}, {-16, -941}, {0, 0}, {14, 823}, {1, 58},
	};
	for (const auto &c : stored)
		EXPECT_EQ(proc_oom_score_adj_from_adj(c.oom_adj), c.score_adj) << c.oom_adj;

	// Written -17 reads back as -17; written 15 reads back as 15.
	EXPECT_EQ(proc_oom_adj_from_score_adj(proc_oom_score_adj_from_adj(-17)), -17);
	EXPECT_EQ(proc_oom_adj_from_score_adj(proc_oom_score_adj_from_adj(15)), 15);
}

} // namespace
