#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "random_double.h"

#include "kernel_names.h"

#include <orvek/base64.h>
#include <orvek/bcd.h>
#include <orvek/errno.h>
#include <orvek/percpu.h>
#include <orvek/prandom.h>
#include <orvek/smp.h>
#include <orvek/uuid.h>

namespace {

u32 taus(u32 s, int a, int b, u32 c, int d)
{
	return ((s & c) << d) ^ (((s << a) ^ s) >> b);
}

TEST(Prandom, StepMatchesTheComponentRecurrences)
{
	rnd_state st = {0x12345678, 0x9abcdef0, 0x0fedcba9, 0x87654321};
	rnd_state ref = st;
	for (int i = 0; i < 1000; i++) {
		ref.s1 = taus(ref.s1, 6, 13, 0xfffffffe, 18);
		ref.s2 = taus(ref.s2, 2, 27, 0xfffffff8, 2);
		ref.s3 = taus(ref.s3, 13, 21, 0xfffffff0, 7);
		ref.s4 = taus(ref.s4, 3, 12, 0xffffff80, 13);
		ASSERT_EQ(prandom_u32_state(&st), ref.s1 ^ ref.s2 ^ ref.s3 ^ ref.s4);
	}
}

TEST(Prandom, BytesAreOutputsLittleEndian)
{
	for (size_t n : {0, 1, 3, 4, 5, 8, 11}) {
		rnd_state a = {11, 22, 33, 444}, b = a;
		std::vector<u8> buf(n + 2, 0xee);
		prandom_bytes_state(&a, buf.data() + 1, n);
		std::vector<u8> expect;
		while (expect.size() < n) {
			u32 v = prandom_u32_state(&b);
			for (int k = 0; k < 4 && expect.size() < n; k++)
				expect.push_back(v >> (8 * k));
		}
		EXPECT_EQ(std::vector<u8>(buf.begin() + 1, buf.end() - 1), expect) << n;
		EXPECT_EQ(buf.front(), 0xee);
		EXPECT_EQ(buf.back(), 0xee);
		EXPECT_EQ(a.s1, b.s1);
	}
}

TEST(Prandom, SeedingRaisesSmallSeedsAndWarmsUp)
{
	auto *states = static_cast<rnd_state *>(__alloc_percpu(sizeof(rnd_state), alignof(rnd_state)));
	ASSERT_NE(states, nullptr);
	// CPU 0 gets the seeds 0, 5, 1, 0; the others random ones.
	host::random_script({0, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
	prandom_seed_full_state(states);

	rnd_state expect = {2, 13, 17, 128};
	for (int i = 0; i < 10; i++)
		prandom_u32_state(&expect);
	rnd_state *s0 = per_cpu_ptr(states, 0);
	EXPECT_EQ(s0->s1, expect.s1);
	EXPECT_EQ(s0->s2, expect.s2);
	EXPECT_EQ(s0->s3, expect.s3);
	EXPECT_EQ(s0->s4, expect.s4);
	for (unsigned cpu = 1; cpu < nr_cpu_ids; cpu++) {
		rnd_state *s = per_cpu_ptr(states, cpu);
		EXPECT_FALSE(s->s1 == s0->s1 && s->s2 == s0->s2) << cpu;
	}
	free_percpu(states);
}

// The text form of 16 bytes taken in the given order.
std::string to_text(const u8 *b, const u8 *order = uuid_index)
{
	static const char hex[] = "0123456789abcdef";
	std::string s;
	for (int i = 0; i < 16; i++) {
		if (i == 4 || i == 6 || i == 8 || i == 10)
			s += '-';
		s += hex[b[order[i]] >> 4];
		s += hex[b[order[i]] & 15];
	}
	return s;
}

TEST(Uuid, ParseBothLayouts)
{
	const char *text = "c8b8e8a2-3b0c-4e0a-9a8e-0123456789ab";
	uuid_t u;
	guid_t g;
	ASSERT_EQ(uuid_parse(text, &u), 0);
	EXPECT_EQ(std::vector<u8>(u.b, u.b + 16), (std::vector<u8>{0xc8, 0xb8, 0xe8, 0xa2, 0x3b, 0x0c, 0x4e, 0x0a, 0x9a,
								    0x8e, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab}));
	ASSERT_EQ(guid_parse("C8B8E8A2-3B0C-4E0A-9A8E-0123456789AB", &g), 0);
	EXPECT_EQ(std::vector<u8>(g.b, g.b + 16), (std::vector<u8>{0xa2, 0xe8, 0xb8, 0xc8, 0x0c, 0x3b, 0x0a, 0x4e, 0x9a,
								    0x8e, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab}));

	struct {
		const char *text;
		bool valid;
	} cases[] = {
		{"c8b8e8a2-3b0c-4e0a-9a8e-0123456789ab", true},
		{"c8b8e8a2-3b0c-4e0a-9a8e-0123456789ab and more", true},
		{"c8b8e8a2a3b0c-4e0a-9a8e-0123456789ab", false},
		{"c8b8e8a2-3b0c-4e0a-9a8e-0123456789ag", false},
		{"g8b8e8a2-3b0c-4e0a-9a8e-0123456789ab", false},
		{"c8b8e8a2-3b0c-4e0a-9a8e-0123456789a", false},
		{"", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(uuid_is_valid(c.text), c.valid) << c.text;
		EXPECT_EQ(uuid_parse(c.text, &u), c.valid ? 0 : -EINVAL) << c.text;
		EXPECT_EQ(guid_parse(c.text, &g), c.valid ? 0 : -EINVAL) << c.text;
	}
	EXPECT_EQ(std::vector<u8>(uuid_null.b, uuid_null.b + 16), std::vector<u8>(16, 0));
	EXPECT_EQ(std::vector<u8>(guid_null.b, guid_null.b + 16), std::vector<u8>(16, 0));
}

TEST(Uuid, GeneratedVersionAndVariantRoundTrip)
{
	std::set<std::string> seen;
	for (int i = 0; i < 200; i++) {
		uuid_t u;
		uuid_gen(&u);
		std::string t = to_text(u.b);
		EXPECT_EQ(t[14], '4') << t;
		EXPECT_NE(std::string("89ab").find(t[19]), std::string::npos) << t;
		uuid_t back;
		ASSERT_EQ(uuid_parse(t.c_str(), &back), 0);
		EXPECT_EQ(std::vector<u8>(back.b, back.b + 16), std::vector<u8>(u.b, u.b + 16));
		seen.insert(t);

		// A GUID keeps the version in byte 7: its text form, read
		// with the GUID layout, shows it in the same place.
		guid_t g;
		guid_gen(&g);
		EXPECT_EQ(g.b[7] >> 4, 4);
		EXPECT_EQ(g.b[8] >> 6, 2);
		std::string gt = to_text(g.b, guid_index);
		EXPECT_EQ(gt[14], '4');
		guid_t gback;
		ASSERT_EQ(guid_parse(gt.c_str(), &gback), 0);
		EXPECT_EQ(std::vector<u8>(gback.b, gback.b + 16), std::vector<u8>(g.b, g.b + 16));
	}
	EXPECT_EQ(seen.size(), 200u);
}

std::string encode(const std::string &in)
{
	std::string out(4 * ((in.size() + 2) / 3) + 4, '?');
	int n = base64_encode(reinterpret_cast<const u8 *>(in.data()), in.size(), out.data());
	EXPECT_EQ(out[n], '?');
	return out.substr(0, n);
}

int decode(const std::string &in, std::string *out)
{
	std::vector<u8> buf(in.size() + 1, 0xee);
	int n = base64_decode(in.data(), in.size(), buf.data());
	if (n >= 0) {
		out->assign(buf.begin(), buf.begin() + n);
		EXPECT_EQ(buf[n], 0xee);
	}
	return n;
}

TEST(Base64, Rfc4648Vectors)
{
	const std::pair<const char *, const char *> vectors[] = {
		{"", ""},	  {"f", "Zg=="},	{"fo", "Zm8="},	      {"foo", "Zm9v"},
		{"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
	};
	for (const auto &[plain, coded] : vectors) {
		EXPECT_EQ(encode(plain), coded);
		std::string back;
		EXPECT_EQ(decode(coded, &back), (int)std::char_traits<char>::length(plain));
		EXPECT_EQ(back, plain);
		// Without its padding the text decodes the same.
		std::string bare = coded;
		bare.erase(bare.find_last_not_of('=') + 1);
		EXPECT_EQ(decode(bare, &back), (int)std::char_traits<char>::length(plain)) << bare;
		EXPECT_EQ(back, plain);
	}
	EXPECT_EQ(base64_encode(reinterpret_cast<const u8 *>("x"), -1, nullptr), 0);
}

TEST(Base64, InvalidTextAndBinaryRoundTrips)
{
	std::string out;
	EXPECT_EQ(decode("Zh", &out), -1); // "Zg" ("f") with its low bits changed
	EXPECT_EQ(decode("Zm9v Yg==", &out), -1);
	EXPECT_EQ(decode(std::string("Zm\0v", 4), &out), -1);
	EXPECT_EQ(decode("Zm9-", &out), -1);

	std::string bin;
	for (int i = 0; i < 256; i++)
		bin.push_back((char)i);
	for (size_t len = 0; len <= bin.size(); len += 37) {
		std::string part = bin.substr(0, len);
		std::string coded = encode(part);
		EXPECT_EQ(coded.size(), 4 * ((len + 2) / 3));
		ASSERT_EQ(decode(coded, &out), (int)len);
		EXPECT_EQ(out, part);
	}
}

TEST(Bcd, Conversions)
{
	EXPECT_EQ(_bcd2bin(0x59), 59u);
	EXPECT_EQ(_bin2bcd(59), 0x59);
	for (unsigned v = 0; v < 100; v++)
		EXPECT_EQ(_bcd2bin(_bin2bcd(v)), v);
	EXPECT_EQ(_bcd2bin(0x00), 0u);
	EXPECT_EQ(_bin2bcd(99), 0x99);
}

} // namespace
