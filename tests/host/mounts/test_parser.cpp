// The mount-parameter parser against a table of every parameter kind.
#include <gtest/gtest.h>

#include <string>

#include "mounts_test.h"
#include "host_support.h"

#include <orvek/string.h>
#include <orvek/errno.h>
#include <orvek/fs_parser.h>

namespace {

enum { Opt_acl, Opt_ro, Opt_mode, Opt_uid, Opt_size, Opt_hexmask, Opt_policy, Opt_name, Opt_fd, Opt_x, Opt_flag_bool,
       Opt_old, Opt_opt_name, Opt_s32, Opt_u64 };

const struct constant_table policy_tbl[] = {
	{ "always", 1 }, { "never", 0 }, { "within", 2 }, { nullptr, 0 },
};

const struct fs_parameter_spec spec[] = {
	fsparam_flag_no("acl", Opt_acl),
	fsparam_flag("ro", Opt_ro),
	fsparam_u32oct("mode", Opt_mode),
	fsparam_u32("uid", Opt_uid),
	fsparam_u64("size", Opt_size),
	fsparam_u32hex("mask", Opt_hexmask),
	fsparam_enum("policy", Opt_policy, policy_tbl),
	fsparam_string("name", Opt_name),
	fsparam_fd("fd", Opt_fd),
	fsparam_flag("x", Opt_x),
	fsparam_bool("bool", Opt_flag_bool),
	{ "old", nullptr, Opt_old, FSP_DEPRECATED, nullptr },
	{ "optname", fs_param_is_string, Opt_opt_name, FSP_CAN_BE_EMPTY, nullptr },
	fsparam_s32("s32", Opt_s32),
	fsparam_u64("u64", Opt_u64),
	fsparam_end,
};

struct parse_case {
	const char *key;
	const char *value; // none: a flag parameter
	int result;	   // opt code or negative errno
	unsigned long long expect; // uint_64 view of the result on success
	bool negated;
};

int parse(const char *key, const char *value, struct fs_parse_result *res)
{
	struct p_log log = { "testfs", nullptr };
	struct fs_parameter param = {};
	std::string copy = value ? value : "";

	param.key = key;
	if (value) {
		param.type = fs_value_is_string;
		param.string = copy.data();
		param.size = copy.size();
	} else {
		param.type = fs_value_is_flag;
	}
	return __fs_parse(&log, spec, &param, res);
}

TEST(FsParser, TableOfCases)
{
	const parse_case cases[] = {
		{ "acl", nullptr, Opt_acl, 1, false },
		{ "noacl", nullptr, Opt_acl, 0, true },
		{ "noacl", "1", -ENOPARAM, 0, false },	// only a flag may be negated
		{ "no", nullptr, -ENOPARAM, 0, false }, // "no" alone negates nothing
		{ "noro", nullptr, -ENOPARAM, 0, false }, // ro has no "no" form
		{ "x", "1", -EINVAL, 0, false },	  // flag given a value
		{ "mode", "755", Opt_mode, 0755, false },
		{ "mode", "9", -EINVAL, 0, false },	   // octal table base
		{ "uid", "0x10", Opt_uid, 16, false },	   // base by prefix
		{ "uid", "010", Opt_uid, 8, false },
		{ "uid", "4294967296", -EINVAL, 0, false }, // above 32 bits
		{ "mask", "ff", Opt_hexmask, 0xff, false },
		{ "size", "18446744073709551615", Opt_size, ~0ULL, false },
		{ "s32", "-5", Opt_s32, (unsigned long long)(unsigned int)-5, false },
		{ "policy", "within", Opt_policy, 2, false },
		{ "policy", "sometimes", -EINVAL, 0, false },
		{ "name", "abc", Opt_name, 0, false },
		{ "name", "", -EINVAL, 0, false },	  // empty needs FSP_CAN_BE_EMPTY
		{ "optname", "", Opt_opt_name, 0, false },
		{ "fd", "7", Opt_fd, 7, false },
		{ "fd", "2147483647", Opt_fd, 2147483647, false },
		{ "fd", "4294967295", -EINVAL, 0, false },
		{ "bool", "yes", Opt_flag_bool, 1, false },
		{ "bool", "0", Opt_flag_bool, 0, false },
		{ "bool", "on", -EINVAL, 0, false },
		{ "unknown", "1", -ENOPARAM, 0, false },
		{ "old", nullptr, Opt_old, 1, false },
	};

	for (const auto &c : cases) {
		struct fs_parse_result res;
		memset(&res, 0xa5, sizeof(res));
		int ret = parse(c.key, c.value, &res);
		SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(flag)"));
		EXPECT_EQ(ret, c.result);
		if (ret >= 0) {
			EXPECT_EQ(res.negated, c.negated);
			if (c.key == std::string("s32"))
				EXPECT_EQ((unsigned int)res.int_32, (unsigned int)c.expect);
			else if (c.key == std::string("size"))
				EXPECT_EQ(res.uint_64, c.expect);
			else if (!c.value)
				EXPECT_EQ(res.boolean, c.expect != 0);
			else if (c.key == std::string("bool"))
				EXPECT_EQ(res.boolean, c.expect != 0);
			else
				EXPECT_EQ(res.uint_64, c.expect); // the union is cleared first
		}
	}
}

TEST(FsParser, MessagesCarryTheLogPrefix)
{
	struct fs_parse_result res;

	host::printk_clear();
	EXPECT_EQ(parse("x", "1", &res), -EINVAL);
	EXPECT_NE(host::printk_log().find("testfs: Unexpected value for 'x'"), std::string::npos);
	host::printk_clear();
	EXPECT_EQ(parse("mode", "9", &res), -EINVAL);
	EXPECT_NE(host::printk_log().find("testfs: Bad value for 'mode'"), std::string::npos);
	host::printk_clear();
	EXPECT_EQ(parse("old", nullptr, &res), Opt_old);
	EXPECT_NE(host::printk_log().find("Deprecated parameter 'old'"), std::string::npos);
}

TEST(FsParser, WrongValueTypes)
{
	struct p_log log = { "testfs", nullptr };
	struct fs_parse_result res;
	struct fs_parameter param = {};
	char blob[4] = { 1, 2, 3, 4 };

	param.key = "uid";
	param.type = fs_value_is_blob;
	param.blob = blob;
	param.size = sizeof(blob);
	EXPECT_EQ(__fs_parse(&log, spec, &param, &res), -EINVAL);

	// A file carries its descriptor number in dirfd.
	param.key = "fd";
	param.type = fs_value_is_file;
	param.file = nullptr;
	param.dirfd = 3;
	EXPECT_EQ(__fs_parse(&log, spec, &param, &res), Opt_fd);
	EXPECT_EQ(res.uint_32, 3u);
	param.dirfd = -1;
	EXPECT_EQ(__fs_parse(&log, spec, &param, &res), -EINVAL);
}

TEST(FsParser, ValidateDescriptionAndConstantTable)
{
	const struct fs_parameter_spec dup[] = {
		fsparam_flag("a", 1), fsparam_u32("a", 2), fsparam_flag("a", 3), fsparam_end,
	};
	const struct fs_parameter_spec ok[] = { fsparam_flag("a", 1), fsparam_u32("a", 2), fsparam_end };
	EXPECT_FALSE(fs_validate_description("t", dup));
	EXPECT_TRUE(fs_validate_description("t", ok));

	const struct constant_table sorted[] = { { "a", 1 }, { "b", 2 } };
	const struct constant_table missorted[] = { { "b", 1 }, { "a", 2 } };
	const struct constant_table duplicate[] = { { "a", 1 }, { "a", 2 } };
	const struct constant_table range[] = { { "a", 1 }, { "b", 9 }, { "c", -1 } };
	EXPECT_TRUE(validate_constant_table(sorted, 2, 0, 5, -1));
	EXPECT_FALSE(validate_constant_table(missorted, 2, 0, 5, -1));
	EXPECT_FALSE(validate_constant_table(duplicate, 2, 0, 5, -1));
	EXPECT_FALSE(validate_constant_table(range, 3, 0, 5, -1));
	EXPECT_TRUE(validate_constant_table(range, 1, 0, 5, -1));
	EXPECT_TRUE(validate_constant_table(sorted, 0, 0, 5, -1));
	EXPECT_TRUE(validate_constant_table(bool_names, 6, 0, 1, -1));
}

} // namespace
