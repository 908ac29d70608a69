// Builders: tail-room checks, header and padding bytes, and a round trip
// through the parser.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/netlink.h>
#include <orvek/skbuff.h>
#include <orvek/string.h>

namespace {

struct Skb {
	std::vector<unsigned char> mem;
	sk_buff skb{};
	explicit Skb(unsigned room, unsigned char fill = 0xaa) : mem(room + 8, fill)
	{
		skb.head = skb.data = mem.data();
		skb.end = room;
	}
	unsigned used() const { return skb.tail; }
};

uint16_t u16_at(const Skb &b, unsigned off)
{
	uint16_t v;
	memcpy(&v, &b.mem[off], 2);
	return v;
}

TEST(NlattrBuild, PutWritesHeaderPayloadAndZeroPadding)
{
	Skb b(64);
	ASSERT_EQ(nla_put(&b.skb, 7, 5, "hello"), 0);
	EXPECT_EQ(b.used(), 12u);
	EXPECT_EQ(b.skb.len, 12u);
	EXPECT_EQ(u16_at(b, 0), 9);
	EXPECT_EQ(u16_at(b, 2), 7);
	EXPECT_EQ(memcmp(&b.mem[4], "hello\0\0\0", 8), 0);
	EXPECT_EQ(b.mem[12], 0xaa);

	// Reserve leaves the payload alone and zeroes only the padding.
	nlattr *a = nla_reserve(&b.skb, 3, 2);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ((unsigned char *)a, &b.mem[12]);
	EXPECT_EQ(a->nla_len, 6);
	EXPECT_EQ(b.mem[16], 0xaa);
	EXPECT_EQ(b.mem[17], 0xaa);
	EXPECT_EQ(b.mem[18], 0);
	EXPECT_EQ(b.mem[19], 0);

	void *p = nla_reserve_nohdr(&b.skb, 3);
	ASSERT_EQ(p, &b.mem[20]);
	EXPECT_EQ(memcmp(p, "\0\0\0\0", 4), 0);
	EXPECT_EQ(nla_put_nohdr(&b.skb, 2, "xy"), 0);
	EXPECT_EQ(memcmp(&b.mem[24], "xy\0\0", 4), 0);
	EXPECT_EQ(nla_append(&b.skb, 3, "abc"), 0);
	EXPECT_EQ(b.used(), 31u);
	EXPECT_EQ(memcmp(&b.mem[28], "abc", 3), 0);
	EXPECT_EQ(b.mem[31], 0xaa);
}

TEST(NlattrBuild, TailRoomIsCheckedExactly)
{
	struct Row {
		unsigned room;
		int rc;
	} rows[] = {{12, 0}, {11, -EMSGSIZE}, {0, -EMSGSIZE}};
	for (const Row &r : rows) {
		Skb b(r.room);
		EXPECT_EQ(nla_put(&b.skb, 1, 5, "abcde"), r.rc) << r.room;
		if (r.rc) {
			EXPECT_EQ(b.used(), 0u);
			EXPECT_EQ(b.skb.len, 0u);
			EXPECT_EQ(b.mem[0], 0xaa);
		}
		Skb c(r.room);
		EXPECT_EQ(nla_reserve_64bit(&c.skb, 1, 5, 0) != nullptr, r.rc == 0);
		Skb d(r.room);
		EXPECT_EQ(nla_put_64bit(&d.skb, 1, 5, "abcde", 0), r.rc);
	}

	Skb b(8);
	EXPECT_EQ(nla_put_nohdr(&b.skb, 9, "123456789"), -EMSGSIZE);
	EXPECT_EQ(nla_append(&b.skb, 9, "123456789"), -EMSGSIZE);
	EXPECT_EQ(nla_reserve_nohdr(&b.skb, 9), nullptr);
	EXPECT_EQ(nla_reserve(&b.skb, 1, 5), nullptr);
	EXPECT_EQ(nla_put(&b.skb, 1, -4, "x"), -EMSGSIZE);
	EXPECT_EQ(nla_reserve(&b.skb, 1, -4), nullptr);
	EXPECT_EQ(nla_append(&b.skb, 7, "1234567"), 0);
	EXPECT_EQ(b.used(), 7u);

	// Paged data leaves no tail room.
	Skb paged(64);
	paged.skb.data_len = 100;
	EXPECT_EQ(skb_tailroom(&paged.skb), 0);
	EXPECT_EQ(nla_put(&paged.skb, 1, 0, ""), -EMSGSIZE);
}

TEST(NlattrBuild, RoundTripThroughParser)
{
	Skb b(256);
	uint32_t v32 = 0xdeadbeef;
	uint64_t v64 = 42;
	ASSERT_EQ(nla_put(&b.skb, 1, 4, &v32), 0);
	ASSERT_EQ(nla_put_64bit(&b.skb, 2, 8, &v64, 0), 0);
	ASSERT_EQ(nla_put(&b.skb, 3, 6, "name\0"), 0);
	nlattr *nest = nla_reserve(&b.skb, 4 | NLA_F_NESTED, 0);
	ASSERT_NE(nest, nullptr);
	ASSERT_EQ(nla_put(&b.skb, 1, 4, &v32), 0);
	nest->nla_len = (u16)(skb_tail_pointer(&b.skb) - (unsigned char *)nest);
	ASSERT_EQ(nla_put(&b.skb, 5, 0, ""), 0);

	nla_policy inner[2] = {};
	inner[1].type = NLA_U32;
	nla_policy pol[6] = {};
	pol[1].type = NLA_U32;
	pol[2].type = NLA_U64;
	pol[3].type = NLA_NUL_STRING;
	pol[3].len = 15;
	pol[4].type = NLA_NESTED;
	pol[4].len = 1;
	pol[4].nested_policy = inner;
	pol[5].type = NLA_FLAG;

	nlattr *tb[6];
	netlink_ext_ack ext{};
	ASSERT_EQ(nla_parse(tb, 5, (nlattr *)b.mem.data(), (int)b.used(), pol, &ext), 0) << ext._msg;
	for (int t = 1; t <= 5; t++)
		ASSERT_NE(tb[t], nullptr) << t;
	uint64_t got;
	EXPECT_EQ(nla_memcpy(&got, tb[2], 8), 8);
	EXPECT_EQ(got, 42u);
	EXPECT_EQ(nla_strcmp(tb[3], "name"), 0);
	nlattr *in[2];
	ASSERT_EQ(nla_parse(in, 1, (nlattr *)nla_data(tb[4]), nla_len(tb[4]), inner, &ext), 0);
	EXPECT_EQ(nla_memcmp(in[1], &v32, 4), 0);
}

} // namespace
