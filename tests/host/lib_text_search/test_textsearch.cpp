#include <gtest/gtest.h>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host_support.h"
#include "module_double.h"

#include "kernel_names.h"
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/textsearch.h>

namespace {

/*
 * A test algorithm (Knuth-Morris-Pratt over the block supplier) so the
 * framework can be checked against a naive search.  Per-search state
 * lives in ts_state only, so one configuration may serve many searches.
 */
struct kmp_conf {
	struct ts_config base;
	unsigned int len;
	std::vector<unsigned int> *fail;
	u8 pattern[];
};

kmp_conf *to_kmp(ts_config *c) { return reinterpret_cast<kmp_conf *>(c); }

int init_calls, destroy_calls, find_calls, finish_calls, blocks_seen;
bool fail_init;

ts_config *kmp_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	if (fail_init)
		return static_cast<ts_config *>(ERR_PTR(-ENOMEM));
	init_calls++;
	auto *c = static_cast<kmp_conf *>(kzalloc(sizeof(kmp_conf) + len, gfp));
	if (!c)
		return static_cast<ts_config *>(ERR_PTR(-ENOMEM));
	c->base.flags = flags;
	c->len = len;
	memcpy(c->pattern, pattern, len);
	c->fail = new std::vector<unsigned int>(len, 0);
	for (unsigned int i = 1, k = 0; i < len; i++) {
		while (k && c->pattern[i] != c->pattern[k])
			k = (*c->fail)[k - 1];
		if (c->pattern[i] == c->pattern[k])
			k++;
		(*c->fail)[i] = k;
	}
	return &c->base;
}

unsigned int kmp_find(ts_config *conf, ts_state *state)
{
	kmp_conf *c = to_kmp(conf);
	const u8 *text;
	unsigned int consumed = state->offset, k = 0, n;

	find_calls++;
	while ((n = conf->get_next_block(consumed, &text, conf, state)) != 0) {
		blocks_seen++;
		for (unsigned int i = 0; i < n; i++) {
			while (k && text[i] != c->pattern[k])
				k = (*c->fail)[k - 1];
			if (text[i] == c->pattern[k])
				k++;
			if (k == c->len) {
				state->offset = consumed + i + 1;
				return consumed + i + 1 - c->len;
			}
		}
		consumed += n;
	}
	return UINT_MAX;
}

void kmp_destroy(ts_config *conf)
{
	destroy_calls++;
	delete to_kmp(conf)->fail;
}

void *kmp_get_pattern(ts_config *conf) { return to_kmp(conf)->pattern; }
unsigned int kmp_get_pattern_len(ts_config *conf) { return to_kmp(conf)->len; }

void count_finish(ts_config *, ts_state *) { finish_calls++; }

class TextSearch : public ::testing::Test {
protected:
	module mod{};
	ts_ops ops{};

	void SetUp() override
	{
		ops.name = "kmp";
		ops.init = kmp_init;
		ops.find = kmp_find;
		ops.destroy = kmp_destroy;
		ops.get_pattern = kmp_get_pattern;
		ops.get_pattern_len = kmp_get_pattern_len;
		ops.owner = &mod;
		host::forget_module(&mod);
		init_calls = destroy_calls = find_calls = finish_calls = blocks_seen = 0;
		fail_init = false;
		testmod::requested.clear();
		testmod::on_request = nullptr;
	}
	void TearDown() override
	{
		textsearch_unregister(&ops);
		testmod::on_request = nullptr;
	}
};

unsigned int naive_find(const std::string &text, const std::string &pat)
{
	size_t pos = text.find(pat);
	return pos == std::string::npos ? UINT_MAX : (unsigned int)pos;
}

TEST_F(TextSearch, RegistrationRules)
{
	ts_ops dup = ops;
	ts_ops incomplete = ops;

	incomplete.name = "other";
	incomplete.get_pattern_len = nullptr;
	EXPECT_EQ(textsearch_register(&incomplete), -EINVAL);
	ASSERT_EQ(textsearch_register(&ops), 0);
	EXPECT_EQ(textsearch_register(&dup), -EEXIST);
	/* Unregistering goes by address: an equal-named copy is not registered. */
	EXPECT_EQ(textsearch_unregister(&dup), -ENOENT);
	EXPECT_EQ(textsearch_unregister(&ops), 0);
	EXPECT_EQ(textsearch_unregister(&ops), -ENOENT);
	EXPECT_EQ(textsearch_register(&ops), 0);
}

