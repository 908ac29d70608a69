// The sysctl value handlers through their text protocol.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>

namespace {

struct Result {
	int ret;
	size_t len;
	loff_t pos;
};

Result do_write(const struct ctl_table *t, const std::string &text, loff_t pos = 0)
{
	std::string buf = text;
	buf.push_back('\0');
	size_t len = text.size();
	int ret = t->proc_handler(t, 1, buf.data(), &len, &pos);
	return {ret, len, pos};
}

std::string do_read(const struct ctl_table *t, size_t room = 256, loff_t pos = 0)
{
	char buf[512] = {};
	size_t len = room;
	int ret = t->proc_handler(t, 0, buf, &len, &pos);
	if (ret)
		return "ERR" + std::to_string(ret);
	return std::string(buf, len);
}

struct ctl_table table(const char *name, void *data, int maxlen, proc_handler_t *h, void *e1 = nullptr,
		       void *e2 = nullptr)
{
	struct ctl_table t = {};
	t.procname = name;
	t.data = data;
	t.maxlen = maxlen;
	t.mode = 0644;
	t.proc_handler = h;
	t.extra1 = e1;
	t.extra2 = e2;
	return t;
}

class Sysctl : public ::testing::Test {
protected:
	void SetUp() override
	{
		sysctl_writes_strict = SYSCTL_WRITES_STRICT;
		dbl::reset();
		host::printk_clear();
	}
};

TEST_F(Sysctl, IntegerWrites)
{
	struct Case {
		const char *text;
		int ret;
		int value;
	} cases[] = {
		{"  42\n", 0, 42},
		{"42x", -EINVAL, 7},
		{"-", -EINVAL, 7},
		{"0x1f", 0, 31},
		{"010", 0, 8},
		{"-2147483648", 0, INT_MIN},
		{"2147483648", -EINVAL, 7},
		{"000000000000000000042", -EINVAL, 7},  // 21 characters
		{"  \n", -EINVAL, 7},
	};
	for (auto &c : cases) {
		int v = 7;
		auto t = table("v", &v, sizeof(v), proc_dointvec);
		auto r = do_write(&t, c.text);
		EXPECT_EQ(r.ret, c.ret) << c.text;
		EXPECT_EQ(v, c.value) << c.text;
	}
}

TEST_F(Sysctl, IntegerVectorsAndReads)
{
	int v[2] = {1, -2};
	auto t = table("v", v, sizeof(v), proc_dointvec);
	EXPECT_EQ(do_read(&t), "1\t-2\n");
	EXPECT_EQ(do_read(&t, 256, 1), "");  // a read at position 1 is end of file
	EXPECT_EQ(do_read(&t, 3), "1\t-");   // cut silently to the room given

	auto r = do_write(&t, "5 6 7");
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(v[0], 5);
	EXPECT_EQ(v[1], 6);
	EXPECT_LT(r.len, strlen("5 6 7"));  // the third value is left unconsumed
}

TEST_F(Sysctl, NonZeroPositionPolicy)
{
	int v = 1;
	auto t = table("v", &v, sizeof(v), proc_dointvec);
	auto r = do_write(&t, "9", 5);
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(r.pos, 6);

	sysctl_writes_strict = SYSCTL_WRITES_WARN;
	do_write(&t, "9", 5);
	EXPECT_EQ(v, 9);
	do_write(&t, "8", 5);
	EXPECT_EQ(v, 8);
	std::string log = host::printk_log();
	auto first = log.find("when file position was not 0");
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(log.find("when file position was not 0", first + 1), std::string::npos);
}

TEST_F(Sysctl, BoundedIntegers)
{
	int v = 1;
	int lo = 0, hi = 1;
	auto t = table("v", &v, sizeof(v), proc_dointvec_minmax, &lo, &hi);
	EXPECT_EQ(do_write(&t, "2").ret, -EINVAL);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(do_write(&t, "0").ret, 0);
	EXPECT_EQ(v, 0);

	bool b[4] = {};
	auto tb = table("b", b, 4, proc_dobool);
	EXPECT_EQ(do_write(&tb, "-5").ret, 0);
	EXPECT_TRUE(b[0]);
	EXPECT_EQ(do_read(&tb), "1\n");
}

TEST_F(Sysctl, TimeConversions)
{
	int v = 0;
	auto j = table("j", &v, sizeof(v), proc_dointvec_jiffies);
	EXPECT_EQ(do_write(&j, "2147484").ret, -EINVAL);
	EXPECT_EQ(do_write(&j, "2147483").ret, 0);
	EXPECT_EQ(v, 2147483000);
	EXPECT_EQ(do_read(&j), "2147483\n");

	auto ms = table("ms", &v, sizeof(v), proc_dointvec_ms_jiffies);
	EXPECT_EQ(do_write(&ms, "1500").ret, 0);
	EXPECT_EQ(v, 1500);
	EXPECT_EQ(do_write(&ms, "-1").ret, -EINVAL);

	// Clock ticks of 1/100 s are stored as ticks x 10; a value whose tick
	// count does not fit the int is refused instead of stored truncated.
	auto uhz = table("u", &v, sizeof(v), proc_dointvec_userhz_jiffies);
	EXPECT_EQ(do_write(&uhz, "214748364").ret, 0);
	EXPECT_EQ(v, 2147483640);
	EXPECT_EQ(do_read(&uhz), "214748364\n");
	v = 5;
	EXPECT_EQ(do_write(&uhz, "214748365").ret, -EINVAL);
	EXPECT_EQ(do_write(&uhz, "922337203685477500").ret, -EINVAL);
	EXPECT_EQ(v, 5);
}

TEST_F(Sysctl, UnsignedValues)
{
	unsigned int u = 3;
	auto t = table("u", &u, sizeof(u), proc_douintvec);
	EXPECT_EQ(do_write(&t, "-1").ret, -EINVAL);
	EXPECT_EQ(do_write(&t, "4294967296").ret, -EINVAL);
	EXPECT_EQ(u, 3u);
	auto r = do_write(&t, "4294967295\n");
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.len, strlen("4294967295\n"));
	EXPECT_EQ(u, 4294967295u);

