// The encodings of the process calls: the user priority scale, limit
// conversions between the ABIs and the checks of a new limit, tick and
// time conversions, the memory-unit scaling of sysinfo, the personality
// overrides of uname and the host-name length rule.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "../../../kernel/sys_rules.h"

namespace {

TEST(SysRules, PriorityScale)
{
	static const struct {
		int nice;
		long user;
	} cases[] = {{0, 20}, {-20, 40}, {19, 1}, {5, 15}};
	for (const auto &c : cases)
		EXPECT_EQ(nice_to_user_prio(c.nice), c.user) << c.nice;

	static const struct {
		int in, out;
	} clamps[] = {{-21, -20}, {INT_MIN, -20}, {-20, -20}, {0, 0}, {19, 19}, {20, 19}, {INT_MAX, 19}};
	for (const auto &c : clamps)
		EXPECT_EQ(clamp_niceval(c.in), c.out) << c.in;
}

// The resource number is an int in user space: every negative number
// must be refused, never used as an index.
TEST(SysRules, ResourceNumberRange)
{
	static const struct {
		int resource;
		bool valid;
	} cases[] = {{0, true}, {15, true}, {16, false}, {-1, false}, {INT_MIN, false}, {INT_MAX, false}};
	for (const auto &c : cases)
		EXPECT_EQ(rlimit_resource_valid((unsigned int)c.resource), c.valid) << c.resource;
}

TEST(SysRules, NewLimitChecks)
{
	const unsigned int nr_open = 1024 * 1024;
	static const struct {
		unsigned int resource;
		unsigned long cur, max;
		int err;
	} cases[] = {
		{RLIMIT_STACK, 10, 5, -EINVAL},
		{RLIMIT_STACK, 5, 5, 0},
		{RLIMIT_STACK, RLIM_INFINITY, RLIM_INFINITY, 0},
		{RLIMIT_NOFILE, 1024, 1024 * 1024, 0},
		{RLIMIT_NOFILE, 1024, 1024 * 1024 + 1, -EPERM},
		{RLIMIT_NOFILE, 2048, 1024, -EINVAL},
		{RLIMIT_NPROC, 0, 1024 * 1024 + 1, 0},
	};
	for (const auto &c : cases) {
		struct rlimit r = {c.cur, c.max};
		EXPECT_EQ(rlimit_new_valid(c.resource, &r, nr_open), c.err) << c.resource << " " << c.cur << " " << c.max;
	}
}

TEST(SysRules, CompatLimits)
{
	static const struct {
		unsigned long v;
		u32 compat, old_compat;
	} cases[] = {
		{0, 0, 0},
		{0x7fffffffUL, 0x7fffffffU, 0x7fffffffU},
		{0x80000000UL, 0x80000000U, 0x7fffffffU},
		{0xfffffffeUL, 0xfffffffeU, 0x7fffffffU},
		{0x100000000UL, 0xffffffffU, 0x7fffffffU},
		{RLIM_INFINITY, 0xffffffffU, 0x7fffffffU},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(rlim_to_compat(c.v), c.compat) << c.v;
		EXPECT_EQ(rlim_to_old_compat(c.v), c.old_compat) << c.v;
	}
	EXPECT_EQ(compat_to_rlim(0xffffffffU), RLIM_INFINITY);
	EXPECT_EQ(compat_to_rlim(0xfffffffeU), 0xfffffffeUL);
	EXPECT_EQ(compat_to_rlim(0x7fffffffU), 0x7fffffffUL);

	struct rlimit64 r64 = {RLIM64_INFINITY, 4096}, back;
	struct rlimit r;
	rlim64_to_rlim(&r64, &r);
	EXPECT_EQ(r.rlim_cur, RLIM_INFINITY);
	EXPECT_EQ(r.rlim_max, 4096UL);
	rlim_to_rlim64(&r, &back);
	EXPECT_EQ(back.rlim_cur, RLIM64_INFINITY);
	EXPECT_EQ(back.rlim_max, 4096ULL);
}

TEST(SysRules, TimeConversions)
{
	EXPECT_EQ(ns_to_clock_t(0), 0);
	EXPECT_EQ(ns_to_clock_t(9999999), 0);
	EXPECT_EQ(ns_to_clock_t(10000000), 1);
	EXPECT_EQ(ns_to_clock_t(2500000000ULL), 250);
	EXPECT_EQ(jiffies_to_clock_t(1000), 100);
	EXPECT_EQ(jiffies_to_clock_t(9), 0);

	struct __kernel_old_timeval tv = ns_to_old_timeval(3123456789ULL);
	EXPECT_EQ(tv.tv_sec, 3);
	EXPECT_EQ(tv.tv_usec, 123456);

	EXPECT_EQ(uptime_seconds(0), 0);
	EXPECT_EQ(uptime_seconds(1), 1);
	EXPECT_EQ(uptime_seconds(2000000000ULL), 2);
	EXPECT_EQ(uptime_seconds(2000000001ULL), 3);
	EXPECT_EQ(load_to_si(1 << 11), 1UL << 16);
}

struct sysinfo pages(unsigned long ram, unsigned long swap)
{
	struct sysinfo s;
	memset(&s, 0, sizeof(s));
	s.totalram = ram;
	s.freeram = ram / 2;
	s.totalswap = swap;
	s.freeswap = swap;
	s.mem_unit = 4096;
	return s;
}

TEST(SysRules, SysinfoScaling)
{
	// 1 GiB of RAM fits in bytes: mem_unit 1.
	struct sysinfo s = pages(262144, 0);
	sysinfo_scale_to_bytes(&s);
	EXPECT_EQ(s.mem_unit, 1u);
	EXPECT_EQ(s.totalram, 1UL << 30);
	EXPECT_EQ(s.freeram, 1UL << 29);

	// RAM plus swap in bytes overflows 64 bits: pages stay.
	s = pages(1UL << 52, 1UL << 52);
	sysinfo_scale_to_bytes(&s);
	EXPECT_EQ(s.mem_unit, 4096u);
	EXPECT_EQ(s.totalram, 1UL << 52);

	// The sum of pages itself overflows: nothing changes.
	s = pages(~0UL, 2);
	sysinfo_scale_to_bytes(&s);
	EXPECT_EQ(s.mem_unit, 4096u);
	EXPECT_EQ(s.totalswap, 2UL);

	// The 32-bit record: 1 GiB in bytes fits; 8 GiB goes back to pages.
	s = pages(262144, 0);
	sysinfo_scale_to_bytes(&s);
	sysinfo_scale_to_compat(&s);
	EXPECT_EQ(s.mem_unit, 1u);
	EXPECT_EQ(s.totalram, 1UL << 30);
	s = pages(2097152, 0);
	sysinfo_scale_to_bytes(&s);
	sysinfo_scale_to_compat(&s);
	EXPECT_EQ(s.mem_unit, 4096u);
	EXPECT_EQ(s.totalram, 2097152UL);
	EXPECT_EQ(s.freeram, 1048576UL);
}

TEST(SysRules, Uname26Release)
{
	static const struct {
		const char *release;
		const char *expect;
	} cases[] = {
		{"0.1.0-orvek-x86_64", "2.6.61-orvek-x86_64"},
		{"6.1.2.3-rc", "2.6.61.3-rc"},
		{"6.1", "2.6.61"},
		{"3.10", "2.6.70"},
		{"7", "2.6.60"},
	};
	for (const auto &c : cases) {
		char out[65];
		uname26_release(c.release, release_minor(c.release), out, sizeof(out));
		EXPECT_STREQ(out, c.expect) << c.release;
	}
	// Truncated to the field, always terminated.
	char small[6];
	EXPECT_EQ(uname26_release("0.1.0-orvek", 1, small, sizeof(small)), 5u);
	EXPECT_STREQ(small, "2.6.6");
	char big[65];
	std::string long_release = "0.1.0-" + std::string(100, 'x');
	EXPECT_EQ(uname26_release(long_release.c_str(), 1, big, sizeof(big)), 64u);
	EXPECT_EQ(big[64], '\0');
}

TEST(SysRules, MachineOverride)
{
	static const struct {
		unsigned int pers;
		const char *machine;
	} cases[] = {
		{PER_ORVEK, "x86_64"},
		{PER_ORVEK32, "i686"},
		{PER_ORVEK32 | UNAME26, "i686"},
		{UNAME26, "x86_64"},
		{0x0100 | PER_ORVEK32, "i686"},
	};
	for (const auto &c : cases) {
		char machine[65] = "x86_64";
		uname_machine_override(machine, c.pers);
		EXPECT_STREQ(machine, c.machine) << c.pers;
	}
}

TEST(SysRules, HostNameLength)
{
	static const struct {
		long len;
		bool ok;
	} cases[] = {{0, true}, {1, true}, {64, true}, {65, false}, {-1, false}, {INT_MIN, false}};
	for (const auto &c : cases)
		EXPECT_EQ(uts_name_len_valid(c.len), c.ok) << c.len;
}

TEST(SysRules, MachineCheckKillPolicy)
{
	static const struct {
		mce_kill_flags before;
		unsigned long how, policy;
		int err;
		mce_kill_flags after;
		int get;
	} cases[] = {
		{{false, false}, 1, 1, 0, {true, true}, 1},
		{{false, false}, 1, 0, 0, {true, false}, 0},
		{{true, true}, 1, 2, 0, {false, false}, 2},
		// A bad policy leaves the per-process flag set: late kill.
		{{false, false}, 1, 7, -EINVAL, {true, false}, 0},
		{{true, true}, 0, 0, 0, {false, true}, 2},
		{{true, false}, 0, 1, -EINVAL, {true, false}, 0},
		{{false, false}, 2, 0, -EINVAL, {false, false}, 2},
	};
	for (const auto &c : cases) {
		mce_kill_flags f = c.before;
		EXPECT_EQ(mce_kill_update(&f, c.how, c.policy), c.err) << c.how << " " << c.policy;
		EXPECT_EQ(f.process, c.after.process) << c.how << " " << c.policy;
		EXPECT_EQ(f.early, c.after.early) << c.how << " " << c.policy;
		EXPECT_EQ(mce_kill_get(&f), c.get) << c.how << " " << c.policy;
	}
}

} // namespace