TEST_F(TextSearch, PrepareLookupAndReferences)
{
	EXPECT_EQ(PTR_ERR(textsearch_prepare("kmp", "ab", 2, GFP_KERNEL, 0)), -ENOENT);
	EXPECT_TRUE(testmod::requested.empty());

	ASSERT_EQ(textsearch_register(&ops), 0);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("kmp", "ab", 0, GFP_KERNEL, 0)), -EINVAL);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("km", "ab", 2, GFP_KERNEL, 0)), -ENOENT);

	ts_config *conf = textsearch_prepare("kmp", "ab", 2, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(conf));
	EXPECT_EQ(conf->ops, &ops);
	EXPECT_EQ(host::module_refs(&mod), 1);
	textsearch_destroy(conf);
	EXPECT_EQ(host::module_refs(&mod), 0);
	EXPECT_EQ(destroy_calls, 1);

	fail_init = true;
	EXPECT_EQ(PTR_ERR(textsearch_prepare("kmp", "ab", 2, GFP_KERNEL, 0)), -ENOMEM);
	EXPECT_EQ(host::module_refs(&mod), 0);

	/* A module on its way out counts as absent. */
	fail_init = false;
	host::set_module_going(&mod, true);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("kmp", "ab", 2, GFP_KERNEL, 0)), -ENOENT);
	EXPECT_EQ(init_calls, 1);
}

TEST_F(TextSearch, Autoload)
{
	testmod::on_request = [this](const std::string &name) {
		if (name == "ts_kmp")
			textsearch_register(&ops);
	};
	EXPECT_EQ(PTR_ERR(textsearch_prepare("bm", "ab", 2, GFP_KERNEL, TS_AUTOLOAD)), -ENOENT);
	ts_config *conf = textsearch_prepare("kmp", "ab", 2, GFP_KERNEL, TS_AUTOLOAD);
	ASSERT_FALSE(IS_ERR(conf));
	EXPECT_EQ(testmod::requested, (std::vector<std::string>{ "ts_bm", "ts_kmp" }));
	textsearch_destroy(conf);
	EXPECT_EQ(host::module_refs(&mod), 0);
}

TEST_F(TextSearch, EmptyBufferAndFinish)
{
	ASSERT_EQ(textsearch_register(&ops), 0);
	ts_config *conf = textsearch_prepare("kmp", "x", 1, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(conf));
	conf->finish = count_finish;
	ts_state state;
	state.offset = 1234;
	EXPECT_EQ(textsearch_find_continuous(conf, &state, "", 0), UINT_MAX);
	EXPECT_EQ(find_calls, 1);
	EXPECT_EQ(blocks_seen, 0);
	EXPECT_EQ(finish_calls, 1);
	EXPECT_EQ(textsearch_find_continuous(conf, &state, "abx", 3), 2u);
	EXPECT_EQ(finish_calls, 2);
	textsearch_destroy(conf);
}

TEST_F(TextSearch, MatchesNaiveSearchOnRandomTexts)
{
	ASSERT_EQ(textsearch_register(&ops), 0);
	std::mt19937 rng(12345);
	for (int iter = 0; iter < 500; iter++) {
		int alphabet = 2 + rng() % 3;
		std::string text(rng() % 200, 'a'), pat(1 + rng() % 6, 'a');
		for (auto &ch : text)
			ch = (char)('a' + rng() % alphabet);
		for (auto &ch : pat)
			ch = (char)('a' + rng() % alphabet);

		ts_config *conf = textsearch_prepare("kmp", pat.data(), pat.size(), GFP_KERNEL, 0);
		ASSERT_FALSE(IS_ERR(conf));
		/* Exact-size heap copy: a read past the buffer is caught. */
		char *buf = static_cast<char *>(malloc(text.size() + 1));
		memcpy(buf, text.data(), text.size());
		ts_state state;
		EXPECT_EQ(textsearch_find_continuous(conf, &state, buf, text.size()),
			  naive_find(text, pat))
			<< text << " / " << pat;
		free(buf);
		textsearch_destroy(conf);
	}
	EXPECT_EQ(host::module_refs(&mod), 0);
}

} // namespace
