// Printed forms and parsers of the kernel log: record_print_text, the
// /dev/kmsg record with its escaping, "<N>" of /dev/kmsg writes,
// "console=", and syslog read-all with clear.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "printk_test.h"

#include <orvek/syslog.h>
#include <orvek/sysctl.h>

using printk_test::TestRing;
using printk_test::UseRing;
using printk_test::write_record;

namespace {

struct printk_info make_info(size_t text_len, u64 ts, int facility, int level)
{
	struct printk_info info = {};
	info.text_len = (u16)text_len;
	info.ts_nsec = ts;
	info.facility = (u8)facility;
	info.level = (u8)(level & 7);
	return info;
}

TEST(PrintkFormat, RecordPrintText)
{
	struct Case {
		const char *text;
		bool syslog, time;
		unsigned buf_size;
		const char *expect;
	};
	const Case cases[] = {
		{"hello", false, true, 64, "[   12.345678] hello\n"},
		{"hello", true, true, 64, "<14>[   12.345678] hello\n"},
		{"hello", true, false, 64, "<14>hello\n"},
		{"a\nb", false, false, 64, "a\nb\n"},
		{"a\nb", true, false, 64, "<14>a\n<14>b\n"},
		{"a\n", true, false, 64, "<14>a\n<14>\n"},
		{"", false, true, 64, "[   12.345678] \n"},
		// Truncation keeps whole lines only.
		{"abcdef\nghij", false, false, 12, "abcdef\n"},
		{"abcdef", false, false, 5, ""},
		{"abc\ndef", true, false, 12, "<14>abc\n"},
	};
	for (const Case &c : cases) {
		char buf[128] = {};
		strcpy(buf, c.text);
		struct printk_info info = make_info(strlen(c.text), 12345678901ULL, 1, 6);
		struct printk_record r;
		prb_rec_init_rd(&r, &info, buf, c.buf_size);
		size_t len = record_print_text(&r, c.syslog, c.time);
		EXPECT_EQ(std::string(buf, len), c.expect) << c.text;
		EXPECT_EQ(buf[len], 0) << c.text;
		if (c.buf_size == 64) {
			unsigned lines = 1;
			for (const char *p = c.text; *p; p++)
				lines += *p == '\n';
			EXPECT_EQ(get_record_print_text_size(&info, lines, c.syslog, c.time), len) << c.text;
		}
	}
}

TEST(PrintkFormat, DevKmsgRecordEscapesAndDeviceLines)
{
	struct Case {
		std::string text;
		unsigned flags;
		struct dev_printk_info dev;
		size_t size;
		const char *expect;
	};
	const Case cases[] = {
		{"hello", 0, {}, 8192, "14,5,12345,-;hello\n"},
		{"part", LOG_CONT, {}, 8192, "14,5,12345,c;part\n"},
		{"a\tb\\c", 0, {}, 8192, "14,5,12345,-;a\\x09b\\x5cc\n"},
		{"x\n\x7f\xff", 0, {}, 8192, "14,5,12345,-;x\\x0a\\x7f\\xff\n"},
		{"dev", 0, {"pci", "+pci:0000:00:01.0"}, 8192,
		 "14,5,12345,-;dev\n SUBSYSTEM=pci\n DEVICE=+pci:0000:00:01.0\n"},
		{"dev", 0, {"", "c1:3"}, 8192, "14,5,12345,-;dev\n DEVICE=c1:3\n"},
		{"abcdefghij", 0, {}, 18, "14,5,12345,-;abcde"},
	};
	for (const Case &c : cases) {
		struct printk_info info = make_info(c.text.size(), 12345678, 1, 6);
		info.seq = 5;
		info.flags = c.flags & 0x1f;
		info.dev_info = c.dev;
		char buf[8192];
		char text[64];
		memcpy(text, c.text.data(), c.text.size());
		size_t len = info_print_ext_header(buf, c.size, &info);
		len += msg_print_ext_body(buf + len, c.size - len, text, c.text.size(), &info.dev_info);
		EXPECT_EQ(std::string(buf, std::min(len, c.size)), c.expect) << c.text;
	}
}

TEST(PrintkFormat, DevKmsgWritePrefix)
{
	struct Case {
		const char *line;
		int facility, level;
		const char *text;
	};
	const Case cases[] = {
		{"<14>hello\n", 1, 6, "hello\n"},
		{"<3>x", 1, 3, "x"},
		{"<0>zero", 1, 0, "zero"},
		{"<27>f3", 3, 3, "f3"},
		{"<2048>wrap", 1, 0, "wrap"},
		{"plain", 1, MESSAGE_LOGLEVEL_DEFAULT, "plain"},
		{"<abc>x", 1, MESSAGE_LOGLEVEL_DEFAULT, "<abc>x"},
		{"<14 no close", 1, MESSAGE_LOGLEVEL_DEFAULT, "<14 no close"},
	};
	for (const Case &c : cases) {
		char line[64];
		strcpy(line, c.line);
		int facility, level;
		char *text;
		devkmsg_parse_prefix(line, &facility, &level, &text);
		EXPECT_EQ(facility, c.facility) << c.line;
		EXPECT_EQ(level, c.level) << c.line;
		EXPECT_STREQ(text, c.text) << c.line;
	}
}

TEST(PrintkFormat, DevKmsgPolicyOption)
{
	struct Case {
		const char *value;
		int ret;
		unsigned mask;
	};
	const Case cases[] = {
		{"on", 2, DEVKMSG_LOG_MASK_ON},
		{"off", 3, DEVKMSG_LOG_MASK_OFF},
		{"ratelimit", 9, DEVKMSG_LOG_MASK_DEFAULT},
		{"onward", 2, DEVKMSG_LOG_MASK_ON},
		{"bogus", -EINVAL, 77},
	};
	for (const Case &c : cases) {
		devkmsg_log = 77;
		EXPECT_EQ(__control_devkmsg(c.value), c.ret) << c.value;
		EXPECT_EQ(devkmsg_log, c.mask) << c.value;
	}
	EXPECT_EQ(__control_devkmsg(nullptr), -EINVAL);
	devkmsg_log = 0;
}

TEST(PrintkFormat, DevKmsgSysctlTakesOnlyAKeywordAndNewline)
{
	struct ctl_table table = {};
	table.data = devkmsg_log_str;
	table.maxlen = 10;
	struct Case {
		const char *written;
		int ret;
		const char *str_after;
		unsigned log_after;
	};
	const Case cases[] = {
		{"on\n", 0, "on", DEVKMSG_LOG_MASK_ON},
		{"on", -EINVAL, "ratelimit", DEVKMSG_LOG_MASK_DEFAULT},
		{"off\n", 0, "off", DEVKMSG_LOG_MASK_OFF},
		{"onx\n", -EINVAL, "ratelimit", DEVKMSG_LOG_MASK_DEFAULT},
		{"bogus\n", -EINVAL, "ratelimit", DEVKMSG_LOG_MASK_DEFAULT},
		{"ratelimit\n", 0, "ratelimit", DEVKMSG_LOG_MASK_DEFAULT},
	};
	for (const Case &c : cases) {
		strcpy(devkmsg_log_str, "ratelimit");
		devkmsg_log = DEVKMSG_LOG_MASK_DEFAULT;
		char buf[16];
		strcpy(buf, c.written);
		size_t len = strlen(buf);
		loff_t pos = 0;
		EXPECT_EQ(devkmsg_sysctl_set_loglvl(&table, 1, buf, &len, &pos), c.ret) << c.written;
		EXPECT_STREQ(devkmsg_log_str, c.str_after) << c.written;
		EXPECT_EQ(devkmsg_log, c.log_after) << c.written;
	}
	// Fixed on the command line: no change at all.
	devkmsg_log = DEVKMSG_LOG_MASK_ON | DEVKMSG_LOG_MASK_LOCK;
	strcpy(devkmsg_log_str, "on");
	char off[] = "off\n";
	size_t len = 4;
	loff_t pos = 0;
	EXPECT_EQ(devkmsg_sysctl_set_loglvl(&table, 1, off, &len, &pos), -EINVAL);
	EXPECT_STREQ(devkmsg_log_str, "on");

	// Restricted sysctls need CAP_SYS_ADMIN to write, not to read.
	printk_test::capable_result = false;
	EXPECT_EQ(proc_dointvec_minmax_sysadmin(&table, 1, off, &len, &pos), -EPERM);
	EXPECT_EQ(proc_dointvec_minmax_sysadmin(&table, 0, off, &len, &pos), 0);
	printk_test::capable_result = true;
	devkmsg_log = 0;
	strcpy(devkmsg_log_str, "ratelimit");
}

struct Entry {
	const char *name;
	int index;
	const char *options;
	bool braille;
};

TEST(PrintkFormat, ConsoleOption)
{
	struct Case {
		std::vector<const char *> values;
		std::vector<Entry> table;
		int preferred;
	};
	const Case cases[] = {
		{{"ttyS0,115200n8", "tty0"}, {{"ttyS", 0, "115200n8", false}, {"tty", 0, nullptr, false}}, 1},
		{{"4"}, {{"ttyS", 4, nullptr, false}}, 0},
		{{"44,9600"}, {{"ttyS", 44, "9600", false}}, 0},
		{{""}, {{"ttynull", 0, nullptr, false}}, 0},
		{{"null"}, {{"ttynull", 0, nullptr, false}}, 0},
		{{"ttyUSB1", "ttyS0", "ttyUSB1"}, {{"ttyUSB", 1, nullptr, false}, {"ttyS", 0, nullptr, false}}, 0},
		{{"brl,ttyS1"}, {{"ttyS", 1, nullptr, true}}, -1},
		{{"brl=usb"}, {}, -1},
		{{"a0", "b0", "c0", "d0", "e0", "f0", "g0", "h0", "i0"},
		 {{"a", 0, nullptr, false},
		  {"b", 0, nullptr, false},
		  {"c", 0, nullptr, false},
		  {"d", 0, nullptr, false},
		  {"e", 0, nullptr, false},
		  {"f", 0, nullptr, false},
		  {"g", 0, nullptr, false},
		  {"h", 0, nullptr, false}},
		 7},
	};
	for (const Case &c : cases) {
		memset(console_cmdline, 0, sizeof(console_cmdline));
		preferred_console = -1;
		console_set_on_cmdline = 0;
		std::vector<std::string> storage;
		for (const char *v : c.values)
			storage.push_back(v);
		for (std::string &v : storage)
			console_setup(v.data());
		std::string label = c.values.empty() ? "" : c.values[0];
		for (size_t i = 0; i < MAX_CMDLINECONSOLES; i++) {
			if (i >= c.table.size()) {
				EXPECT_EQ(console_cmdline[i].name[0], 0) << label << " entry " << i;
				continue;
			}
			const Entry &e = c.table[i];
			EXPECT_STREQ(console_cmdline[i].name, e.name) << label;
			EXPECT_EQ(console_cmdline[i].index, e.index) << label;
			EXPECT_TRUE(console_cmdline[i].user_specified) << label;
			if (e.options)
				EXPECT_STREQ(console_cmdline[i].options, e.options) << label;
			else
				EXPECT_EQ(console_cmdline[i].options, nullptr) << label;
			EXPECT_EQ(console_cmdline[i].brl_options != nullptr, e.braille) << label;
		}
		EXPECT_EQ(preferred_console, c.preferred) << label;
	}
	EXPECT_EQ(__add_preferred_console("z", 0, nullptr, nullptr, false), -E2BIG);
}

// A record that arrives while read-all copies does not fit and is not
// copied: the clear must stop before it, so that the next read-all
// returns it (and no record that was copied).
TEST(PrintkSyslog, ReadAllWithClearStopsAtFirstRecordNotCopied)
{
	TestRing ring(12, 6);
	UseRing use(&ring.rb, 4096);
	bool saved_time = printk_time;
	printk_time = false;
	do_syslog(SYSLOG_ACTION_CLEAR, nullptr, 0, SYSLOG_FROM_READER);

	for (int i = 0; i < 10; i++)
		ASSERT_TRUE(write_record(&ring.rb, "rec" + std::to_string(i)));
	// Each record prints as "<0>recN\n", 8 bytes: room for the newest 3.
	char buf[64] = {};
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, buf, 24, SYSLOG_FROM_READER), 24);
	EXPECT_EQ(std::string(buf, 24), "<0>rec7\n<0>rec8\n<0>rec9\n");

	// A record arrives during the copy of the first one.
	printk_test::on_copy_to_user = [&] { write_record(&ring.rb, "late"); };
	memset(buf, 0, sizeof(buf));
	EXPECT_EQ(syslog_print_all(buf, 24, true), 24);
	EXPECT_EQ(std::string(buf, 24), "<0>rec7\n<0>rec8\n<0>rec9\n");
	EXPECT_FALSE(printk_test::on_copy_to_user) << "the hook ran";
	ASSERT_TRUE(write_record(&ring.rb, "later"));
	memset(buf, 0, sizeof(buf));
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, buf, 64, SYSLOG_FROM_READER), 17);
	EXPECT_EQ(std::string(buf, 17), "<0>late\n<0>later\n") << "records before the first one not copied stay";

	// Clear: nothing is left; size actions.
	do_syslog(SYSLOG_ACTION_CLEAR, nullptr, 0, SYSLOG_FROM_READER);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, buf, 64, SYSLOG_FROM_READER), 0);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0, SYSLOG_FROM_READER), 4096);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, nullptr, 10, SYSLOG_FROM_READER), -EINVAL);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, buf, 0, SYSLOG_FROM_READER), 0);
	EXPECT_EQ(do_syslog(99, buf, 0, SYSLOG_FROM_READER), -EINVAL);
	printk_time = saved_time;
}

