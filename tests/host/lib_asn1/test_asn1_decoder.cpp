#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_openssl.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/asn1_decoder.h>
#include <orvek/errno.h>

namespace {

using bytes = std::vector<uint8_t>;

struct call {
	int action;
	size_t hdrlen;
	unsigned char tag;
	bytes value;
	bool operator==(const call &) const = default;
};

struct recorder {
	std::vector<call> calls;
	int fail_action = -1; // this action returns -ENOKEY
};

template <int N> int record(void *ctx, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *r = static_cast<recorder *>(ctx);
	const auto *v = static_cast<const uint8_t *>(value);
	// Copying the value makes ASan check that it lies inside the data.
	r->calls.push_back({N, hdrlen, tag, bytes(v, v + vlen)});
	return N == r->fail_action ? -ENOKEY : 0;
}

constexpr asn1_action_t actions[] = {record<0>, record<1>, record<2>, record<3>,
				     record<4>, record<5>, record<6>, record<7>};

// Runs machine over data; both are copied to buffers of their exact size so
// that a read past either end is caught.
int run(const bytes &machine, const bytes &data, recorder *r = nullptr)
{
	recorder local;
	std::vector<uint8_t> m(machine), d(data);
	const asn1_decoder dec = {m.data(), m.size(), actions};
	return asn1_ber_decoder(&dec, r ? r : &local, d.data(), d.size());
}

// SEQUENCE { INTEGER (action 1), INTEGER (action 0) }
const bytes two_ints = {ASN1_OP_MATCH, 0x30, ASN1_OP_MATCH_ACT, 0x02, 1,
			ASN1_OP_MATCH_ACT, 0x02, 0, ASN1_OP_END_SEQ, ASN1_OP_COMPLETE};

TEST(Asn1Decoder, SequenceOfTwoIntegers)
{
	EXPECT_EQ(two_ints, (bytes{0x00, 0x30, 0x02, 0x02, 0x01, 0x02, 0x02, 0x00, 0x20, 0x1D}));
	recorder r;
	ASSERT_EQ(0, run(two_ints, {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07}, &r));
	EXPECT_EQ(r.calls, (std::vector<call>{{1, 2, 0x02, {0x05}}, {0, 2, 0x02, {0x07}}}));

	EXPECT_EQ(0, run(two_ints, {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07, 0x00}));
	EXPECT_EQ(-EBADMSG, run(two_ints, {0x30, 0x05, 0x02, 0x01, 0x05, 0x02, 0x01}));

	// Indefinite length: the sequence ends at its end-of-contents octets.
	r.calls.clear();
	ASSERT_EQ(0, run(two_ints, {0x30, 0x80, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07, 0x00, 0x00}, &r));
	EXPECT_EQ(r.calls.size(), 2u);
	EXPECT_EQ(-EBADMSG, run(two_ints, {0x30, 0x80, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07}));
	EXPECT_EQ(-EBADMSG, run(two_ints, {0x30, 0x80, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07, 0x00, 0x01}));
	EXPECT_EQ(-EBADMSG, run(two_ints, {0x30, 0x80, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07, 0x02, 0x00}));
}

TEST(Asn1Decoder, MalformedData)
{
	const bytes one_int = {ASN1_OP_MATCH_ACT, 0x02, 0, ASN1_OP_COMPLETE};
	const bytes any = {ASN1_OP_MATCH_ANY_ACT, 0, ASN1_OP_COMPLETE};
	const struct {
		const char *what;
		const bytes &machine;
		bytes data;
	} cases[] = {
		{"empty data", one_int, {}},
		{"one byte", one_int, {0x02}},
		{"wrong tag", one_int, {0x04, 0x01, 0x00}},
		{"constructed data, primitive operand", one_int, {0x22, 0x00}},
		{"long tag", one_int, {0x1f, 0x01, 0x00}},
		{"short length past end", one_int, {0x02, 0x02, 0x00}},
		{"0x83 length", one_int, {0x02, 0x83, 0x00, 0x00, 0x01, 0x00}},
		{"0x82 length past end", one_int, {0x02, 0x82, 0x01, 0x00, 0x00}},
		{"0x82 length bytes missing", one_int, {0x02, 0x82, 0x01}},
		{"indefinite primitive", one_int, {0x02, 0x80, 0x00, 0x00}},
		{"any: indefinite primitive", any, {0x04, 0x80, 0x00, 0x00}},
		{"any: indefinite without room for EOC", any, {0x30, 0x80, 0x00}},
		{"any: missing EOC", any, {0x30, 0x80, 0x02, 0x01, 0x05}},
		{"any: bad EOC", any, {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x01}},
		{"any: inner length past end", any, {0x30, 0x80, 0x02, 0x05, 0x05, 0x00, 0x00}},
		{"any: inner 0x88 length", any, {0x30, 0x80, 0x02, 0x88, 0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 0}},
		{"any: inner long tag runs off", any, {0x30, 0x80, 0x1f, 0x81, 0x81}},
		{"any: indefinite inner primitive", any, {0x30, 0x80, 0x04, 0x80, 0x00, 0x00, 0x00, 0x00}},
	};
	for (const auto &c : cases) {
		recorder r;
		EXPECT_EQ(-EBADMSG, run(c.machine, c.data, &r)) << c.what;
		EXPECT_TRUE(r.calls.empty()) << c.what;
	}
	// Contents left over inside a sequence, after its elements' actions ran.
	recorder r;
	EXPECT_EQ(-EBADMSG, run(two_ints, {0x30, 0x09, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07, 0x05, 0x00, 0x00}, &r));
	EXPECT_EQ(r.calls.size(), 2u);
}

TEST(Asn1Decoder, MalformedMachines)
{
	const bytes data = {0x30, 0x03, 0x02, 0x01, 0x05};
	const struct {
		const char *what;
		bytes machine;
	} cases[] = {
		{"no COMPLETE", {ASN1_OP_MATCH_ANY}},
		{"operand past the end", {ASN1_OP_MATCH_ANY_ACT}},
		{"reserved opcode at the end", {0x06}},
		{"reserved opcode 41", {41, 0, 0, 0}},
		{"reserved opcode 0xff", {0xff}},
		{"jump past the end", {ASN1_OP_MATCH_JUMP, 0x30, 200}},
		{"stacks not empty", {ASN1_OP_MATCH, 0x30, ASN1_OP_COMPLETE}},
		{"cons stack underflow", {ASN1_OP_END_SEQ, ASN1_OP_COMPLETE}},
		{"jump stack underflow", {ASN1_OP_RETURN}},
		{"cons length error", {ASN1_OP_MATCH, 0x30, ASN1_OP_END_SEQ, ASN1_OP_COMPLETE}},
		{"COND_FAIL without a match", {ASN1_OP_MATCH_OR_SKIP, 0x04, ASN1_OP_COND_FAIL, ASN1_OP_COMPLETE}},
	};
	for (const auto &c : cases)
		EXPECT_EQ(-EBADMSG, run(c.machine, data)) << c.what;

	host::printk_clear();
	EXPECT_EQ(-EBADMSG, run({ASN1_OP_MATCH_ANY, 0x07}, data));
	EXPECT_NE(host::printk_log().find("ASN.1 decoder error: Found reserved opcode (7) pc=1"),
		  std::string::npos);
	EXPECT_EQ(-EBADMSG, run({ASN1_OP_MATCH, 0x30, ASN1_OP_COMPLETE}, data));
	EXPECT_NE(host::printk_log().find("ASN.1 decoder error: Stacks not empty at completion (0, 1)"),
		  std::string::npos);
}

TEST(Asn1Decoder, SizeLimit)
{
	// OCTET STRING with a two-byte length filling exactly n bytes.
	auto octets = [](size_t n) {
		bytes d(n, 0xab);
		const size_t len = n - 4;
		d[0] = 0x04, d[1] = 0x82, d[2] = (uint8_t)(len >> 8), d[3] = (uint8_t)len;
		return d;
	};
	const bytes m = {ASN1_OP_MATCH_ACT, 0x04, 0, ASN1_OP_COMPLETE};
	recorder r;
	EXPECT_EQ(0, run(m, octets(65535), &r));
	ASSERT_EQ(r.calls.size(), 1u);
	EXPECT_EQ(r.calls[0].hdrlen, 4u);
	EXPECT_EQ(r.calls[0].value.size(), 65531u);
	r.calls.clear();
	bytes big = octets(65535);
	big.push_back(0);
	EXPECT_EQ(-EMSGSIZE, run(m, big, &r));
	EXPECT_TRUE(r.calls.empty());
}

TEST(Asn1Decoder, AnyTagTakesIndefiniteElementWhole)
{
	const bytes m = {ASN1_OP_MATCH_ANY_ACT, 3, ASN1_OP_MATCH_ACT, 0x02, 4, ASN1_OP_COMPLETE};
	recorder r;
	ASSERT_EQ(0, run(m, {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00, 0x02, 0x01, 0x09}, &r));
	EXPECT_EQ(r.calls, (std::vector<call>{{3, 2, 0x30, {0x02, 0x01, 0x05, 0x00, 0x00}},
					      {4, 2, 0x02, {0x09}}}));
	// Nested indefinite elements, a long tag and a long length inside.
	r.calls.clear();
	const bytes nested = {0x30, 0x80, 0x31, 0x80, 0x1f, 0x81, 0x01, 0x81, 0x01, 0xee,
			      0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01};
	ASSERT_EQ(0, run(m, nested, &r));
	ASSERT_EQ(r.calls.size(), 2u);
	EXPECT_EQ(r.calls[0].value, bytes(nested.begin() + 2, nested.begin() + 14));
}

TEST(Asn1Decoder, ActionOnIndefiniteConstructedSeesItsContents)
{
	const bytes m = {ASN1_OP_MATCH_ACT, 0x30, 2, ASN1_OP_MATCH_ACT, 0x02, 5, ASN1_OP_END_SEQ_ACT, 6,
			 ASN1_OP_COMPLETE};
	recorder r;
	ASSERT_EQ(0, run(m, {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}, &r));
	EXPECT_EQ(r.calls, (std::vector<call>{{2, 2, 0x30, {0x02, 0x01, 0x05}},
					      {5, 2, 0x02, {0x05}},
					      {6, 2, 0x00, {0x02, 0x01, 0x05}}}));
	EXPECT_EQ(-EBADMSG, run(m, {0x30, 0x80, 0x02, 0x01, 0x05}));
}

TEST(Asn1Decoder, OptionalElementsAndSetEnd)
{
	const bytes seq = {ASN1_OP_MATCH, 0x30, ASN1_OP_MATCH_OR_SKIP, 0x02, ASN1_OP_END_SEQ, ASN1_OP_COMPLETE};
	const bytes set = {ASN1_OP_MATCH, 0x31, ASN1_OP_MATCH_OR_SKIP, 0x02, ASN1_OP_END_SET, ASN1_OP_COMPLETE};
	EXPECT_EQ(0, run(seq, {0x30, 0x00}));
	// A mismatching optional element clears the matched flag that END_SET
	// needs; skipping at the end of the contents keeps the SET's own.
	const bytes set_then_any = {ASN1_OP_MATCH, 0x31, ASN1_OP_MATCH_OR_SKIP, 0x02, ASN1_OP_END_SET,
				    ASN1_OP_MATCH_ANY, ASN1_OP_COMPLETE};
	EXPECT_EQ(-EBADMSG, run(set, {0x31, 0x03, 0x04, 0x01, 0x00}));
	EXPECT_EQ(0, run(set, {0x31, 0x00}));
	EXPECT_EQ(0, run(set_then_any, {0x31, 0x00, 0x04, 0x00}));
	EXPECT_EQ(0, run(set, {0x31, 0x03, 0x02, 0x01, 0x00}));
	// An optional element at the very end is skipped without reading.
	EXPECT_EQ(0, run({ASN1_OP_MATCH_OR_SKIP, 0x02, ASN1_OP_MATCH_ANY_OR_SKIP, ASN1_OP_COMPLETE}, {}));
	// A mismatching optional element leaves the data where it was.
	recorder r;
	ASSERT_EQ(0, run({ASN1_OP_MATCH_ACT_OR_SKIP, 0x04, 0, ASN1_OP_MATCH_ACT, 0x02, 1, ASN1_OP_COMPLETE},
			 {0x02, 0x01, 0x2a}, &r));
	EXPECT_EQ(r.calls, (std::vector<call>{{1, 2, 0x02, {0x2a}}}));
}

TEST(Asn1Decoder, NegativeActionResultIsReturned)
{
	recorder r;
	r.fail_action = 1;
	EXPECT_EQ(-ENOKEY, run(two_ints, {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07}, &r));
	EXPECT_EQ(r.calls.size(), 1u);
}

TEST(Asn1Decoder, StackDepthLimits)
{
	// n nested SEQUENCEs, the innermost empty.
	auto nested_cons = [](int n, bytes *machine, bytes *data) {
		machine->clear();
		data->clear();
		for (int i = 0; i < n; i++) {
			machine->insert(machine->end(), {ASN1_OP_MATCH, 0x30});
			data->insert(data->end(), {0x30, (uint8_t)(2 * (n - 1 - i))});
		}
		machine->insert(machine->end(), n, ASN1_OP_END_SEQ);
		machine->push_back(ASN1_OP_COMPLETE);
	};
	bytes m, d;
	nested_cons(10, &m, &d);
	EXPECT_EQ(0, run(m, d));
	nested_cons(11, &m, &d);
	EXPECT_EQ(-EBADMSG, run(m, d));

	// Primitive jumps do not push the constructed stack: n nested OCTET
	// STRINGs parsed by a recursive sub-grammar.
	const bytes jm = {ASN1_OP_MATCH_JUMP, 0x04, 4, ASN1_OP_COMPLETE,
			  ASN1_OP_MATCH_JUMP_OR_SKIP, 0x04, 4, ASN1_OP_RETURN};
	auto nested_prim = [](int n) {
		bytes data;
		for (int i = 0; i < n; i++)
			data.insert(data.end(), {0x04, (uint8_t)(2 * (n - 1 - i))});
		return data;
	};
	EXPECT_EQ(0, run(jm, nested_prim(10)));
	EXPECT_EQ(-EBADMSG, run(jm, nested_prim(11)));
}

// A certificate-like grammar over DER made by openssl:
//   Top ::= SEQUENCE {
//     version [0] EXPLICIT INTEGER OPTIONAL,      -- action 0
//     serial INTEGER,                             -- action 1
//     alg SEQUENCE { OBJECT IDENTIFIER, ANY OPTIONAL },  -- 2 (oid), 3 (whole)
//     name CHOICE { UTF8String, PrintableString }, -- action 4
//     flag BOOLEAN DEFAULT FALSE,                 -- action 5
//     items SET OF INTEGER }                      -- action 6 each, 7 the set
enum { A_VERSION, A_SERIAL, A_OID, A_ALG, A_NAME, A_FLAG, A_ITEM, A_ITEMS };
const bytes top_grammar = {
	/* 0 */ ASN1_OP_MATCH, 0x30,
	/* 2 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa0, 33,
	/* 5 */ ASN1_OP_MATCH_ACT, 0x02, A_SERIAL,
	/* 8 */ ASN1_OP_MATCH_JUMP, 0x30, 38,
	/* 11 */ ASN1_OP_MATCH_ACT_OR_SKIP, 0x0c, A_NAME,
	/* 14 */ ASN1_OP_COND_MATCH_ACT_OR_SKIP, 0x13, A_NAME,
	/* 17 */ ASN1_OP_COND_FAIL,
	/* 18 */ ASN1_OP_MATCH_ACT_OR_SKIP, 0x01, A_FLAG,
	/* 21 */ ASN1_OP_MATCH, 0x31,
	/* 23 */ ASN1_OP_MATCH_ACT, 0x02, A_ITEM,
	/* 26 */ ASN1_OP_END_SET_OF_ACT, 23, A_ITEMS,
	/* 29 */ ASN1_OP_END_SEQ,
	/* 30 */ ASN1_OP_COMPLETE,
	/* 31 */ ASN1_OP_COMPLETE, ASN1_OP_COMPLETE,
	/* 33: version */ ASN1_OP_MATCH_ACT, 0x02, A_VERSION,
	/* 36 */ ASN1_OP_END_SEQ,
	/* 37 */ ASN1_OP_RETURN,
	/* 38: alg */ ASN1_OP_MATCH_ACT, 0x06, A_OID,
	/* 41 */ ASN1_OP_MATCH_ANY_OR_SKIP,
	/* 42 */ ASN1_OP_END_SEQ_ACT, A_ALG,
	/* 44 */ ASN1_OP_RETURN,
};

std::string top_conf(bool version, const char *name, bool flag)
{
	std::string s = "asn1=SEQUENCE:top\n[top]\n";
	if (version)
		s += "version=EXPLICIT:0,INTEGER:2\n";
	s += "serial=INTEGER:0x01020304\nalg=SEQUENCE:alg\n";
	s += std::string("name=") + name + "\n";
	if (flag)
		s += "flag=BOOLEAN:TRUE\n";
	s += "items=SET:items\n[alg]\noid=OID:1.2.840.113549.1.1.11\nparams=NULL\n";
	s += "[items]\na=INTEGER:7\nb=INTEGER:300\nc=INTEGER:1\n";
	return s;
}

std::vector<int> action_ids(const recorder &r)
{
	std::vector<int> ids;
	for (const auto &c : r.calls)
		ids.push_back(c.action);
	return ids;
}

TEST(Asn1DecoderOpenssl, GrammarOverGeneratedDer)
{
	const bytes full = openssl::genconf_der(top_conf(true, "UTF8String:hello", true));
	recorder r;
	ASSERT_EQ(0, run(top_grammar, full, &r));
	EXPECT_EQ(action_ids(r), (std::vector<int>{A_VERSION, A_SERIAL, A_OID, A_ALG, A_NAME, A_FLAG,
						   A_ITEM, A_ITEM, A_ITEM, A_ITEMS}));
	EXPECT_EQ(r.calls[0].value, bytes{0x02});
	EXPECT_EQ(r.calls[1].value, (bytes{0x01, 0x02, 0x03, 0x04}));
	EXPECT_EQ(r.calls[2].value, (bytes{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b}));
	EXPECT_EQ(r.calls[3].value.size(), 13u); // OID element and NULL
	EXPECT_EQ(r.calls[4].tag, 0x0c);
	EXPECT_EQ(r.calls[4].value, (bytes{'h', 'e', 'l', 'l', 'o'}));
	EXPECT_EQ(r.calls[5].value, bytes{0xff});
	// DER sorts a SET OF by encoding.
	EXPECT_EQ(r.calls[6].value, bytes{0x01});
	EXPECT_EQ(r.calls[8].value, (bytes{0x01, 0x2c}));
	EXPECT_EQ(r.calls[9].value.size(), 10u);

	// Optional and defaulted fields absent, the other CHOICE alternative.
	r.calls.clear();
	ASSERT_EQ(0, run(top_grammar, openssl::genconf_der(top_conf(false, "PRINTABLESTRING:abc", false)), &r));
	EXPECT_EQ(action_ids(r), (std::vector<int>{A_SERIAL, A_OID, A_ALG, A_NAME, A_ITEM, A_ITEM,
						   A_ITEM, A_ITEMS}));
	EXPECT_EQ(r.calls[3].tag, 0x13);

	// No CHOICE alternative matches.
	EXPECT_EQ(-EBADMSG, run(top_grammar, openssl::genconf_der(top_conf(true, "IA5STRING:x", true))));

	// The same message with the outer SEQUENCE in indefinite form.
	ASSERT_EQ(full[0], 0x30);
	const size_t hdr = full[1] < 0x80 ? 2 : 2 + (full[1] & 0x7f);
	bytes ber = {0x30, 0x80};
	ber.insert(ber.end(), full.begin() + hdr, full.end());
	ber.insert(ber.end(), {0x00, 0x00});
	recorder rb;
	ASSERT_EQ(0, run(top_grammar, ber, &rb));
	r.calls.clear();
	ASSERT_EQ(0, run(top_grammar, full, &r));
	EXPECT_EQ(rb.calls, r.calls);
}

TEST(Asn1DecoderOpenssl, TruncatedAndCorruptedCopies)
{
	const bytes full = openssl::genconf_der(top_conf(true, "UTF8String:hello", true));
	ASSERT_GT(full.size(), 40u);
	for (size_t n = 0; n < full.size(); n++)
		EXPECT_EQ(-EBADMSG, run(top_grammar, bytes(full.begin(), full.begin() + n))) << n;

	// Every byte replaced by a set of values: the result is only ever
	// success or -EBADMSG, and every action value lies inside the data
	// (checked by the copy into the recorder under ASan).
	int ok = 0, bad = 0;
	for (size_t i = 0; i < full.size(); i++) {
		for (uint8_t v : {0x00, 0x01, 0x1f, 0x30, 0x7f, 0x80, 0x81, 0x82, 0x83, 0xa0, 0xff}) {
			bytes d(full);
			d[i] = v;
			recorder r;
			int ret = run(top_grammar, d, &r);
			EXPECT_TRUE(ret == 0 || ret == -EBADMSG) << i << " " << int(v);
			ret == 0 ? ok++ : bad++;
		}
	}
	EXPECT_GT(ok, 0);
	EXPECT_GT(bad, 0);
}

} // namespace