	unsigned int pair[2];
	auto t2 = table("p", pair, sizeof(pair), proc_douintvec);
	EXPECT_EQ(do_write(&t2, "1").ret, -EINVAL);

	unsigned char byte = 1;
	unsigned int big = 256;
	auto t8 = table("b", &byte, 1, proc_dou8vec_minmax);
	EXPECT_EQ(do_write(&t8, "255").ret, 0);
	EXPECT_EQ(byte, 255);
	EXPECT_EQ(do_write(&t8, "256").ret, -EINVAL);
	auto t8b = table("b", &byte, 1, proc_dou8vec_minmax, nullptr, &big);
	EXPECT_EQ(do_read(&t8b), "ERR-22");
}

TEST_F(Sysctl, UnsignedLongs)
{
	unsigned long v[2] = {0, 0};
	unsigned long lo = 10, hi = 100;
	auto t = table("l", v, sizeof(v), proc_doulongvec_minmax, &lo, &hi);
	EXPECT_EQ(do_write(&t, "-5").ret, -EINVAL);
	EXPECT_EQ(do_write(&t, "5").ret, -EINVAL);
	EXPECT_EQ(do_write(&t, "50 60").ret, 0);
	EXPECT_EQ(do_read(&t), "50\t60\n");

	// Milliseconds to ticks multiply first: a product beyond 64 bits is
	// refused, not stored wrapped (a wrapped value would pass the bound).
	unsigned long ms = 7;
	unsigned long mshi = ~0UL;
	auto tm = table("m", &ms, sizeof(ms), proc_doulongvec_ms_jiffies_minmax, nullptr, &mshi);
	EXPECT_EQ(do_write(&tm, "18446744073709552").ret, -EINVAL);
	EXPECT_EQ(ms, 7u);
	EXPECT_EQ(do_write(&tm, "2500").ret, 0);
	EXPECT_EQ(ms, 2500u);
	EXPECT_EQ(do_read(&tm), "2500\n");
}

TEST_F(Sysctl, Strings)
{
	char s[8] = "";
	auto t = table("s", s, sizeof(s), proc_dostring);
	do_write(&t, "abcdefghij");
	EXPECT_STREQ(s, "abcdefg");
	do_write(&t, "ab\ncd");
	EXPECT_STREQ(s, "ab");

	strcpy(s, "abc");
	do_write(&t, "xyz", 3);
	EXPECT_STREQ(s, "abcxyz");
	strcpy(s, "abc");
	auto r = do_write(&t, "xyz", 4);
	EXPECT_STREQ(s, "abc");
	EXPECT_EQ(r.pos, 4);

	EXPECT_EQ(do_read(&t), "abc\n");
	EXPECT_EQ(do_read(&t, 2), "ab");
	EXPECT_EQ(do_read(&t, 256, 2), "c\n");
}

TEST_F(Sysctl, LargeBitmap)
{
	unsigned long bits = 0;
	unsigned long *bitmap = &bits;
	auto t = table("bm", &bitmap, 8, proc_do_large_bitmap);
	EXPECT_EQ(do_write(&t, "1-3,5").ret, 0);
	EXPECT_EQ(bits, 0x2eUL);
	EXPECT_EQ(do_read(&t), "1-3,5\n");
	EXPECT_EQ(do_write(&t, "3-1").ret, -EINVAL);
	EXPECT_EQ(do_write(&t, "8").ret, -EINVAL);
	EXPECT_EQ(do_write(&t, "6").ret, 0);
	EXPECT_EQ(bits, 0x40UL);
}

TEST_F(Sysctl, Taint)
{
	auto t = table("tainted", nullptr, sizeof(unsigned long), proc_taint);
	EXPECT_EQ(do_write(&t, "524288").ret, 0);  // bit 19 names no flag
	EXPECT_EQ(dbl::taint, 0u);
	EXPECT_EQ(do_write(&t, "4").ret, 0);
	EXPECT_EQ(dbl::taint, 4u);
	dbl::is_capable = false;
	EXPECT_EQ(do_write(&t, "8").ret, -EPERM);
}

} // namespace

#include <orvek/jump_label.h>

namespace {
int key_enables, key_disables;
}

extern "C" void static_key_enable(struct static_key *key)
{
	(void)key;
	key_enables++;
}

extern "C" void static_key_disable(struct static_key *key)
{
	(void)key;
	key_disables++;
}

namespace {

TEST_F(Sysctl, StaticKey)
{
	struct static_key key = {};
	auto t = table("key", &key, sizeof(int), proc_do_static_key);
	EXPECT_EQ(do_read(&t), "0\n");
	EXPECT_EQ(do_write(&t, "1").ret, 0);
	EXPECT_EQ(key_enables, 1);
	EXPECT_EQ(do_write(&t, "2").ret, -EINVAL);
	EXPECT_EQ(do_write(&t, "0").ret, 0);
	EXPECT_EQ(key_disables, 1);
	dbl::is_capable = false;
	EXPECT_EQ(do_write(&t, "1").ret, -EPERM);
	EXPECT_EQ(key_enables, 1);
}

} // namespace
