// Validating parser: a table of well-formed and malformed attribute
// streams against one policy of every type, with the expected error and
// extended-ack contents; then the index, the depth bound, strictness from
// a start type, the trace hook, the kernel-log warnings and the helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/jiffies.h>
#include <orvek/netlink.h>
#include <orvek/slab.h>
#include <orvek/string.h>

#include "host_support.h"
#include "nl_stream.h"
#include "nl_test.h"

namespace {

enum : uint16_t {
	A_U8 = 1, A_U32, A_STR, A_NULSTR, A_FLAG, A_NEST, A_BIN, A_BITF, A_REJ, A_U16R,
	A_S8R, A_MASK, A_ARRAY, A_UNSPEC, A_REJ_NOMSG, A_BE16P, A_S32P, A_U64MIN, A_FUNC,
	A_MSECS, A_MAX = A_MSECS
};

nla_policy entry(uint8_t type, uint16_t len = 0)
{
	nla_policy p{};
	p.type = type;
	p.len = len;
	return p;
}

nla_policy ranged(uint8_t type, uint8_t vt, int16_t min, int16_t max)
{
	nla_policy p = entry(type);
	p.validation_type = vt;
	p.min = min;
	p.max = max;
	return p;
}

int reject_seven(const struct nlattr *nla, struct netlink_ext_ack *extack)
{
	uint32_t v;
	memcpy(&v, nla_data(nla), 4);
	if (v == 7 && extack) {
		extack->_msg = "seven is unlucky";
		extack->bad_attr = nla;
	}
	if (v == 7)
		return -EPERM;
	return 0;
}

const netlink_range_validation be16_range = {100, 200};
const netlink_range_validation_signed s32_range = {-10, 10};

// Inner policy: type 2 nests the same policy again, for the depth bound.
nla_policy N[3];
nla_policy P[A_MAX + 1];

struct Policies {
	Policies()
	{
		N[1] = entry(NLA_U32);
		N[2] = entry(NLA_NESTED, 2);
		N[2].nested_policy = N;

		P[A_U8] = entry(NLA_U8);
		P[A_U32] = entry(NLA_U32);
		P[A_STR] = entry(NLA_STRING, 4);
		P[A_NULSTR] = entry(NLA_NUL_STRING, 4);
		P[A_FLAG] = entry(NLA_FLAG);
		P[A_NEST] = entry(NLA_NESTED, 2);
		P[A_NEST].nested_policy = N;
		P[A_BIN] = ranged(NLA_BINARY, NLA_VALIDATE_RANGE_WARN_TOO_LONG, 2, 16);
		P[A_BITF] = entry(NLA_BITFIELD32);
		P[A_BITF].bitfield32_valid = 0x3;
		P[A_REJ] = entry(NLA_REJECT);
		P[A_REJ].reject_message = "no thanks";
		P[A_U16R] = ranged(NLA_U16, NLA_VALIDATE_RANGE, 10, 20);
		P[A_S8R] = ranged(NLA_S8, NLA_VALIDATE_RANGE, -5, 5);
		P[A_MASK] = entry(NLA_U32);
		P[A_MASK].validation_type = NLA_VALIDATE_MASK;
		P[A_MASK].mask = 0xf0;
		P[A_ARRAY] = entry(NLA_NESTED_ARRAY, 2);
		P[A_ARRAY].nested_policy = N;
		P[A_UNSPEC] = entry(NLA_UNSPEC);
		P[A_REJ_NOMSG] = entry(NLA_REJECT);
		P[A_BE16P] = entry(NLA_BE16);
		P[A_BE16P].validation_type = NLA_VALIDATE_RANGE_PTR;
		P[A_BE16P].range = &be16_range;
		P[A_S32P] = entry(NLA_S32);
		P[A_S32P].validation_type = NLA_VALIDATE_RANGE_PTR;
		P[A_S32P].range_signed = &s32_range;
		P[A_U64MIN] = ranged(NLA_U64, NLA_VALIDATE_MIN, 5, 0);
		P[A_FUNC] = entry(NLA_U32);
		P[A_FUNC].validation_type = NLA_VALIDATE_FUNCTION;
		P[A_FUNC].validate = reject_seven;
		P[A_MSECS] = entry(NLA_MSECS);
	}
} policies;

std::vector<uint8_t> le(uint64_t v, int n)
{
	std::vector<uint8_t> p(n);
	memcpy(p.data(), &v, n);
	return p;
}

std::vector<uint8_t> bytes(size_t n, uint8_t fill = 'x')
{
	return std::vector<uint8_t>(n, fill);
}

Stream S()
{
	return Stream();
}

constexpr unsigned L = NL_VALIDATE_LIBERAL;
constexpr unsigned ST = NL_VALIDATE_STRICT;
const char *const GENERIC = "Attribute failed policy validation";

struct Case {
	const char *name;
	Stream s;
	unsigned flags;
	int err;
	const char *msg;       // nullptr: no message
	long bad_off;          // offset of bad_attr in the stream; -1: not set
	const nla_policy *pol; // expected extack->policy
};

std::vector<Case> cases()
{
	std::vector<uint8_t> bf_bad = le(0x3, 4), bf_ok = le(0x1, 4), bf_sel = le(0, 4);
	bf_bad.insert(bf_bad.end(), {1, 0, 0, 0});
	bf_ok.insert(bf_ok.end(), {1, 0, 0, 0});
	bf_sel.insert(bf_sel.end(), {4, 0, 0, 0});
	const char *LEFT = "bytes leftover after parsing attributes";

	return {
		{"empty", S(), ST, 0, nullptr, -1, nullptr},
		{"three stray bytes liberal", S().raw({1, 2, 3}), L, 0, LEFT, -1, nullptr},
		{"three stray bytes trailing", S().raw({1, 2, 3}), NL_VALIDATE_TRAILING, -EINVAL, LEFT, -1, nullptr},
		{"truncated header after attr", S().u32(A_U32, 5).raw({8, 0, 2}), L, 0, LEFT, -1, nullptr},
		{"truncated header strict", S().u32(A_U32, 5).raw({8, 0, 2}), ST, -EINVAL, LEFT, -1, nullptr},
		{"nla_len 2 ends walk", S().attr(A_U32, {}, 2), L, 0, LEFT, -1, nullptr},
		{"nla_len past end", S().attr(A_U32, le(1, 4), 12), ST, -EINVAL, LEFT, -1, nullptr},
		{"truncated payload", S().attr(A_U8, {1}).u32(A_U32, 9).cut(2), ST, -EINVAL, LEFT, -1, nullptr},
		{"type 0 skipped", S().attr(0, bytes(1)), L, 0, nullptr, -1, nullptr},
		{"type above max skipped even malformed", S().attr(A_MAX + 1, bytes(3)), L, 0, nullptr, -1, nullptr},
		{"type above max strict", S().attr(A_MAX + 1, bytes(3)), ST, -EINVAL, "Unknown attribute type", 0, nullptr},
		{"type 0 under maxtype", S().u32(A_U32, 1).attr(0, {}), NL_VALIDATE_MAXTYPE, -EINVAL, "Unknown attribute type", 8, nullptr},
		{"u32 short", S().attr(A_U32, bytes(3)), L, -ERANGE, GENERIC, 0, &P[A_U32]},
		{"u32 long liberal", S().attr(A_U32, bytes(5)), L, 0, nullptr, -1, nullptr},
		{"u32 long strict attrs", S().attr(A_U32, bytes(5)), NL_VALIDATE_STRICT_ATTRS, -EINVAL, "invalid attribute length", 0, &P[A_U32]},
		{"u8 empty", S().attr(A_U8, {}), L, -ERANGE, GENERIC, 0, &P[A_U8]},
		{"string 4 letters", S().str(A_STR, "abcd", false), ST, 0, nullptr, -1, nullptr},
		{"string 4 letters nul", S().str(A_STR, "abcd", true), ST, 0, nullptr, -1, nullptr},
		{"string 5 letters", S().str(A_STR, "abcde", false), ST, -ERANGE, GENERIC, 0, &P[A_STR]},
		{"string empty", S().attr(A_STR, {}), L, -ERANGE, GENERIC, 0, &P[A_STR]},
		{"nul string fits", S().str(A_NULSTR, "abcd", true), ST, 0, nullptr, -1, nullptr},
		{"nul string short", S().str(A_NULSTR, "ab", true), ST, 0, nullptr, -1, nullptr},
		{"nul string no nul", S().str(A_NULSTR, "abcde", false), L, -EINVAL, GENERIC, 0, &P[A_NULSTR]},
		{"nul string nul too late", S().str(A_NULSTR, "abcde", true), L, -EINVAL, GENERIC, 0, &P[A_NULSTR]},
		{"nul string empty", S().attr(A_NULSTR, {}), L, -EINVAL, GENERIC, 0, &P[A_NULSTR]},
		{"flag", S().attr(A_FLAG, {}), ST, 0, nullptr, -1, nullptr},
		{"flag with payload", S().attr(A_FLAG, bytes(1)), L, -ERANGE, GENERIC, 0, &P[A_FLAG]},
		{"nested empty", S().attr(A_NEST | NLA_F_NESTED, {}), ST, 0, nullptr, -1, nullptr},
		{"nested 2 bytes", S().attr(A_NEST, bytes(2)), L, -ERANGE, GENERIC, 0, &P[A_NEST]},
		{"nested ok", S().nest(A_NEST, S().u32(1, 3)), ST, 0, nullptr, -1, nullptr},
		{"nested inner bad", S().u32(A_U32, 1).nest(A_NEST, S().u32(1, 3).attr(1, bytes(3))), ST,
		 -EINVAL, "invalid attribute length", 20, &N[1]},
		{"nested inner short liberal", S().nest(A_NEST, S().attr(1, bytes(3))), L, -ERANGE, GENERIC, 4, &N[1]},
		{"nested inner overflows outer", S().nest(A_NEST, S().attr(1, le(1, 4), 16)), ST, -EINVAL, LEFT, -1, nullptr},
		{"nested inner leftover liberal", S().nest(A_NEST, S().u32(1, 2).raw({1, 2, 3, 4})), L, 0, LEFT, -1, nullptr},
		{"nested flag missing", S().nest(A_NEST, S().u32(1, 3), false), ST, -EINVAL, "NLA_F_NESTED is missing", 0, &P[A_NEST]},
		{"nested flag missing liberal", S().nest(A_NEST, S().u32(1, 3), false), L, 0, nullptr, -1, nullptr},
		{"flag not expected", S().attr(A_U32 | NLA_F_NESTED, le(1, 4)), ST, -EINVAL, "NLA_F_NESTED not expected", 0, &P[A_U32]},
		{"unspec may carry flag", S().attr(A_UNSPEC | NLA_F_NESTED, bytes(2)), NL_VALIDATE_NESTED, 0, nullptr, -1, nullptr},
		{"unspec strict", S().attr(A_UNSPEC, bytes(2)), ST, -EINVAL, "Unsupported attribute", 0, nullptr},
		{"binary in range", S().attr(A_BIN, bytes(16)), ST, 0, nullptr, -1, nullptr},
		{"binary too long liberal", S().attr(A_BIN, bytes(20)), L, 0, nullptr, -1, nullptr},
		{"binary too long strict", S().attr(A_BIN, bytes(20)), ST, -EINVAL, "invalid attribute length", 0, &P[A_BIN]},
		{"binary too short", S().attr(A_BIN, bytes(1)), L, -ERANGE, "binary attribute size out of range", 0, &P[A_BIN]},
		{"bitfield ok", S().attr(A_BITF, bf_ok), ST, 0, nullptr, -1, nullptr},
		{"bitfield value not selected", S().attr(A_BITF, bf_bad), L, -EINVAL, GENERIC, 0, &P[A_BITF]},
		{"bitfield selector invalid", S().attr(A_BITF, bf_sel), L, -EINVAL, GENERIC, 0, &P[A_BITF]},
		{"bitfield short", S().attr(A_BITF, bytes(4, 0)), L, -EINVAL, GENERIC, 0, &P[A_BITF]},
		{"reject with message", S().u32(A_U32, 1).attr(A_REJ, {}), L, -EINVAL, "no thanks", 8, nullptr},
		{"reject without message", S().attr(A_REJ_NOMSG, {}), L, -EINVAL, GENERIC, 0, &P[A_REJ_NOMSG]},
		{"u16 below range", S().attr(A_U16R, le(9, 2)), ST, -ERANGE, "integer out of range", 0, &P[A_U16R]},
		{"u16 low bound", S().attr(A_U16R, le(10, 2)), ST, 0, nullptr, -1, nullptr},
		{"u16 high bound", S().attr(A_U16R, le(20, 2)), ST, 0, nullptr, -1, nullptr},
		{"u16 above range", S().attr(A_U16R, le(21, 2)), ST, -ERANGE, "integer out of range", 0, &P[A_U16R]},
		{"s8 below range", S().attr(A_S8R, le(uint8_t(-6), 1)), ST, -ERANGE, "integer out of range", 0, &P[A_S8R]},
		{"s8 low bound", S().attr(A_S8R, le(uint8_t(-5), 1)), ST, 0, nullptr, -1, nullptr},
		{"mask ok", S().u32(A_MASK, 0x90), ST, 0, nullptr, -1, nullptr},
		{"mask reserved bit", S().u32(A_MASK, 0x91), ST, -EINVAL, "reserved bit set", 0, nullptr},
		{"array ok", S().nest(A_ARRAY, S().attr(1, {}).nest(2, S().u32(1, 4)).nest(7, S().u32(1, 5))), ST, 0, nullptr, -1, nullptr},
		{"array element too short", S().nest(A_ARRAY, S().nest(1, S().u32(1, 4)).attr(2, bytes(2))), ST, -ERANGE, "Array element too short", 16, N},
		{"array element bad", S().nest(A_ARRAY, S().nest(1, S().u32(1, 4).attr(2, bytes(2)))), L, -ERANGE, GENERIC, 16, &N[2]},
		{"be16 in range", S().attr(A_BE16P, {0, 150}), ST, 0, nullptr, -1, nullptr},
		{"be16 above range", S().attr(A_BE16P, {0, 250}), ST, -ERANGE, "integer out of range", 0, &P[A_BE16P]},
		{"s32 below ptr range", S().u32(A_S32P, uint32_t(-11)), ST, -ERANGE, "integer out of range", 0, &P[A_S32P]},
		{"s32 ptr bound", S().u32(A_S32P, 10), ST, 0, nullptr, -1, nullptr},
		{"u64 below min", S().attr(A_U64MIN, le(4, 8)), ST, -ERANGE, "integer out of range", 0, &P[A_U64MIN]},
		{"u64 at min", S().attr(A_U64MIN, le(5, 8)), ST, 0, nullptr, -1, nullptr},
		{"function rejects", S().u32(A_FUNC, 7), ST, -EPERM, "seven is unlucky", 0, nullptr},
		{"function accepts", S().u32(A_FUNC, 8), ST, 0, nullptr, -1, nullptr},
		{"msecs short", S().attr(A_MSECS, bytes(4)), L, -ERANGE, GENERIC, 0, &P[A_MSECS]},
		{"first failure wins", S().attr(A_U8, {}).attr(A_FLAG, bytes(1)), L, -ERANGE, GENERIC, 0, &P[A_U8]},
	};
}

TEST(NlattrParse, TableOfStreams)
{
	for (const Case &c : cases()) {
		SCOPED_TRACE(c.name);
		Wire w(c.s);
		netlink_ext_ack ext{};
		nlattr *tb[A_MAX + 1];
		int err = __nla_parse(tb, A_MAX, w.head(), w.len, P, c.flags, &ext);
		EXPECT_EQ(err, c.err);
		if (c.msg) {
			EXPECT_STREQ(ext._msg, c.msg);
		} else {
			EXPECT_EQ(ext._msg, nullptr);
		}
		EXPECT_EQ(w.offset(ext.bad_attr), c.bad_off);
		EXPECT_EQ(ext.policy, c.pol);
		// The validate-only entry point gives the same verdict.
		EXPECT_EQ(__nla_validate(w.head(), w.len, A_MAX, P, c.flags, nullptr), c.err);
	}
}

TEST(NlattrParse, IndexHoldsLastOfEachTypeAndSkipsUnknown)
{
	Stream s = S().u32(A_U32, 1).attr(A_MAX + 3, bytes(1)).u32(A_U32, 2).attr(A_FLAG, {});
	Wire w(s);
	nlattr *tb[A_MAX + 1];
	memset(tb, 0x5a, sizeof(tb));
	ASSERT_EQ(__nla_parse(tb, A_MAX, w.head(), w.len, P, NL_VALIDATE_LIBERAL, nullptr), 0);
	ASSERT_NE(tb[A_U32], nullptr);
	EXPECT_EQ(w.offset(tb[A_U32]), 16);
	uint32_t v;
	EXPECT_EQ(nla_memcpy(&v, tb[A_U32], 4), 4);
	EXPECT_EQ(v, 2u);
	EXPECT_EQ(w.offset(tb[A_FLAG]), 24);
	for (int t = 0; t <= A_MAX; t++) {
		if (t != A_U32 && t != A_FLAG) {
			EXPECT_EQ(tb[t], nullptr) << t;
		}
	}

	// No policy: index only, nothing is checked.
	Wire bad(S().attr(A_U32, bytes(1)));
	ASSERT_EQ(__nla_parse(tb, A_MAX, bad.head(), bad.len, nullptr, ST, nullptr), 0);
	EXPECT_EQ(bad.offset(tb[A_U32]), 0);
}

Stream chain(int levels)
{
	Stream s = S().u32(1, 9);
	for (int i = 1; i < levels; i++)
		s = S().nest(2, s);
	return s;
}

TEST(NlattrParse, NestingDepthIsBounded)
{
	// Ten levels of attributes (the top sequence and nine nested ones).
	Wire ok(chain(10));
	EXPECT_EQ(__nla_validate(ok.head(), ok.len, 2, N, ST, nullptr), 0);

	Wire deep(chain(11));
	netlink_ext_ack ext{};
	nlattr *tb[3];
	memset(tb, 0x5a, sizeof(tb));
	EXPECT_EQ(__nla_validate_parse(deep.head(), deep.len, 2, N, ST, &ext, nullptr, 0), -EINVAL);
	EXPECT_STREQ(ext._msg, "allowed policy recursion depth exceeded");
	EXPECT_EQ(ext.bad_attr, nullptr);

	// Called at too great a depth, nothing is touched, not even tb.
	EXPECT_EQ(__nla_validate_parse(ok.head(), ok.len, 2, N, ST, nullptr, tb, 10), -EINVAL);
	nlattr *pattern;
	memset(&pattern, 0x5a, sizeof(pattern));
	EXPECT_EQ(tb[0], pattern);

	// A very deep, hostile chain is refused without deep recursion.
	Wire hostile(chain(200));
	EXPECT_EQ(__nla_validate(hostile.head(), hostile.len, 2, N, L, nullptr), -EINVAL);
}

TEST(NlattrParse, StrictStartType)
{
	nla_policy sp[7] = {};
	sp[0].strict_start_type = 5;
	for (int i = 1; i <= 6; i++)
		sp[i] = entry(NLA_U32);
	struct {
		Stream s;
		int err;
	} rows[] = {
		{S().attr(4, bytes(5)), 0},
		{S().attr(5, bytes(5)), -EINVAL},
		{S().attr(6 | NLA_F_NESTED, bytes(4)), -EINVAL},
		{S().attr(3 | NLA_F_NESTED, bytes(4)), 0},
		{S().attr(9, bytes(5)), 0}, // unknown: skipped before strictness applies
	};
	for (auto &r : rows) {
		Wire w(r.s);
		EXPECT_EQ(__nla_validate(w.head(), w.len, 6, sp, L, nullptr), r.err);
	}

	// Strictness reaches everything nested below a strict attribute.
	nla_policy outer[6] = {};
	outer[0].strict_start_type = 5;
	outer[5] = entry(NLA_NESTED, 2);
	outer[5].nested_policy = N;
	Wire w(S().nest(5, S().attr(1, bytes(5))));
	netlink_ext_ack ext{};
	EXPECT_EQ(__nla_validate(w.head(), w.len, 5, outer, L, &ext), -EINVAL);
	EXPECT_STREQ(ext._msg, "invalid attribute length");
}

TEST(NlattrParse, TraceHookSeesEveryMessageButPolicyRejectText)
{
	Wire w(S().attr(A_U32, bytes(3)));
	nltest::clear_traced();
	EXPECT_EQ(__nla_validate(w.head(), w.len, A_MAX, P, L, nullptr), -ERANGE);
	EXPECT_EQ(nltest::traced(), std::vector<std::string>{GENERIC});

	Wire rej(S().attr(A_REJ, {}));
	nltest::clear_traced();
	netlink_ext_ack ext{};
	EXPECT_EQ(__nla_validate(rej.head(), rej.len, A_MAX, P, L, &ext), -EINVAL);
	EXPECT_STREQ(ext._msg, "no thanks");
	EXPECT_TRUE(nltest::traced().empty());
	// Without a record the policy's text has nowhere to go: generic message.
	EXPECT_EQ(__nla_validate(rej.head(), rej.len, A_MAX, P, L, nullptr), -EINVAL);
	EXPECT_EQ(nltest::traced(), std::vector<std::string>{GENERIC});
}

TEST(NlattrParse, KernelLogWarnings)
{
	// Open fresh rate-limit windows: earlier tests used up the burst.
	jiffies = jiffies + 60 * HZ;
	host::printk_clear();
	Wire left(S().u32(A_U32, 1).raw({1, 2}));
	EXPECT_EQ(__nla_validate(left.head(), left.len, A_MAX, P, L, nullptr), 0);
	Wire badlen(S().attr(A_U32, bytes(5)));
	EXPECT_EQ(__nla_validate(badlen.head(), badlen.len, A_MAX, P, L, nullptr), 0);
	Wire toolong(S().attr(A_BIN, bytes(17)));
	EXPECT_EQ(__nla_validate(toolong.head(), toolong.len, A_MAX, P, L, nullptr), 0);
	std::string log = host::printk_log();
	EXPECT_NE(log.find("netlink: 2 bytes leftover after parsing attributes in process `host-test'.\n"),
		  std::string::npos) << log;
	EXPECT_NE(log.find("netlink: 'host-test': attribute type 2 has an invalid length.\n"), std::string::npos)
		<< log;
	EXPECT_NE(log.find("netlink: 'host-test': attribute type 11 has an invalid length.\n"), std::string::npos)
		<< log;

	// The leftover warning is rate limited: a flood prints at most a burst.
	host::printk_clear();
	for (int i = 0; i < 50; i++)
		__nla_validate(left.head(), left.len, A_MAX, P, L, nullptr);
	log = host::printk_log();
	size_t n = 0;
	for (size_t pos = 0; (pos = log.find("bytes leftover", pos)) != std::string::npos; pos++)
		n++;
	EXPECT_LE(n, 10u);
}

TEST(NlattrRange, EffectiveBounds)
{
	netlink_range_validation r;
	nla_policy p = entry(NLA_U8);
	nla_get_range_unsigned(&p, &r);
	EXPECT_EQ(r.min, 0u);
	EXPECT_EQ(r.max, 255u);
	p = entry(NLA_BINARY);
	nla_get_range_unsigned(&p, &r);
	EXPECT_EQ(r.max, 65535u);
	p = ranged(NLA_U32, NLA_VALIDATE_MAX, 0, 300);
	nla_get_range_unsigned(&p, &r);
	EXPECT_EQ(r.min, 0u);
	EXPECT_EQ(r.max, 300u);
	p = ranged(NLA_MSECS, NLA_VALIDATE_MIN, 7, 0);
	nla_get_range_unsigned(&p, &r);
	EXPECT_EQ(r.min, 7u);
	EXPECT_EQ(r.max, UINT64_MAX);
	nla_get_range_unsigned(&P[A_BE16P], &r);
	EXPECT_EQ(r.min, 100u);
	EXPECT_EQ(r.max, 200u);

	netlink_range_validation_signed rs;
	p = entry(NLA_S16);
	nla_get_range_signed(&p, &rs);
	EXPECT_EQ(rs.min, -32768);
	EXPECT_EQ(rs.max, 32767);
	p = ranged(NLA_S64, NLA_VALIDATE_RANGE_WARN_TOO_LONG, 1, 2);
	nla_get_range_signed(&p, &rs);
	EXPECT_EQ(rs.min, INT64_MIN);
	EXPECT_EQ(rs.max, INT64_MAX);
	nla_get_range_signed(&P[A_S8R], &rs);
	EXPECT_EQ(rs.min, -5);
	EXPECT_EQ(rs.max, 5);
}

TEST(NlattrHelpers, PolicyLenAndFind)
{
	nla_policy p[4] = {entry(NLA_U8), entry(NLA_STRING, 10), entry(NLA_MSECS), entry(NLA_FLAG)};
	// u8: 8, string len 10: 16, msecs min 8: 12, flag: nothing.
	EXPECT_EQ(nla_policy_len(p, 4), 8 + 16 + 12);
	EXPECT_EQ(nla_policy_len(p, 0), 0);
	EXPECT_EQ(nla_policy_len(p, -3), 0);

	Wire w(S().u32(3, 1).u32(7, 2).u32(7 | NLA_F_NESTED, 3).raw({1, 2}));
	EXPECT_EQ(w.offset(nla_find(w.head(), w.len, 7)), 8);
	EXPECT_EQ(nla_find(w.head(), w.len, 9), nullptr);
	EXPECT_EQ(nla_find(w.head(), 0, 3), nullptr);
}

TEST(NlattrHelpers, StringsAndCopies)
{
	Wire w(S().str(1, "abc", true));
	char buf[8];
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(nla_strscpy(buf, w.head(), 8), 3);
	EXPECT_EQ(memcmp(buf, "abc\0\0\0\0\0", 8), 0);
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(nla_strscpy(buf, w.head(), 3), -E2BIG);
	EXPECT_EQ(memcmp(buf, "ab\0ZZ", 5), 0);
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(nla_strscpy(buf, w.head(), 0), -E2BIG);
	EXPECT_EQ(buf[0], 'Z');
	EXPECT_EQ(nla_strscpy(buf, w.head(), 70000), -E2BIG);
	EXPECT_EQ(buf[0], 'Z');
	EXPECT_EQ(nla_strscpy(buf, w.head(), 4), 3);
	EXPECT_STREQ(buf, "abc");

	char *d = nla_strdup(w.head(), GFP_KERNEL);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d, "abc");
	kfree(d);
	Wire nonul(S().str(1, "hello", false));
	d = nla_strdup(nonul.head(), GFP_KERNEL);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d, "hello");
	kfree(d);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(nla_strdup(w.head(), GFP_KERNEL), nullptr);
	host::kmalloc_fail_nth(0);

	uint8_t out[8];
	memset(out, 0xff, sizeof(out));
	EXPECT_EQ(nla_memcpy(out, w.head(), 6), 4);
	EXPECT_EQ(memcmp(out, "abc\0\0\0\xff", 7), 0);
	EXPECT_EQ(nla_memcpy(out, w.head(), 2), 2);
	EXPECT_EQ(nla_memcpy(out, w.head(), -1), 0);

	EXPECT_EQ(nla_memcmp(w.head(), "abc", 4), 0);
	EXPECT_EQ(nla_memcmp(w.head(), "abc", 3), 1);
	EXPECT_GT(nla_memcmp(w.head(), "abb", 4), 0);

	Wire twonul(S().attr(1, {'a', 'b', 'c', 0, 0}));
	EXPECT_EQ(nla_strcmp(twonul.head(), "abc"), 0);
	EXPECT_EQ(nla_strcmp(w.head(), "abcd"), -1);
	EXPECT_LT(nla_strcmp(w.head(), "abd"), 0);
}

} // namespace
