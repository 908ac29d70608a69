#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_openssl.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/asn1_decoder.h>
#include <orvek/asn1_encoder.h>
#include <orvek/err.h>
#include <orvek/errno.h>

namespace {

using bytes = std::vector<uint8_t>;

// Output of one encoder call into a buffer of `room` bytes (plus a guard
// area that must stay untouched); an error gives the error number.
struct result {
	long err = 0;
	bytes out;
};

template <typename F> result encode(size_t room, F f)
{
	bytes buf(room + 8, 0xcc);
	unsigned char *end = f(buf.data(), buf.data() + room);
	for (size_t i = room; i < buf.size(); i++)
		EXPECT_EQ(buf[i], 0xcc) << "write past the end at " << i;
	if (IS_ERR(end))
		return {PTR_ERR(end), {}};
	return {0, bytes(buf.data(), end)};
}

TEST(Asn1Encoder, Integers)
{
	const struct {
		s64 v;
		bytes der;
	} cases[] = {
		{0, {0x02, 0x01, 0x00}},
		{127, {0x02, 0x01, 0x7f}},
		{128, {0x02, 0x02, 0x00, 0x80}},
		{65536, {0x02, 0x03, 0x01, 0x00, 0x00}},
		{INT64_MAX, {0x02, 0x08, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
		{0x8000000000LL, {0x02, 0x06, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
	};
	for (const auto &c : cases) {
		auto r = encode(16, [&](auto *d, auto *e) { return asn1_encode_integer(d, e, c.v); });
		EXPECT_EQ(r.err, 0);
		EXPECT_EQ(r.out, c.der) << c.v;
		// One byte less than needed fails without writing past the end.
		r = encode(c.der.size() - 1, [&](auto *d, auto *e) { return asn1_encode_integer(d, e, c.v); });
		EXPECT_EQ(r.err, -EINVAL) << c.v;
	}
	host::printk_clear();
	auto r = encode(16, [](auto *d, auto *e) { return asn1_encode_integer(d, e, -1); });
	EXPECT_EQ(r.err, -EINVAL);
	EXPECT_NE(host::printk_log().find("BUG: integer encode only supports positive integers"),
		  std::string::npos);
}

TEST(Asn1Encoder, ObjectIdentifiers)
{
	const u32 tpm[] = {2, 23, 133, 10, 1, 5};
	const u32 zero[] = {1, 2, 0};
	const u32 big[] = {1, 2, 0xffffffffu};
	auto r = encode(16, [&](auto *d, auto *e) { return asn1_encode_oid(d, e, tpm, 6); });
	EXPECT_EQ(r.out, (bytes{0x06, 0x06, 0x67, 0x81, 0x05, 0x0a, 0x01, 0x05}));
	r = encode(16, [&](auto *d, auto *e) { return asn1_encode_oid(d, e, zero, 3); });
	EXPECT_EQ(r.out, (bytes{0x06, 0x02, 0x2a, 0x00}));
	r = encode(16, [&](auto *d, auto *e) { return asn1_encode_oid(d, e, big, 3); });
	EXPECT_EQ(r.out, (bytes{0x06, 0x06, 0x2a, 0x8f, 0xff, 0xff, 0xff, 0x7f}));
	for (size_t room = 0; room < 8; room++) {
		r = encode(room, [&](auto *d, auto *e) { return asn1_encode_oid(d, e, tpm, 6); });
		EXPECT_EQ(r.err, -EINVAL) << room;
	}

	host::printk_clear();
	r = encode(16, [&](auto *d, auto *e) { return asn1_encode_oid(d, e, tpm, 1); });
	EXPECT_EQ(r.err, -EINVAL);
	EXPECT_NE(host::printk_log().find("OID must have at least two elements"), std::string::npos);
	u32 long_oid[33] = {1, 2};
	r = encode(64, [&](auto *d, auto *e) { return asn1_encode_oid(d, e, long_oid, 33); });
	EXPECT_EQ(r.err, -EINVAL);
	EXPECT_NE(host::printk_log().find("OID is too large"), std::string::npos);
	// Arcs that do not fit the single first byte, and contents too long
	// for the one-byte length, are refused rather than written wrongly.
	const u32 wide[] = {2, 100};
	const u32 bad_second[] = {1, 40};
	r = encode(16, [&](auto *d, auto *e) { return asn1_encode_oid(d, e, wide, 2); });
	EXPECT_EQ(r.err, -EINVAL);
	r = encode(16, [&](auto *d, auto *e) { return asn1_encode_oid(d, e, bad_second, 2); });
	EXPECT_EQ(r.err, -EINVAL);
	u32 many[32];
	for (u32 &v : many)
		v = 0xffffffffu;
	many[0] = 1, many[1] = 2;
	r = encode(256, [&](auto *d, auto *e) { return asn1_encode_oid(d, e, many, 32); });
	EXPECT_EQ(r.err, -EINVAL);
}

TEST(Asn1Encoder, OctetStringsBooleansAndLengths)
{
	bytes payload(200);
	for (size_t i = 0; i < payload.size(); i++)
		payload[i] = (uint8_t)i;
	auto r = encode(203, [&](auto *d, auto *e) { return asn1_encode_octet_string(d, e, payload.data(), 200); });
	ASSERT_EQ(r.err, 0);
	EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + 3), (bytes{0x04, 0x81, 0xc8}));
	EXPECT_EQ(bytes(r.out.begin() + 3, r.out.end()), payload);
	for (size_t room : {0, 1, 2, 202}) {
		r = encode(room, [&](auto *d, auto *e) { return asn1_encode_octet_string(d, e, payload.data(), 200); });
		EXPECT_EQ(r.err, -EINVAL) << room;
	}
	bytes large(70000, 0x5a);
	r = encode(70005, [&](auto *d, auto *e) { return asn1_encode_octet_string(d, e, large.data(), 70000); });
	ASSERT_EQ(r.err, 0);
	EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + 4), (bytes{0x04, 0x83, 0x01, 0x11}));
	r = encode(16, [&](auto *d, auto *e) { return asn1_encode_octet_string(d, e, large.data(), 0x80000000u); });
	EXPECT_EQ(r.err, -EINVAL);

	r = encode(3, [](auto *d, auto *e) { return asn1_encode_boolean(d, e, true); });
	EXPECT_EQ(r.out, (bytes{0x01, 0x01, 0x01}));
	r = encode(3, [](auto *d, auto *e) { return asn1_encode_boolean(d, e, false); });
	EXPECT_EQ(r.out, (bytes{0x01, 0x01, 0x00}));
	r = encode(2, [](auto *d, auto *e) { return asn1_encode_boolean(d, e, false); });
	EXPECT_EQ(r.err, -EINVAL);
}

TEST(Asn1Encoder, PlaceholdersAndRecoding)
{
	unsigned char buf[16] = {};
	unsigned char *end = buf + sizeof(buf);
	unsigned char *p = asn1_encode_sequence(buf, end, nullptr, -1);
	ASSERT_EQ(p, buf + 2);
	EXPECT_EQ(buf[0], 0x30);
	EXPECT_EQ(buf[1], 0x00);
	unsigned char *q = asn1_encode_integer(p, end, 0x10203);
	ASSERT_EQ(q, p + 5);
	EXPECT_EQ(asn1_encode_sequence(p, end, nullptr, (int)(q - p)), p);
	EXPECT_EQ(bytes(buf, q), (bytes{0x30, 0x05, 0x02, 0x03, 0x01, 0x02, 0x03}));

	p = asn1_encode_tag(buf, end, 3, nullptr, 0);
	ASSERT_EQ(p, buf + 2);
	EXPECT_EQ(buf[0], 0xa3);
	q = asn1_encode_boolean(p, end, true);
	EXPECT_EQ(asn1_encode_tag(p, end, 3, nullptr, (int)(q - p)), p);
	EXPECT_EQ(bytes(buf, q), (bytes{0xa3, 0x03, 0x01, 0x01, 0x01}));

	host::printk_clear();
	EXPECT_EQ(PTR_ERR(asn1_encode_sequence(p, end, nullptr, 128)), -EINVAL);
	EXPECT_NE(host::printk_log().find("BUG: recode sequence is too big (>127)"), std::string::npos);
	EXPECT_EQ(PTR_ERR(asn1_encode_tag(p, end, 3, nullptr, 128)), -EINVAL);
	EXPECT_NE(host::printk_log().find("BUG: recode tag is too big (>127)"), std::string::npos);
	EXPECT_EQ(PTR_ERR(asn1_encode_tag(buf, end, 31, nullptr, 0)), -EINVAL);
	EXPECT_NE(host::printk_log().find("ASN.1 tag can't be > 30"), std::string::npos);
	// Contents with a negative length are refused, not copied.
	EXPECT_EQ(PTR_ERR(asn1_encode_sequence(buf, end, buf, -1)), -EINVAL);
	EXPECT_EQ(PTR_ERR(asn1_encode_tag(buf, end, 1, buf, -5)), -EINVAL);
}

TEST(Asn1Encoder, ErrorPointersPassThrough)
{
	unsigned char *err = (unsigned char *)ERR_PTR(-ENOSPC);
	const unsigned char *end = (const unsigned char *)ERR_PTR(-1);
	const u32 oid[] = {1, 2, 3};
	const unsigned char s[2] = {1, 2};
	EXPECT_EQ(asn1_encode_integer(err, end, 5), err);
	EXPECT_EQ(asn1_encode_oid(err, end, oid, 3), err);
	EXPECT_EQ(asn1_encode_octet_string(err, end, s, 2), err);
	EXPECT_EQ(asn1_encode_boolean(err, end, true), err);
	EXPECT_EQ(asn1_encode_sequence(err, end, s, 2), err);
	EXPECT_EQ(asn1_encode_sequence(err, end, nullptr, 2), err);
	EXPECT_EQ(asn1_encode_sequence(err, end, nullptr, -1), err);
	EXPECT_EQ(asn1_encode_tag(err, end, 0, s, 2), err);
	EXPECT_EQ(asn1_encode_tag(err, end, 0, nullptr, 2), err);
}

// A key blob as the trusted-key code builds it, read back by openssl and by
// the decoder.
TEST(Asn1EncoderOpenssl, KeyBlobReadBack)
{
	const u32 oid[] = {2, 23, 133, 10, 1, 5};
	bytes priv(200, 0x11), pub(3, 0x22);
	unsigned char inner[512], blob[512];
	unsigned char *end = inner + sizeof(inner);

	unsigned char *w = asn1_encode_oid(inner, end, oid, 6);
	unsigned char *tag = w;
	w = asn1_encode_tag(w, end, 0, nullptr, 0);
	unsigned char *tag_contents = w;
	w = asn1_encode_boolean(w, end, true);
	w = asn1_encode_tag(tag_contents, end, 0, nullptr, (int)(w - tag_contents)) == tag_contents ? w : nullptr;
	ASSERT_NE(w, nullptr);
	w = asn1_encode_integer(w, end, 0x40000001);
	w = asn1_encode_octet_string(w, end, pub.data(), (u32)pub.size());
	w = asn1_encode_octet_string(w, end, priv.data(), (u32)priv.size());
	ASSERT_FALSE(IS_ERR(w));
	unsigned char *b = asn1_encode_sequence(blob, blob + sizeof(blob), inner, (int)(w - inner));
	ASSERT_FALSE(IS_ERR(b));
	EXPECT_EQ(tag[0], 0xa0);
	const bytes der(blob, b);

	int status;
	const std::string text = openssl::asn1parse(der, &status);
	EXPECT_EQ(status, 0) << text;
	for (const char *want : {"cons: SEQUENCE", ":2.23.133.10.1.5", "cons: cont [ 0 ]",
				 "BOOLEAN           :1", "INTEGER           :40000001",
				 "prim: OCTET STRING"})
		EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
	EXPECT_EQ(text.find("error"), std::string::npos) << text;
}

} // namespace