TEST(PrintkSyslog, Permissions)
{
	struct Case {
		bool cap;
		int restrict_, type, source, ret;
	};
	const Case cases[] = {
		{false, 0, SYSLOG_ACTION_READ_ALL, SYSLOG_FROM_READER, 0},
		{false, 0, SYSLOG_ACTION_SIZE_BUFFER, SYSLOG_FROM_READER, 0},
		{false, 0, SYSLOG_ACTION_READ, SYSLOG_FROM_READER, -EPERM},
		{false, 0, SYSLOG_ACTION_CLEAR, SYSLOG_FROM_READER, -EPERM},
		{false, 1, SYSLOG_ACTION_READ_ALL, SYSLOG_FROM_READER, -EPERM},
		{false, 0, SYSLOG_ACTION_READ, SYSLOG_FROM_PROC, 0},
		{false, 0, SYSLOG_ACTION_OPEN, SYSLOG_FROM_PROC, -EPERM},
		{true, 1, SYSLOG_ACTION_READ, SYSLOG_FROM_READER, 0},
	};
	for (const Case &c : cases) {
		printk_test::capable_result = c.cap;
		dmesg_restrict = c.restrict_;
		EXPECT_EQ(check_syslog_permissions(c.type, c.source), c.ret)
			<< c.cap << " " << c.restrict_ << " " << c.type << " " << c.source;
	}
	printk_test::capable_result = true;
	dmesg_restrict = 0;
}

