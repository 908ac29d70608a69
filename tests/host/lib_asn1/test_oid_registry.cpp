#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_openssl.h"
#include "kernel_names.h"

#include <orvek/asn1_encoder.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/oid_registry.h>
#include <orvek/string.h>

namespace {

using bytes = std::vector<uint8_t>;

TEST(OidRegistry, LookUp)
{
	const struct {
		bytes enc;
		enum OID oid;
	} cases[] = {
		{{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}, OID_rsaEncryption},
		{{0x55, 0x04, 0x03}, OID_commonName},
		{{0x67, 0x81, 0x05, 0x0a, 0x01, 0x05}, OID_TPMSealedData},
		{{}, OID__NR},
		{{0x2a, 0x03}, OID__NR},
		// A registered identifier with one byte more or less.
		{{0x55, 0x04}, OID__NR},
		{{0x55, 0x04, 0x03, 0x00}, OID__NR},
	};
	for (const auto &c : cases)
		EXPECT_EQ(look_up_OID(c.enc.data(), c.enc.size()), c.oid);
	EXPECT_EQ(OID__NR, 98);
}

TEST(OidRegistry, ParseElement)
{
	enum OID oid = OID_sha1;
	const unsigned char good[] = {0x06, 0x03, 0x55, 0x04, 0x03};
	ASSERT_EQ(parse_OID(good, sizeof(good), &oid), 0);
	EXPECT_EQ(oid, OID_commonName);
	const unsigned char unknown[] = {0x06, 0x01, 0x2b};
	ASSERT_EQ(parse_OID(unknown, sizeof(unknown), &oid), 0);
	EXPECT_EQ(oid, OID__NR);

	oid = OID_sha1;
	const bytes bad[] = {{0x06, 0x04, 0x55, 0x04, 0x03}, {0x04, 0x03, 0x55, 0x04, 0x03},
			     {0x06, 0x00}, {0x06, 0x81, 0x01, 0x2a}};
	for (const auto &b : bad)
		EXPECT_EQ(parse_OID(b.data(), b.size(), &oid), -EBADMSG);
	EXPECT_EQ(oid, OID_sha1);
}

TEST(OidRegistry, Print)
{
	const unsigned char sha256rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
	char buf[64];
	EXPECT_EQ(sprint_oid(sha256rsa, sizeof(sha256rsa), buf, sizeof(buf)), 21);
	EXPECT_STREQ(buf, "1.2.840.113549.1.1.11");
	// Every size smaller than the text plus its terminator is too small.
	for (size_t n = 0; n <= 21; n++) {
		memset(buf, 'x', sizeof(buf));
		EXPECT_EQ(sprint_oid(sha256rsa, sizeof(sha256rsa), buf, n), -ENOBUFS) << n;
		EXPECT_EQ(buf[n], 'x') << n;
	}
	const unsigned char cut[] = {0x2a, 0x86};
	EXPECT_EQ(sprint_oid(cut, sizeof(cut), buf, sizeof(buf)), -EBADMSG);
	EXPECT_STREQ(buf, "1.2(bad)");
	EXPECT_EQ(sprint_oid(cut, 0, buf, sizeof(buf)), -EBADMSG);
	EXPECT_STREQ(buf, "(bad)");
	const unsigned char joint[] = {0x88, 0x37, 0x03};
	EXPECT_EQ(sprint_oid(joint + 1, 2, buf, sizeof(buf)), 6);
	EXPECT_STREQ(buf, "1.15.3");
}

std::vector<u32> parse_dotted(const std::string &s)
{
	std::vector<u32> arcs;
	size_t pos = 0;
	while (pos <= s.size()) {
		size_t dot = s.find('.', pos);
		arcs.push_back((u32)std::stoul(s.substr(pos, dot - pos)));
		if (dot == std::string::npos)
			break;
		pos = dot + 1;
	}
	return arcs;
}

// Every registry entry printed, parsed back, encoded and looked up again
// gives itself; openssl agrees with the printed form.
TEST(OidRegistryOpenssl, RoundTripEveryEntry)
{
	std::string conf = "asn1=SEQUENCE:oids\n[oids]\n";
	std::vector<std::string> texts;
	for (int i = 0; i < OID__NR; i++) {
		char text[64];
		int n = sprint_OID((enum OID)i, text, sizeof(text));
		ASSERT_GT(n, 0) << i;
		ASSERT_EQ((size_t)n, strlen(text));
		texts.push_back(text);
		conf += "o" + std::to_string(i) + "=OID:" + text + "\n";

		std::vector<u32> arcs = parse_dotted(text);
		unsigned char der[64];
		unsigned char *end = asn1_encode_oid(der, der + sizeof(der), arcs.data(), (int)arcs.size());
		ASSERT_FALSE(IS_ERR(end)) << text;
		enum OID back = OID__NR;
		ASSERT_EQ(parse_OID(der, end - der, &back), 0);
		EXPECT_EQ(back, i) << text;
	}
	EXPECT_EQ(texts[OID_id_dsa_with_sha1], "1.2.840.10030.4.3");
	EXPECT_EQ(texts[OID_sm3WithRSAEncryption], "1.2.156.10197.1.504");

	// openssl's encoding of the same dotted forms is what the registry
	// looks up.
	const bytes der = openssl::genconf_der(conf);
	size_t pos = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7f);
	for (int i = 0; i < OID__NR; i++) {
		ASSERT_LT(pos + 2, der.size());
		ASSERT_EQ(der[pos], 0x06);
		const size_t len = der[pos + 1];
		EXPECT_EQ(look_up_OID(&der[pos + 2], len), i) << texts[i];
		pos += 2 + len;
	}
	EXPECT_EQ(pos, der.size());
}

} // namespace
