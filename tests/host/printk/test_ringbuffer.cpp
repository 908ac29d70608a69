// The log ring: against a model with random sizes and wraps, the
// edge cases of data-less, wrapped and lost records, reopening, and
// concurrent writers and readers whose records check themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "printk_test.h"

using printk_test::read_record;
using printk_test::TestRing;
using printk_test::write_record;

namespace {

std::string make_text(std::mt19937 &rng, size_t len, u64 tag)
{
	std::string s(len, 'a');
	for (size_t i = 0; i < len; i++)
		s[i] = (char)('a' + (rng() + tag) % 26);
	return s;
}

// Everything a reader sees is a contiguous run of the newest records,
// each with the text it was written with.
void check_against_model(struct printk_ringbuffer *rb, const std::map<u64, std::string> &model, u64 written,
			 unsigned data_size, unsigned desc_count)
{
	ASSERT_EQ(prb_next_seq(rb), written);
	u64 first = prb_first_valid_seq(rb);
	u64 seq = first, got;
	std::string text;
	size_t present = 0, bytes = 0;
	bool seen_text = false;
	while (read_record(rb, seq, &got, &text)) {
		// Text is recycled oldest first: only empty records, which have no
		// text, may outlive older ones.
		if (seen_text)
			ASSERT_EQ(got, seq) << "gap after a record with text";
		seen_text |= !text.empty();
		ASSERT_EQ(text, model.at(got)) << "seq " << got;
		bytes += text.empty() ? 0 : (text.size() + 8 + 7) / 8 * 8;
		present++;
		seq = got + 1;
	}
	ASSERT_EQ(seq, written);
	if (written) {
		EXPECT_GE(present, 1U);
		EXPECT_LT(present, (size_t)desc_count + 1);
		EXPECT_LE(bytes, data_size);
	}
	// A number below the oldest reads the oldest.
	if (first > 0) {
		ASSERT_TRUE(read_record(rb, 0, &got, &text));
		EXPECT_EQ(got, first);
	}
}

TEST(PrintkRing, MatchesModelOverRandomSizesAndWraps)
{
	struct Shape {
		unsigned textbits, descbits, max_len;
	};
	const Shape shapes[] = {{8, 3, 120}, {10, 4, 300}, {12, 5, 900}, {10, 8, 40}};
	for (const Shape &sh : shapes) {
		TestRing ring(sh.textbits, sh.descbits);
		std::mt19937 rng(sh.textbits * 131 + sh.descbits);
		std::map<u64, std::string> model;
		u64 written = 0;
		check_against_model(&ring.rb, model, 0, 1U << sh.textbits, 1U << sh.descbits);
		for (int i = 0; i < 3000; i++) {
			size_t len = rng() % (sh.max_len + 1);
			std::string s = make_text(rng, len, written);
			ASSERT_TRUE(write_record(&ring.rb, s)) << "record " << i << " len " << len;
			model[written++] = s;
			check_against_model(&ring.rb, model, written, 1U << sh.textbits, 1U << sh.descbits);
			if (HasFatalFailure())
				return;
		}
		EXPECT_EQ(atomic_long_read(&ring.rb.fail), 0);
	}
}

TEST(PrintkRing, EmptyRingAndFirstRecord)
{
	TestRing ring(10, 4);
	u64 got;
	std::string text;

	EXPECT_EQ(prb_next_seq(&ring.rb), 0U);
	EXPECT_EQ(prb_first_valid_seq(&ring.rb), 0U);
	EXPECT_FALSE(read_record(&ring.rb, 0, &got, &text));

	// An empty text has no data block and reads back empty.
	ASSERT_TRUE(write_record(&ring.rb, ""));
	ASSERT_TRUE(read_record(&ring.rb, 0, &got, &text));
	EXPECT_EQ(got, 0U);
	EXPECT_EQ(text, "");
	EXPECT_EQ(ring.descs[0].text_blk_lpos.begin, LPOS_EMPTY);
	EXPECT_EQ(prb_next_seq(&ring.rb), 1U);
}

TEST(PrintkRing, BlockPastTheEndIsPlacedAtIndexZero)
{
	TestRing ring(8, 3);
	struct prb_reserved_entry e;
	struct printk_record r;
	std::string a(200, 'a'), b(100, 'b');

	ASSERT_TRUE(write_record(&ring.rb, a));
	prb_rec_init_wr(&r, (unsigned)b.size());
	ASSERT_TRUE(prb_reserve(&e, &ring.rb, &r));
	// Begins at 208 and would end at 320: index 0 of the next wrap, the
	// last 48 bytes of the array counted as used.
	EXPECT_EQ(r.text_buf, ring.text.data() + 8);
	EXPECT_EQ(prb_record_text_space(&e), 112U + 48U);
	memcpy(r.text_buf, b.data(), b.size());
	r.info->text_len = (u16)b.size();
	prb_final_commit(&e);

	u64 got;
	std::string text;
	ASSERT_TRUE(read_record(&ring.rb, 1, &got, &text));
	EXPECT_EQ(got, 1U);
	EXPECT_EQ(text, b);
	// The first record's space was taken back.
	EXPECT_EQ(prb_first_valid_seq(&ring.rb), 1U);
}

TEST(PrintkRing, OversizedTextIsRefusedWithoutSideEffects)
{
	TestRing ring(8, 3);
	struct prb_reserved_entry e;
	struct printk_record r;

	prb_rec_init_wr(&r, 256 - 8);
	EXPECT_FALSE(prb_reserve(&e, &ring.rb, &r));
	EXPECT_EQ(r.text_buf, nullptr);
	EXPECT_EQ(r.info, nullptr);
	EXPECT_EQ(atomic_long_read(&ring.rb.fail), 0);
	EXPECT_EQ(prb_next_seq(&ring.rb), 0U);
	EXPECT_TRUE(arch_local_save_flags() & X86_EFLAGS_IF);
}

TEST(PrintkRing, ReservedTailBlocksEveryWriterUntilCommitted)
{
	TestRing ring(10, 2); // 4 descriptors
	struct prb_reserved_entry held;
	struct printk_record r;

	prb_rec_init_wr(&r, 10);
	ASSERT_TRUE(prb_reserve(&held, &ring.rb, &r));
	EXPECT_FALSE(arch_local_save_flags() & X86_EFLAGS_IF) << "interrupts stay off while reserved";
	memcpy(r.text_buf, "held-text!", 10);
	r.info->text_len = 10;
	// Slots 1 and 2 take records; slot 3 is the tail, which cannot move
	// onto the held record.
	for (int i = 0; i < 2; i++)
		ASSERT_TRUE(write_record(&ring.rb, "x" + std::to_string(i)));
	for (int i = 0; i < 3; i++)
		EXPECT_FALSE(write_record(&ring.rb, "blocked"));
	EXPECT_EQ(atomic_long_read(&ring.rb.fail), 3);

	prb_final_commit(&held);
	EXPECT_TRUE(arch_local_save_flags() & X86_EFLAGS_IF);
	EXPECT_TRUE(write_record(&ring.rb, "free again"));
	u64 got;
	std::string text;
	ASSERT_TRUE(read_record(&ring.rb, 3, &got, &text));
	EXPECT_EQ(got, 3U);
	EXPECT_EQ(text, "free again");
}

TEST(PrintkRing, RecordWithoutTextSpaceIsSkippedAsLost)
{
	TestRing ring(8, 4);
	struct prb_reserved_entry held;
	struct printk_record r;

	// A reserved record whose data blocks the data tail.
	prb_rec_init_wr(&r, 100);
	ASSERT_TRUE(prb_reserve(&held, &ring.rb, &r));
	memset(r.text_buf, 'h', 100);
	r.info->text_len = 100;
	// 112 + 112 would pass the held block: the text cannot be stored.
	std::string big(140, 'b');
	EXPECT_FALSE(write_record(&ring.rb, big));
	prb_final_commit(&held);
	ASSERT_TRUE(write_record(&ring.rb, "after"));

	u64 got;
	std::string text;
	ASSERT_TRUE(read_record(&ring.rb, 0, &got, &text));
	EXPECT_EQ(got, 0U);
	ASSERT_TRUE(read_record(&ring.rb, 1, &got, &text));
	EXPECT_EQ(got, 2U) << "the record without text is a gap";
	EXPECT_EQ(text, "after");
	EXPECT_EQ(prb_next_seq(&ring.rb), 3U);
}

TEST(PrintkRing, ReopenRules)
{
	struct Case {
		const char *name;
		bool final_first;
		u32 writer, reopener;
		unsigned add, max;
		bool ok;
	};
	const Case cases[] = {
		{"same caller, committed", false, 7, 7, 5, 992, true},
		{"finalized record", true, 7, 7, 5, 992, false},
		{"other caller", false, 7, 8, 5, 992, false},
		{"over max_size", false, 7, 7, 20, 24, false},
	};
	for (const Case &c : cases) {
		TestRing ring(10, 4);
		ASSERT_TRUE(write_record(&ring.rb, "first-", c.final_first, c.writer));
		u64 got;
		std::string text;
		EXPECT_EQ(read_record(&ring.rb, 0, &got, &text), c.final_first) << c.name << ": committed is invisible";

		struct prb_reserved_entry e;
		struct printk_record r;
		prb_rec_init_wr(&r, c.add);
		bool ok = prb_reserve_in_last(&e, &ring.rb, &r, c.reopener, c.max);
		ASSERT_EQ(ok, c.ok) << c.name;
		EXPECT_TRUE(arch_local_save_flags() & X86_EFLAGS_IF || ok) << c.name;
		if (!ok) {
			EXPECT_EQ(r.text_buf, nullptr);
			continue;
		}
		ASSERT_EQ(r.text_buf_size, 6 + c.add) << c.name;
		EXPECT_EQ(std::string(r.text_buf, 6), "first-");
		memcpy(r.text_buf + 6, "second", 5);
		r.info->text_len = (u16)(6 + c.add);
		prb_commit(&e);
		EXPECT_FALSE(read_record(&ring.rb, 0, &got, &text)) << c.name;
		// A newer record finalizes it.
		ASSERT_TRUE(write_record(&ring.rb, "next"));
		ASSERT_TRUE(read_record(&ring.rb, 0, &got, &text));
		EXPECT_EQ(text, "first-secon");
	}
}

TEST(PrintkRing, GrowingTheNewestBlockAcrossTheEndMovesIt)
{
	TestRing ring(8, 3);
	ASSERT_TRUE(write_record(&ring.rb, std::string(150, 'a')));
	ASSERT_TRUE(write_record(&ring.rb, "tail-", false, 3));
	struct prb_reserved_entry e;
	struct printk_record r;
	prb_rec_init_wr(&r, 90);
	ASSERT_TRUE(prb_reserve_in_last(&e, &ring.rb, &r, 3, 992));
	EXPECT_EQ(r.text_buf, ring.text.data() + 8) << "moved to index 0";
	EXPECT_EQ(std::string(r.text_buf, 5), "tail-");
	memset(r.text_buf + 5, 'z', 90);
	r.info->text_len = 95;
	prb_final_commit(&e);
	u64 got;
	std::string text;
	ASSERT_TRUE(read_record(&ring.rb, 1, &got, &text));
	EXPECT_EQ(text, "tail-" + std::string(90, 'z'));
}

// Writers put the record's own number, their id, a counter and a payload
// derived from all three into each record; readers check every record
// they get against its metadata. A torn read (text from one record,
// metadata from another, or a half-written text) fails.
std::string threaded_text(u64 seq, unsigned writer, unsigned n)
{
	std::string s = std::to_string(seq) + ":" + std::to_string(writer) + ":" + std::to_string(n) + ":";
	size_t len = (writer * 37 + n * 11) % 180;
	for (size_t i = 0; i < len; i++)
		s += (char)('A' + (writer * 7 + n + i + seq) % 26);
	return s;
}

bool write_numbered(struct printk_ringbuffer *rb, unsigned writer, unsigned n)
{
	struct prb_reserved_entry e;
	struct printk_record r;
	// The text length does not depend on the number's digits beyond 8.
	prb_rec_init_wr(&r, 250);
	if (!prb_reserve(&e, rb, &r))
		return false;
	std::string s = threaded_text(r.info->seq, writer, n);
	memcpy(r.text_buf, s.data(), s.size());
	r.info->text_len = (u16)s.size();
	r.info->caller_id = writer;
	prb_final_commit(&e);
	return true;
}

bool check_numbered(u64 seq, const std::string &text)
{
	size_t c1 = text.find(':'), c2 = text.find(':', c1 + 1), c3 = text.find(':', c2 + 1);
	if (c1 == std::string::npos || c2 == std::string::npos || c3 == std::string::npos)
		return false;
	if (std::stoull(text.substr(0, c1)) != seq)
		return false;
	return text == threaded_text(seq, (unsigned)std::stoul(text.substr(c1 + 1, c2 - c1 - 1)),
				     (unsigned)std::stoul(text.substr(c2 + 1, c3 - c2 - 1)));
}

TEST(PrintkRing, ConcurrentWritersAndReadersNeverSeeTornRecords)
{
	// A small ring: records are overwritten while readers copy them.
	TestRing ring(10, 3);
	constexpr unsigned writers = 3, per_writer = 20000;
	std::atomic<bool> done{false};
	std::atomic<unsigned> failures{0}, checked{0};

	auto reader = [&] {
		u64 seq = 0, got;
		std::string text;
		while (!done.load() || read_record(&ring.rb, seq, &got, &text)) {
			if (!read_record(&ring.rb, seq, &got, &text))
				continue;
			if (got < seq)
				failures++;
			if (!check_numbered(got, text))
				failures++;
			checked++;
			seq = got + 1;
		}
	};
	std::vector<std::thread> threads;
	for (unsigned w = 0; w < writers; w++)
		threads.emplace_back([&, w] {
			for (unsigned n = 0; n < per_writer; n++)
				while (!write_numbered(&ring.rb, w, n))
					;
		});
	std::thread r1(reader), r2(reader), r3(reader);
	for (auto &t : threads)
		t.join();
	done = true;
	r1.join();
	r2.join();
	r3.join();
	EXPECT_EQ(failures.load(), 0U);
	EXPECT_GT(checked.load(), 0U);
	// Records whose text found no room are retried, so there may be more.
	EXPECT_GE(prb_next_seq(&ring.rb), (u64)writers * per_writer);
}

} // namespace
