#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/kstrtox.h>

namespace {

struct strict_case {
	const char *s;
	unsigned int base;
	int err;
	long long val;
};

// Runs one parser over a table: on success the value is stored, on failure
// the result stays untouched.
template <typename T, typename F>
void check_table(const char *name, F parse, std::initializer_list<strict_case> cases)
{
	for (const auto &c : cases) {
		T res = (T)0x5a;
		int err = parse(c.s, c.base, &res);
		EXPECT_EQ(err, c.err) << name << "(\"" << c.s << "\", " << c.base << ")";
		if (c.err == 0)
			EXPECT_EQ((long long)res, c.val) << name << "(\"" << c.s << "\")";
		else
			EXPECT_EQ(res, (T)0x5a) << name << "(\"" << c.s << "\") wrote on failure";
	}
}

TEST(Kstrtox, Unsigned64)
{
	check_table<unsigned long long>("kstrtoull", kstrtoull, {
		{"0", 10, 0, 0},
		{"18446744073709551615", 10, 0, (long long)ULLONG_MAX},
		{"18446744073709551616", 10, -ERANGE, 0},
		{"99999999999999999999", 10, -ERANGE, 0},
		{"0xffffffffffffffff", 0, 0, -1},
		{"0x10000000000000000", 0, -ERANGE, 0},
		{"01777777777777777777777", 0, 0, -1},
		{"2000000000000000000000", 8, -ERANGE, 0},
		{"1111111111111111111111111111111111111111111111111111111111111111", 2, 0, -1},
		{"11111111111111111111111111111111111111111111111111111111111111111", 2, -ERANGE, 0},
		{"18446744073709551616x", 10, -ERANGE, 0}, // range wins over the trailing byte
		{"+12", 10, 0, 12},
		{"++12", 10, -EINVAL, 0},
		{"-1", 10, -EINVAL, 0},
		{"", 10, -EINVAL, 0},
		{"\n", 10, -EINVAL, 0},
	});
}

TEST(Kstrtox, BasePrefixesAndNewline)
{
	check_table<unsigned int>("kstrtouint", kstrtouint, {
		{"0x1f", 0, 0, 31},
		{"0X1F", 0, 0, 31},
		{"017", 0, 0, 15},
		{"0", 0, 0, 0},
		{"0x", 0, -EINVAL, 0},
		{"08", 0, -EINVAL, 0},
		{"12\n", 0, 0, 12},
		{"12\n\n", 0, -EINVAL, 0},
		{"12 ", 0, -EINVAL, 0},
		{" 12", 0, -EINVAL, 0},
		{"+12", 0, 0, 12},
		{"ff", 16, 0, 255},
		{"0xff", 16, 0, 255},
		{"0x", 16, -EINVAL, 0},
		{"0xg", 16, -EINVAL, 0},
		{"12", 8, 0, 10},
		{"19", 8, -EINVAL, 0},
		{"a", 10, -EINVAL, 0},
		{"4294967295", 10, 0, 4294967295LL},
		{"4294967296", 10, -ERANGE, 0},
	});
}

TEST(Kstrtox, SignedAtEveryWidth)
{
	check_table<long long>("kstrtoll", kstrtoll, {
		{"-9223372036854775808", 10, 0, LLONG_MIN},
		{"-9223372036854775809", 10, -ERANGE, 0},
		{"9223372036854775807", 10, 0, LLONG_MAX},
		{"9223372036854775808", 10, -ERANGE, 0},
		{"-+1", 10, -EINVAL, 0},
		{"-0x10", 0, 0, -16},
		{"-0", 10, 0, 0},
		{"-", 10, -EINVAL, 0},
	});
	check_table<int>("kstrtoint", kstrtoint, {
		{"-2147483648", 10, 0, INT_MIN},
		{"-2147483649", 10, -ERANGE, 0},
		{"2147483647", 10, 0, INT_MAX},
		{"2147483648", 10, -ERANGE, 0},
		{"4294967295", 10, -ERANGE, 0},
	});
	check_table<s16>("kstrtos16", kstrtos16, {
		{"-32768", 10, 0, -32768},
		{"-32769", 10, -ERANGE, 0},
		{"32767", 10, 0, 32767},
		{"32768", 10, -ERANGE, 0},
	});
	check_table<u16>("kstrtou16", kstrtou16, {
		{"65535", 10, 0, 65535},
		{"65536", 10, -ERANGE, 0},
		{"0xffff", 0, 0, 65535},
	});
	check_table<s8>("kstrtos8", kstrtos8, {
		{"-128", 10, 0, -128},
		{"-129", 10, -ERANGE, 0},
		{"127", 10, 0, 127},
		{"128", 10, -ERANGE, 0},
	});
	check_table<u8>("kstrtou8", kstrtou8, {
		{"255", 10, 0, 255},
		{"256", 10, -ERANGE, 0},
		{"-1", 10, -EINVAL, 0},
	});
	check_table<long>("kstrtol", kstrtol, {
		{"-9223372036854775808", 10, 0, LLONG_MIN},
		{"9223372036854775808", 10, -ERANGE, 0},
	});
}

TEST(Kstrtox, Bool)
{
	const struct {
		const char *s;
		int err;
		bool val;
	} cases[] = {
		{"y", 0, true}, {"Yes", 0, true}, {"t", 0, true}, {"True", 0, true}, {"1", 0, true},
		{"y2", 0, true}, {"on", 0, true}, {"On", 0, true}, {"n", 0, false}, {"N", 0, false},
		{"false", 0, false}, {"0", 0, false}, {"off", 0, false}, {"of", 0, false},
		{"offline", 0, false}, {"o", -EINVAL, false}, {"ox", -EINVAL, false},
		{"", -EINVAL, false}, {"2", -EINVAL, false}, {" y", -EINVAL, false},
	};
	for (const auto &c : cases) {
		bool res = !c.val;
		EXPECT_EQ(kstrtobool(c.s, &res), c.err) << c.s;
		if (!c.err) {
			EXPECT_EQ(res, c.val) << c.s;
		}
	}
	bool res = false;
	EXPECT_EQ(kstrtobool(nullptr, &res), -EINVAL);
}

TEST(Kstrtox, FromUserCutsAtTheLimit)
{
	std::string digits(100, '1');
	int v = 7;
	// Only 34 of the digits are read: still too large for an int.
	EXPECT_EQ(kstrtoint_from_user(digits.c_str(), digits.size(), 10, &v), -ERANGE);
	EXPECT_EQ(v, 7);
	EXPECT_EQ(kstrtoint_from_user("-12\nxyz", 4, 10, &v), 0);
	EXPECT_EQ(v, -12);
	EXPECT_EQ(kstrtoint_from_user(nullptr, 4, 10, &v), -EFAULT);
	u8 u = 0;
	EXPECT_EQ(kstrtou8_from_user("0000000000255", 13, 10, &u), 0); // cut to ten zeros
	EXPECT_EQ(u, 0);
	bool b = false;
	EXPECT_EQ(kstrtobool_from_user("yes", 3, &b), 0);
	EXPECT_TRUE(b);
}

TEST(Kstrtox, Lenient)
{
	char *end;
	const char *s = "12abc";
	EXPECT_EQ(simple_strtoul(s, &end, 10), 12u);
	EXPECT_EQ(end, s + 2);
	s = "0x";
	EXPECT_EQ(simple_strtoul(s, &end, 16), 0u);
	EXPECT_EQ(end, s + 2);
	s = "xyz";
	EXPECT_EQ(simple_strtoul(s, &end, 0), 0u);
	EXPECT_EQ(end, s);
	s = "0x1234";
	EXPECT_EQ(simple_strntoull(s, 2, &end, 0), 0u);
	EXPECT_EQ(end, s + 2);
	EXPECT_EQ(simple_strntoull(s, 4, &end, 0), 0x12u);
	EXPECT_EQ(end, s + 4);
	s = "-0x10z";
	EXPECT_EQ(simple_strtol(s, &end, 0), -16);
	EXPECT_EQ(end, s + 5);
	EXPECT_EQ(simple_strtoll(s, nullptr, 0), -16);
	EXPECT_EQ(simple_strntoll("-123", 3, &end, 10), -12);
	// The most negative value negates without overflow.
	EXPECT_EQ(simple_strtoll("-9223372036854775808", nullptr, 10), LLONG_MIN);
	// Overflow wraps silently.
	EXPECT_EQ(simple_strtoull("18446744073709551617", nullptr, 10), 1u);
	EXPECT_EQ(simple_strtoul("017", nullptr, 0), 15u);
}

} // namespace