namespace {

struct prctl_mm_map sane_map()
{
	struct prctl_mm_map m = {};
	m.start_code = 0x400000;
	m.end_code = 0x401000;
	m.start_data = 0x600000;
	m.end_data = 0x601000;
	m.start_brk = m.brk = 0x602000;
	m.start_stack = 0x7ff000000000;
	m.arg_start = m.arg_end = 0x7ff000001000;
	m.env_start = m.env_end = 0x7ff000002000;
	m.exe_fd = 0xffffffffU;
	return m;
}

// The address-space description: each edit of a valid map and whether it
// stays valid.
TEST(SysRules, PrctlMmMap)
{
	const unsigned long min = 4096, max = 0x7ffffffff000UL;
	static const struct {
		const char *what;
		void (*edit)(struct prctl_mm_map *m);
		unsigned long data_rlim;
		int err;
	} cases[] = {
		{"as is", [](struct prctl_mm_map *) {}, RLIM_INFINITY, 0},
		{"empty code", [](struct prctl_mm_map *m) { m->end_code = m->start_code; }, RLIM_INFINITY, -EINVAL},
		{"empty data", [](struct prctl_mm_map *m) { m->end_data = m->start_data; }, RLIM_INFINITY, 0},
		{"data reversed", [](struct prctl_mm_map *m) { m->end_data = m->start_data - 1; }, RLIM_INFINITY, -EINVAL},
		{"heap reversed", [](struct prctl_mm_map *m) { m->brk = m->start_brk - 1; }, RLIM_INFINITY, -EINVAL},
		{"args reversed", [](struct prctl_mm_map *m) { m->arg_end = m->arg_start - 1; }, RLIM_INFINITY, -EINVAL},
		{"env reversed", [](struct prctl_mm_map *m) { m->env_end = m->env_start - 1; }, RLIM_INFINITY, -EINVAL},
		{"below the minimum", [](struct prctl_mm_map *m) { m->start_code = 4095; }, RLIM_INFINITY, -EINVAL},
		{"at the minimum", [](struct prctl_mm_map *m) { m->start_code = 4096; }, RLIM_INFINITY, 0},
		{"at the top", [](struct prctl_mm_map *m) { m->env_end = 0x7ffffffff000ULL; }, RLIM_INFINITY, -EINVAL},
		{"far above", [](struct prctl_mm_map *m) { m->start_stack = ~0ULL; }, RLIM_INFINITY, -EINVAL},
		{"heap and data at the limit", [](struct prctl_mm_map *m) { m->brk = m->start_brk + 0x1000; }, 0x2000, 0},
		{"heap and data over the limit", [](struct prctl_mm_map *m) { m->brk = m->start_brk + 0x1001; }, 0x2000,
		 -EINVAL},
	};
	for (const auto &c : cases) {
		struct prctl_mm_map m = sane_map();
		c.edit(&m);
		EXPECT_EQ(prctl_mm_map_valid(&m, min, max, c.data_rlim), c.err) << c.what;
	}
}

} // namespace