TEST(PrintkSyslog, ConsoleLevelActions)
{
	int saved = console_loglevel;
	struct Case {
		int type, len, ret, level_after;
	};
	const Case cases[] = {
		{SYSLOG_ACTION_CONSOLE_LEVEL, 0, -EINVAL, 7},
		{SYSLOG_ACTION_CONSOLE_LEVEL, 9, -EINVAL, 7},
		{SYSLOG_ACTION_CONSOLE_LEVEL, 1, 0, 1},
		{SYSLOG_ACTION_CONSOLE_LEVEL, 8, 0, 8},
		{SYSLOG_ACTION_CONSOLE_OFF, 0, 0, CONSOLE_LOGLEVEL_MIN},
		{SYSLOG_ACTION_CONSOLE_ON, 0, 0, 7},
		{SYSLOG_ACTION_CONSOLE_ON, 0, 0, 7},
	};
	for (const Case &c : cases) {
		console_loglevel = 7;
		if (c.type == SYSLOG_ACTION_CONSOLE_ON)
			do_syslog(SYSLOG_ACTION_CONSOLE_OFF, nullptr, 0, SYSLOG_FROM_READER);
		EXPECT_EQ(do_syslog(c.type, nullptr, c.len, SYSLOG_FROM_READER), c.ret) << c.type << "/" << c.len;
		EXPECT_EQ(console_loglevel, c.level_after) << c.type << "/" << c.len;
	}
	console_loglevel = saved;
}

} // namespace
