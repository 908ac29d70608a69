// Sequential files against a model provider: records of chosen lengths,
// reads in chunks, seeks, restarts and the output helpers' edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mounts_test.h"
#include "host_support.h"

#include <orvek/string.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/seq_file.h>

namespace {

// Record i is a line of record_len[i] bytes: a letter repeated, then '\n'.
std::vector<size_t> record_len;
int starts;

void *m_start(struct seq_file *, loff_t *pos)
{
	starts++;
	return (size_t)*pos < record_len.size() ? (void *)(uintptr_t)(*pos + 1) : nullptr;
}

void *m_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return (size_t)*pos < record_len.size() ? (void *)(uintptr_t)(*pos + 1) : nullptr;
}

void m_stop(struct seq_file *, void *)
{
}

int m_show(struct seq_file *m, void *v)
{
	size_t i = (uintptr_t)v - 1;
	std::string line(record_len[i] - 1, (char)('a' + i % 26));
	line += '\n';
	seq_puts(m, line.c_str());
	return 0;
}

const struct seq_operations model_ops = { m_start, m_stop, m_next, m_show };

std::string expected_text()
{
	std::string s;
	for (size_t i = 0; i < record_len.size(); i++) {
		s += std::string(record_len[i] - 1, (char)('a' + i % 26));
		s += '\n';
	}
	return s;
}

class SeqFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		// One cache for the whole run: it keeps freed objects for reuse.
		static bool cache_ready;
		if (!cache_ready) {
			seq_file_init();
			cache_ready = true;
		}
		file = {};
		starts = 0;
	}
	void TearDown() override
	{
		if (file.private_data)
			seq_release(nullptr, &file);
	}
	std::string read_all(size_t chunk, loff_t *pos)
	{
		std::string out;
		std::vector<char> buf(chunk);
		for (;;) {
			ssize_t n = seq_read(&file, buf.data(), chunk, pos);
			EXPECT_GE(n, 0);
			if (n <= 0)
				break;
			out.append(buf.data(), (size_t)n);
		}
		return out;
	}
	struct file file;
};

TEST_F(SeqFile, ReadsEveryRecordOnceInAnyChunkSize)
{
	record_len = { 10, 5000, 3, 9000, 1, 4095, 4096, 4097, 20 };
	for (size_t chunk : { (size_t)1, (size_t)7, (size_t)100, (size_t)4096, (size_t)65536 }) {
		SCOPED_TRACE(chunk);
		ASSERT_EQ(seq_open(&file, &model_ops), 0);
		loff_t pos = 0;
		EXPECT_EQ(read_all(chunk, &pos), expected_text());
		EXPECT_EQ((size_t)pos, expected_text().size());
		seq_release(nullptr, &file);
		file.private_data = nullptr;
	}
}

TEST_F(SeqFile, RecordLargerThanAPageGrowsTheBuffer)
{
	record_len = { 10000 };
	ASSERT_EQ(seq_open(&file, &model_ops), 0);
	std::vector<char> buf(20000);
	loff_t pos = 0;
	ASSERT_EQ(seq_read(&file, buf.data(), buf.size(), &pos), 10000);
	auto *m = (struct seq_file *)file.private_data;
	EXPECT_EQ(m->size, 16384u); // 4096 doubled twice
	EXPECT_EQ(std::string(buf.data(), 10000), expected_text());
}

TEST_F(SeqFile, SeeksReplayToTheOffset)
{
	record_len = { 100, 5000, 200, 7000 };
	std::string all = expected_text();
	ASSERT_EQ(seq_open(&file, &model_ops), 0);

	for (loff_t off : { (loff_t)0, (loff_t)50, (loff_t)100, (loff_t)5099, (loff_t)5100, (loff_t)5350,
			    (loff_t)all.size() - 1 }) {
		SCOPED_TRACE(off);
		ASSERT_EQ(seq_lseek(&file, off, SEEK_SET), off);
		loff_t pos = off;
		EXPECT_EQ(read_all(333, &pos), all.substr((size_t)off));
	}
	EXPECT_EQ(seq_lseek(&file, 0, 2), -EINVAL);
	EXPECT_EQ(seq_lseek(&file, -1, SEEK_SET), -EINVAL);
	file.f_pos = 10;
	EXPECT_EQ(seq_lseek(&file, 5, SEEK_CUR), 15);
}

TEST_F(SeqFile, ReadAtZeroRestarts)
{
	record_len = { 30, 30, 30 };
	ASSERT_EQ(seq_open(&file, &model_ops), 0);
	char buf[64];
	loff_t pos = 0;
	ASSERT_EQ(seq_read(&file, buf, 40, &pos), 40); // whole records fill, the request cuts
	pos = 0;
	ASSERT_EQ(seq_read(&file, buf, 30, &pos), 30);
	EXPECT_EQ(std::string(buf, 30), expected_text().substr(0, 30));
}

TEST(SeqOutput, HelpersRespectTheBufferEdge)
{
	char raw[8];
	struct seq_file m = {};
	m.buf = raw;
	m.size = sizeof(raw);

	seq_puts(&m, "abcdefg"); // 7 + 0 would reach 8 with count + len >= size? 7 < 8: fits
	EXPECT_EQ(m.count, 7u);
	seq_putc(&m, 'h');
	EXPECT_EQ(m.count, 8u); // full: that is also the overflow state
	seq_putc(&m, 'i');
	EXPECT_EQ(m.count, 8u);

	m.count = 0;
	seq_puts(&m, "abcdefgh"); // exactly the free space: overflow
	EXPECT_TRUE(seq_has_overflowed(&m));

	m.count = 0;
	seq_put_hex_ll(&m, nullptr, 0, 0);
	EXPECT_EQ(std::string(raw, m.count), "0");
	m.count = 0;
	seq_put_hex_ll(&m, nullptr, 0x1234, 8);
	EXPECT_EQ(std::string(raw, m.count), "00001234");
	m.count = 0;
	seq_put_decimal_ll(&m, " ", -42);
	EXPECT_EQ(std::string(raw, m.count), " -42");
	m.count = 0;
	seq_put_decimal_ull_width(&m, nullptr, 7, 3);
	EXPECT_EQ(std::string(raw, m.count), "  7");
	m.count = 0;
	seq_printf(&m, "%d", 1234567); // 7 chars fit with room for the terminator
	EXPECT_EQ(m.count, 7u);
	seq_printf(&m, "x");
	EXPECT_TRUE(seq_has_overflowed(&m));
}

} // namespace
