// parse_args and the standard parameter types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/moduleparam.h>
#include <orvek/string.h>

namespace {

int p_int = 0;
unsigned int p_uint = 0, p_hex = 0;
short p_short = 0;
unsigned char p_byte = 0;
long p_long = 0;
unsigned long long p_ullong = 0;
bool p_bool = false, p_inv = false, p_eo = false;
int p_bint = 0;
char *p_charp = nullptr;
char p_str_buf[8];
const struct kparam_string p_str = {sizeof(p_str_buf), p_str_buf};
int p_arr_v[2];
unsigned int p_arr_n;
const struct kparam_array p_arr = {2, sizeof(int), &p_arr_n, &param_ops_int, p_arr_v};
int p_level6 = 0;

#define P(name, ops, arg, level) {name, nullptr, &ops, 0644, level, 0, {(void *)(arg)}}
const struct kernel_param params[] = {
	P("p_int", param_ops_int, &p_int, -1),
	P("p_uint", param_ops_uint, &p_uint, -1),
	P("p_hex", param_ops_hexint, &p_hex, -1),
	P("p_short", param_ops_short, &p_short, -1),
	P("p_byte", param_ops_byte, &p_byte, -1),
	P("p_long", param_ops_long, &p_long, -1),
	P("p_ullong", param_ops_ullong, &p_ullong, -1),
	P("p_bool", param_ops_bool, &p_bool, -1),
	P("p_inv", param_ops_invbool, &p_inv, -1),
	P("p_eo", param_ops_bool_enable_only, &p_eo, -1),
	P("p_bint", param_ops_bint, &p_bint, -1),
	P("p_charp", param_ops_charp, &p_charp, -1),
	P("p_str", param_ops_string, &p_str, -1),
	P("p_arr", param_array_ops, &p_arr, -1),
	P("p_level6", param_ops_int, &p_level6, 6),
};

std::vector<std::string> unknown_words;

int record_unknown(char *param, char *val, const char *doing, void *arg)
{
	(void)doing;
	(void)arg;
	unknown_words.push_back(std::string(param) + (val ? "=" + std::string(val) : ""));
	return 0;
}

struct Parsed {
	long ret;          // 0: null, 1: the rest after "--", else the error
	std::string rest;
};

Parsed parse(std::string line, s16 min = -1, s16 max = -1, parse_unknown_fn unknown = nullptr)
{
	static char buf[4096];
	strscpy(buf, line.c_str(), sizeof(buf));
	char *r = parse_args("test", buf, params, ARRAY_SIZE(params), min, max, nullptr, unknown);
	if (!r)
		return {0, ""};
	if (IS_ERR(r))
		return {PTR_ERR(r), ""};
	return {1, r};
}

std::string get(const char *name)
{
	char buf[4096];
	for (auto &p : params) {
		if (strcmp(p.name, name) == 0) {
			kernel_param_lock(nullptr);
			int n = p.ops->get(buf, &p);
			kernel_param_unlock(nullptr);
			return std::string(buf, n);
		}
	}
	return "?";
}

class Params : public ::testing::Test {
protected:
	void SetUp() override
	{
		dbl::reset();
		host::printk_clear();
		unknown_words.clear();
	}
};

TEST_F(Params, EachTypeSetAndGet)
{
	struct Case {
		const char *line;
		long ret;
		const char *name;
		const char *shown;
	} cases[] = {
		{"p_int=0x10", 0, "p_int", "16\n"},
		{"p_int=010", 0, "p_int", "8\n"},
		{"p_int=+5", 0, "p_int", "5\n"},
		{"p_int=-7", 0, "p_int", "-7\n"},
		{"p_int=2147483648", -ERANGE, "p_int", "-7\n"},
		{"p_int=7x", -EINVAL, "p_int", "-7\n"},
		{"p_int", -EINVAL, "p_int", "-7\n"},
		{"p_uint=-1", -EINVAL, "p_uint", "0\n"},
		{"p_hex=16", 0, "p_hex", "0x000010\n"},
		{"p_short=-32768", 0, "p_short", "-32768\n"},
		{"p_short=32768", -ERANGE, "p_short", "-32768\n"},
		{"p_byte=255", 0, "p_byte", "255\n"},
		{"p_byte=256", -ERANGE, "p_byte", "255\n"},
		{"p_long=-9223372036854775808", 0, "p_long", "-9223372036854775808\n"},
		{"p_ullong=18446744073709551615", 0, "p_ullong", "18446744073709551615\n"},
		{"p_bool", 0, "p_bool", "Y\n"},
		{"p_bool=off", 0, "p_bool", "N\n"},
		{"p_bool=on", 0, "p_bool", "Y\n"},
		{"p_bool=", -EINVAL, "p_bool", "Y\n"},
		{"p_bool=x", -EINVAL, "p_bool", "Y\n"},
		{"p_inv=y", 0, "p_inv", "Y\n"},
		{"p_bint=false", 0, "p_bint", "0\n"},
		{"p_bint", 0, "p_bint", "1\n"},
		{"p_charp=hello", 0, "p_charp", "hello\n"},
		{"p_charp=", 0, "p_charp", "\n"},
		{"p_str=1234567", 0, "p_str", "1234567\n"},
		{"p_str=12345678", -ENOSPC, "p_str", "1234567\n"},
		{"p_arr=3,4", 0, "p_arr", "3,4\n"},
		{"p_arr=5,6,7", -EINVAL, "p_arr", "5,6\n"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(parse(c.line).ret, c.ret) << c.line;
		EXPECT_EQ(get(c.name), c.shown) << c.line;
	}
	EXPECT_NE(host::printk_log().find("p_str: string doesn't fit in 7 chars."), std::string::npos);
	EXPECT_NE(host::printk_log().find("p_arr: can only take 2 arguments"), std::string::npos);
	EXPECT_NE(host::printk_log().find("test: `' invalid for parameter `p_int'"), std::string::npos);
}

TEST_F(Params, EnableOnlyBoolean)
{
	p_eo = false;
	EXPECT_EQ(parse("p_eo=n").ret, 0);
	EXPECT_EQ(parse("p_eo=y").ret, 0);
	EXPECT_EQ(parse("p_eo=n").ret, -EROFS);
	EXPECT_TRUE(p_eo);
}

TEST_F(Params, CharpCopiesAreFreedOnlyWhenCopied)
{
	// Before the slab allocator the value stays in the command line.
	dbl::slab_up = false;
	static char line[] = "p_charp=early";
	parse_args("test", line, params, ARRAY_SIZE(params), -1, -1, nullptr, nullptr);
	EXPECT_EQ(p_charp, line + 8);
	dbl::slab_up = true;
	EXPECT_EQ(parse("p_charp=late").ret, 0);  // the old pointer is not freed
	EXPECT_STREQ(p_charp, "late");
	EXPECT_EQ(parse("p_charp=later").ret, 0); // the copy is (ASan would see a leak)
	EXPECT_EQ(parse("p_charp=" + std::string(1025, 'x')).ret, -ENOSPC);
	param_free_charp(&p_charp);
	p_charp = nullptr;
}

TEST_F(Params, ParserRules)
{
	p_int = 0;
	auto r = parse("p-int=3 -- a b");
	EXPECT_EQ(r.ret, 1);
	EXPECT_EQ(r.rest, "a b");
	EXPECT_EQ(p_int, 3);

	EXPECT_EQ(parse("p_int=x -- a b").ret, -EINVAL);  // an earlier failure wins over "--"
	EXPECT_EQ(parse("p_intx=1").ret, -ENOENT);
	EXPECT_EQ(parse("p_in=1").ret, -ENOENT);
	EXPECT_EQ(parse("p_int=x p_uint=y").ret, -EINVAL);

	// "--=v" is an ordinary word.
	EXPECT_EQ(parse("--=v", -1, -1, record_unknown).ret, 0);
	EXPECT_EQ(unknown_words, std::vector<std::string>{"--=v"});

	// Quotes keep blanks inside a value and are removed.
	EXPECT_EQ(parse("p_charp=\"a b\"").ret, 0);
	EXPECT_STREQ(p_charp, "a b");
	param_free_charp(&p_charp);
	p_charp = nullptr;
}

TEST_F(Params, LevelsAndUnknownWords)
{
	p_level6 = 0;
	EXPECT_EQ(parse("p_level6=4 other", -1, -1, record_unknown).ret, 0);
	EXPECT_EQ(p_level6, 0);
	EXPECT_EQ(unknown_words, std::vector<std::string>{"other"});
	EXPECT_EQ(parse("p_level6=4", 6, 6).ret, 0);
	EXPECT_EQ(p_level6, 4);
}

} // namespace
