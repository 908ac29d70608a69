// The store path: continuation by caller, prefix pairs, the 991-byte cap,
// truncation with its marker, and the undoing of the recursion count and
// interrupt state when a message is dropped.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <thread>

#include "printk_test.h"

#include <orvek/irqflags.h>
#include <orvek/sched.h>

using printk_test::read_record;
using printk_test::TestRing;
using printk_test::UseRing;
using printk_test::write_record;

namespace {

int store(const struct dev_printk_info *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vprintk_store(0, LOGLEVEL_DEFAULT, dev, fmt, args);
	va_end(args);
	return n;
}

struct Rec {
	u64 seq;
	std::string text;
	int level;
	unsigned flags;
};

std::vector<Rec> all_records(struct printk_ringbuffer *rb)
{
	std::vector<Rec> out;
	struct printk_info info;
	static char buf[2048];
	struct printk_record r;
	u64 seq;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	prb_for_each_record(0, rb, seq, &r)
		out.push_back({info.seq, std::string(buf, info.text_len), info.level, info.flags});
	return out;
}

TEST(PrintkStore, ContinuationJoinsOnlyTheSameCallersOpenRecord)
{
	struct dev_printk_info dev = {"pci", "+pci:0000:00:01.0"};
	struct Case {
		const char *name;
		std::vector<std::string> expect;
		void (*run)(const struct dev_printk_info *dev);
	};
	const Case cases[] = {
		{"same caller", {"hello world", "end"},
		 [](const struct dev_printk_info *) {
			 store(nullptr, KERN_ERR "hello ");
			 store(nullptr, KERN_CONT KERN_DEBUG "world\n");
			 store(nullptr, "end\n");
		 }},
		{"other caller", {"hello ", "world", "end"},
		 [](const struct dev_printk_info *) {
			 store(nullptr, KERN_ERR "hello ");
			 std::thread([] { store(nullptr, KERN_CONT "world\n"); }).join();
			 store(nullptr, "end\n");
		 }},
		{"after a newline", {"line", "more", "end"},
		 [](const struct dev_printk_info *) {
			 store(nullptr, KERN_ERR "line\n");
			 store(nullptr, KERN_CONT "more\n");
			 store(nullptr, "end\n");
		 }},
		{"after a newer record", {"a", "x", "c"},
		 [](const struct dev_printk_info *) {
			 store(nullptr, KERN_ERR "a");
			 std::thread([] { store(nullptr, "x\n"); }).join();
			 store(nullptr, KERN_CONT "c\n");
		 }},
		{"device message", {"dev", "cont", "end"},
		 [](const struct dev_printk_info *d) {
			 store(d, KERN_ERR "dev");
			 store(nullptr, KERN_CONT "cont\n");
			 store(nullptr, "end\n");
		 }},
	};
	for (const Case &c : cases) {
		TestRing ring(12, 6);
		UseRing use(&ring.rb, 4096);
		c.run(&dev);
		std::vector<Rec> recs = all_records(&ring.rb);
		ASSERT_EQ(recs.size(), c.expect.size()) << c.name;
		for (size_t i = 0; i < recs.size(); i++)
			EXPECT_EQ(recs[i].text, c.expect[i]) << c.name << " record " << i;
		// The continued record keeps the first message's level.
		EXPECT_EQ(recs[0].level, LOGLEVEL_ERR) << c.name;
	}
}

TEST(PrintkStore, PrefixPairsLevelsAndFlags)
{
	struct Case {
		const char *fmt;
		const char *text;
		int level;
		unsigned flags;
	};
	const Case cases[] = {
		{KERN_ERR KERN_INFO "two levels\n", "two levels", LOGLEVEL_ERR, LOG_NEWLINE},
		{"no level\n", "no level", MESSAGE_LOGLEVEL_DEFAULT, LOG_NEWLINE},
		{KERN_INFO "open", "open", LOGLEVEL_INFO, 0},
		{KERN_CONT KERN_WARNING "cont without record\n", "cont without record", LOGLEVEL_WARNING,
		 LOG_CONT | LOG_NEWLINE},
		{"\001x not a pair\n", "\001x not a pair", MESSAGE_LOGLEVEL_DEFAULT, LOG_NEWLINE},
	};
	for (const Case &c : cases) {
		TestRing ring(12, 6);
		UseRing use(&ring.rb, 4096);
		store(nullptr, c.fmt);
		store(nullptr, "next\n");
		std::vector<Rec> recs = all_records(&ring.rb);
		ASSERT_GE(recs.size(), 1U) << c.fmt;
		EXPECT_EQ(recs[0].text, c.text);
		EXPECT_EQ(recs[0].level, c.level) << c.text;
		EXPECT_EQ(recs[0].flags, c.flags) << c.text;
	}
}

TEST(PrintkStore, LongMessagesAreCutAt991Bytes)
{
	TestRing ring(14, 8);
	UseRing use(&ring.rb, 1U << 14);
	std::string big(5000, 'x');
	EXPECT_EQ(store(nullptr, "%s", big.c_str()), 991);
	store(nullptr, "end\n");
	std::vector<Rec> recs = all_records(&ring.rb);
	ASSERT_EQ(recs.size(), 2U);
	EXPECT_EQ(recs[0].text, std::string(991, 'x'));

	// A continuation may fill the record up to 991 bytes as well.
	store(nullptr, KERN_INFO "%s", std::string(900, 'a').c_str());
	store(nullptr, KERN_CONT "%s", std::string(200, 'b').c_str());
	store(nullptr, "end\n");
	recs = all_records(&ring.rb);
	ASSERT_EQ(recs.size(), 5U);
	EXPECT_EQ(recs[2].text, std::string(900, 'a'));
	EXPECT_EQ(recs[3].text, std::string(200, 'b')) << "too long to join";
}

TEST(PrintkStore, RefusedMessageIsRetriedTruncatedWithMarker)
{
	// 2048 bytes of text: a quarter is 512. A held record of 1200 bytes
	// leaves no room for a 900-byte message but enough for 512.
	TestRing ring(11, 5);
	UseRing use(&ring.rb, 2048);
	struct prb_reserved_entry held;
	struct printk_record r;
	prb_rec_init_wr(&r, 1200);
	ASSERT_TRUE(prb_reserve(&held, &ring.rb, &r));
	memset(r.text_buf, 'h', 1200);
	r.info->text_len = 1200;
	unsigned long flags = arch_local_save_flags();
	arch_local_irq_enable();

	EXPECT_EQ(store(nullptr, "%s\n", std::string(900, 'm').c_str()), 511);
	arch_local_irq_restore(flags);
	prb_final_commit(&held);
	store(nullptr, "end\n");

	std::vector<Rec> recs = all_records(&ring.rb);
	ASSERT_EQ(recs.size(), 3U);
	EXPECT_EQ(recs[1].text, std::string(500, 'm') + "<truncated>");
	EXPECT_EQ(recs[1].seq, 2U) << "the first try left a record without text";
}

TEST(PrintkStore, DroppedMessagesUndoRecursionCountAndInterruptState)
{
	// Four descriptors, one held reserved: every store fails twice (the
	// truncated retry too) until it is committed.
	TestRing ring(10, 2);
	UseRing use(&ring.rb, 1024);
	struct prb_reserved_entry held;
	struct printk_record r;
	prb_rec_init_wr(&r, 4);
	ASSERT_TRUE(prb_reserve(&held, &ring.rb, &r));
	memcpy(r.text_buf, "held", 4);
	r.info->text_len = 4;
	unsigned long saved = arch_local_save_flags();
	arch_local_irq_enable();
	ASSERT_TRUE(write_record(&ring.rb, "one"));
	ASSERT_TRUE(write_record(&ring.rb, "two"));

	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(store(nullptr, "dropped %d\n", i), 0);
		EXPECT_TRUE(arch_local_save_flags() & X86_EFLAGS_IF) << "interrupts left off after drop " << i;
	}
	arch_local_irq_restore(saved);
	prb_final_commit(&held);
	EXPECT_EQ(store(nullptr, "stored again\n"), 12) << "recursion count not undone";
	std::vector<Rec> recs = all_records(&ring.rb);
	ASSERT_FALSE(recs.empty());
	EXPECT_EQ(recs.back().text, "stored again");
}

