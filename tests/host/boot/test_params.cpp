// The command-line word parser behind the boot option passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/err.h>
#include <orvek/moduleparam.h>

namespace {
struct seen_word {
	std::string param, val;
	bool has_val;
};
std::vector<seen_word> words;

int record(char *param, char *val, const char *doing, void *arg)
{
	(void)doing;
	words.push_back({param, val ? val : "", val != nullptr});
	return arg ? *(int *)arg : 0;
}

int set_int(const char *val, const struct kernel_param *kp)
{
	if (!val || !*val)
		return -EINVAL;
	*(int *)kp->arg = atoi(val);
	return val[0] && val[1] && val[2] && val[3] && val[4] ? -ENOSPC : 0;
}
const struct kernel_param_ops int_ops = {0, set_int, nullptr, nullptr};
} // namespace

TEST(ParseArgs, SplitsWordsWithQuotesAndValues)
{
	struct {
		const char *line;
		std::vector<seen_word> want;
	} cases[] = {
		{"a b=1 c=\"x y\" \"d=e f\"", {{"a", "", false}, {"b", "1", true}, {"c", "x y", true}, {"d", "e f", true}}},
		{"  lead  trail  ", {{"lead", "", false}, {"trail", "", false}}},
		{"empty= x", {{"empty", "", true}, {"x", "", false}}},
		{"", {}},
	};
	for (auto &c : cases) {
		words.clear();
		std::string buf = c.line;
		char *r = parse_args("test", buf.data(), nullptr, 0, 0, 0, nullptr, record);
		EXPECT_EQ(r, nullptr) << c.line;
		ASSERT_EQ(words.size(), c.want.size()) << c.line;
		for (size_t i = 0; i < words.size(); i++) {
			EXPECT_EQ(words[i].param, c.want[i].param) << c.line;
			EXPECT_EQ(words[i].val, c.want[i].val) << c.line;
			EXPECT_EQ(words[i].has_val, c.want[i].has_val) << c.line;
		}
	}
}

TEST(ParseArgs, DashesEndParsingAndReturnTheRest)
{
	words.clear();
	std::string buf = "a -- init args  here";
	char *r = parse_args("test", buf.data(), nullptr, 0, 0, 0, nullptr, record);
	ASSERT_FALSE(IS_ERR_OR_NULL(r));
	EXPECT_STREQ(r, "init args  here");
	ASSERT_EQ(words.size(), 1u);
}

TEST(ParseArgs, ParametersByLevelAndErrorsReported)
{
	int low = 0, high = 0;
	const struct kernel_param params[] = {
		{"low_level", nullptr, &int_ops, 0644, 0, 0, &low},
		{"high-level", nullptr, &int_ops, 0644, 5, 0, &high},
	};
	host::printk_clear();
	words.clear();
	std::string buf = "low-level=12 high_level=34 unknown=1 low_level=123456";
	int unknown_result = -ENOENT;
	char *r = parse_args("Booting kernel", buf.data(), params, 2, 0, 1, &unknown_result, record);
	// Dash and underscore are the same; the level-5 parameter is outside
	// [0, 1] and skipped; the last error is the result.
	EXPECT_EQ(low, 123456);
	EXPECT_EQ(high, 0);
	EXPECT_EQ(PTR_ERR(r), -ENOSPC);
	std::string log = host::printk_log();
	EXPECT_NE(log.find("Booting kernel: Unknown parameter `unknown'\n"), std::string::npos) << log;
	EXPECT_NE(log.find("Booting kernel: `123456' too large for parameter `low_level'\n"), std::string::npos) << log;

	host::printk_clear();
	buf = "low_level";
	r = parse_args("Booting kernel", buf.data(), params, 2, 0, 1, nullptr, nullptr);
	EXPECT_EQ(PTR_ERR(r), -EINVAL);
	EXPECT_NE(host::printk_log().find("Booting kernel: `' invalid for parameter `low_level'\n"), std::string::npos);
}

TEST(ParseArgs, ParameqTreatsDashAsUnderscore)
{
	EXPECT_TRUE(parameq("foo-bar_baz", "foo_bar-baz"));
	EXPECT_FALSE(parameq("foo", "foobar"));
	EXPECT_TRUE(parameqn("abc-d", "abc_e", 4));
}
