// "log_buf_len=" sizes, the switch from the static ring to the boot-time
// one, and the kernel-message dumpers with their iterator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "printk_test.h"

#include <orvek/cmdline.h>
#include <orvek/errno.h>
#include <orvek/kmsg_dump.h>
#include <orvek/syslog.h>

using printk_test::TestRing;
using printk_test::UseRing;
using printk_test::write_record;

namespace {

TEST(PrintkBuf, LogBufLenOption)
{
	struct Case {
		const char *value;
		unsigned long requested;
		bool too_big_message;
	};
	const Case cases[] = {
		{"1M", 1048576, false},	  {"300k", 524288, false},   {"262144", 0, false}, {"100", 0, false},
		{"0", 0, false},	  {"4G", 1UL << 31, true},   {"3G", 1UL << 31, true}, {"262145", 524288, false},
	};
	u32 saved_len = log_buf_len;
	for (const Case &c : cases) {
		log_buf_len = 1U << 18;
		new_log_buf_len = 0;
		host::printk_clear();
		log_buf_len_update(memparse(c.value, nullptr));
		EXPECT_EQ(new_log_buf_len, c.requested) << c.value;
		EXPECT_EQ(host::printk_log().find("printk: log_buf over 2G is not supported.\n") != std::string::npos,
			  c.too_big_message)
			<< c.value;
	}
	new_log_buf_len = 0;
	log_buf_len = saved_len;
}

TEST(PrintkBuf, SwitchKeepsRecordsNumbersAndTimes)
{
	ASSERT_EQ(prb, &printk_rb_static);
	for (int i = 0; i < 3; i++) {
		struct prb_reserved_entry e;
		struct printk_record r;
		std::string s = "early " + std::to_string(i);
		prb_rec_init_wr(&r, (unsigned)s.size());
		ASSERT_TRUE(prb_reserve(&e, &printk_rb_static, &r));
		memcpy(r.text_buf, s.data(), s.size());
		r.info->text_len = (u16)s.size();
		r.info->ts_nsec = 1000 + i;
		r.info->level = 5;
		prb_final_commit(&e);
	}
	host::printk_clear();
	log_buf_len_update(memparse("1M", nullptr));
	setup_log_buf(0);

	EXPECT_TRUE(printk_percpu_data_ready());
	ASSERT_NE(prb, &printk_rb_static);
	EXPECT_EQ(log_buf_len, 1048576U);
	EXPECT_EQ(log_buf_len_get(), 1048576U);
	EXPECT_EQ(prb->desc_ring.count_bits, 15U) << "32768 descriptors";
	EXPECT_EQ(prb->text_data_ring.size_bits, 20U);
	for (u64 i = 0; i < 3; i++) {
		struct printk_info info;
		char text[32];
		struct printk_record r;
		prb_rec_init_rd(&r, &info, text, sizeof(text));
		ASSERT_TRUE(prb_read_valid(prb, i, &r));
		EXPECT_EQ(info.seq, i);
		EXPECT_EQ(info.ts_nsec, 1000 + i);
		EXPECT_EQ(info.level, 5);
		EXPECT_EQ(std::string(text, info.text_len), "early " + std::to_string(i));
	}
	std::string log = host::printk_log();
	EXPECT_NE(log.find("printk: log_buf_len: 1048576 bytes\n"), std::string::npos) << log;
	EXPECT_NE(log.find("printk: early log buf free: "), std::string::npos) << log;

	// The switch happens once.
	log_buf_len_update(memparse("4M", nullptr));
	setup_log_buf(0);
	EXPECT_EQ(log_buf_len, 1048576U);
	new_log_buf_len = 0;
}

std::vector<enum kmsg_dump_reason> dumped;

void record_dump(struct kmsg_dumper *dumper, enum kmsg_dump_reason reason)
{
	(void)dumper;
	dumped.push_back(reason);
}

TEST(PrintkDump, RegistrationAndReasons)
{
	struct kmsg_dumper none = {};
	EXPECT_EQ(kmsg_dump_register(&none), -EINVAL);

	struct kmsg_dumper undef = {}, shutdown = {};
	undef.dump = record_dump;
	shutdown.dump = record_dump;
	shutdown.max_reason = KMSG_DUMP_SHUTDOWN;
	ASSERT_EQ(kmsg_dump_register(&undef), 0);
	EXPECT_EQ(kmsg_dump_register(&undef), -EBUSY);
	ASSERT_EQ(kmsg_dump_register(&shutdown), 0);

	struct Case {
		enum kmsg_dump_reason reason;
		size_t calls;
	};
	const Case cases[] = {
		{KMSG_DUMP_PANIC, 2}, {KMSG_DUMP_OOPS, 2}, {KMSG_DUMP_EMERG, 1}, {KMSG_DUMP_SHUTDOWN, 1},
		{KMSG_DUMP_MAX, 0},
	};
	for (const Case &c : cases) {
		dumped.clear();
		kmsg_dump(c.reason);
		EXPECT_EQ(dumped.size(), c.calls) << kmsg_dump_reason_str(c.reason);
	}
	EXPECT_EQ(kmsg_dump_unregister(&undef), 0);
	EXPECT_EQ(kmsg_dump_unregister(&undef), -EINVAL);
	dumped.clear();
	kmsg_dump(KMSG_DUMP_PANIC);
	EXPECT_EQ(dumped.size(), 1U);
	EXPECT_EQ(kmsg_dump_unregister(&shutdown), 0);

	EXPECT_STREQ(kmsg_dump_reason_str(KMSG_DUMP_PANIC), "Panic");
	EXPECT_STREQ(kmsg_dump_reason_str(KMSG_DUMP_SHUTDOWN), "Shutdown");
	EXPECT_STREQ(kmsg_dump_reason_str(KMSG_DUMP_UNDEF), "Unknown");
	EXPECT_STREQ(kmsg_dump_reason_str((enum kmsg_dump_reason)9), "Unknown");
}

TEST(PrintkDump, BufferWalksBackwardsInWholeRecords)
{
	TestRing ring(16, 11);
	UseRing use(&ring.rb, 1U << 16);
	bool saved_time = printk_time;
	printk_time = false;
	do_syslog(SYSLOG_ACTION_CLEAR, nullptr, 0, SYSLOG_FROM_READER);

	std::string whole;
	for (int i = 0; i < 400; i++) {
		std::string s = "line " + std::to_string(i) + std::string(i % 50, '.');
		ASSERT_TRUE(write_record(&ring.rb, s));
		whole += "<0>" + s + "\n";
	}

	struct kmsg_dump_iter iter;
	kmsg_dump_rewind(&iter);
	std::vector<std::string> blocks;
	static char buf[4096];
	size_t len;
	while (kmsg_dump_get_buffer(&iter, true, buf, sizeof(buf), &len)) {
		ASSERT_LE(len, sizeof(buf) - 1);
		ASSERT_GT(len, 0U);
		blocks.emplace_back(buf, len);
		ASSERT_LT(blocks.size(), 100U);
	}
	EXPECT_EQ(len, 0U);
	ASSERT_GT(blocks.size(), 3U);
	std::string joined;
	for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
		joined += *it;
	EXPECT_EQ(joined, whole) << "newest block first, each in order";

	kmsg_dump_rewind(&iter);
	char line[128];
	ASSERT_TRUE(kmsg_dump_get_line(&iter, true, line, sizeof(line), &len));
	EXPECT_EQ(std::string(line, len), "<0>line 0\n");
	ASSERT_TRUE(kmsg_dump_get_line(&iter, false, nullptr, 0, &len));
	EXPECT_EQ(len, strlen("line 1.") + 1);
	EXPECT_FALSE(kmsg_dump_get_buffer(&iter, true, nullptr, 0, &len));
	printk_time = saved_time;
}

} // namespace