TEST(PrintkStore, FifthNestedStoreIsDropped)
{
	TestRing ring(12, 6);
	UseRing use(&ring.rb, 4096);
	int depth = 0;
	int results[6] = {};
	// The time stamp is taken inside the store: a store from there nests.
	printk_test::on_clock = [&] {
		if (depth < 5) {
			int d = ++depth;
			results[d] = store(nullptr, "nested %d\n", d);
		}
	};
	results[0] = store(nullptr, "outer\n");
	printk_test::on_clock = nullptr;

	EXPECT_EQ(results[0], 5);
	EXPECT_EQ(results[1], 8);
	EXPECT_EQ(results[3], 8);
	EXPECT_EQ(results[4], 0) << "the fifth level is dropped";
	std::vector<Rec> recs = all_records(&ring.rb);
	ASSERT_EQ(recs.size(), 4U);
	EXPECT_EQ(recs[0].text, "nested 3");
	EXPECT_EQ(recs[3].text, "outer");
	// The counter is back at 0: five plain stores all succeed.
	for (int i = 0; i < 5; i++)
		EXPECT_GT(store(nullptr, "plain\n"), 0);
}

TEST(PrintkStore, TimeStampAndCallerOfTheRecord)
{
	TestRing ring(12, 6);
	UseRing use(&ring.rb, 4096);
	printk_test::clock_ns = 12345678901ULL;
	store(nullptr, "stamped\n");
	printk_test::clock_ns = 0;
	struct printk_info info;
	ASSERT_TRUE(prb_read_valid_info(&ring.rb, 0, &info, nullptr));
	EXPECT_EQ(info.ts_nsec, 12345678901ULL);
	EXPECT_EQ(info.caller_id, (u32)task_pid_nr(current));
	EXPECT_EQ(info.facility, 0);
}

} // namespace
