// Shared helpers of the kernel log's host tests.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "kernel_names.h"

#include <orvek/irqflags.h>
#include <orvek/string.h>
#include <orvek/types.h>

#include "../../../kernel/printk/internal.h"

namespace printk_test {
extern std::atomic<u64> clock_ns;
// Runs once at the next copy to user space, then clears itself.
extern std::function<void()> on_copy_to_user;
// Runs inside the store path (it takes the time stamp there).
extern std::function<void()> on_clock;
// What capable() answers.
extern bool capable_result;

// A ring over its own arrays, for tests that must not share the log's.
struct TestRing {
	std::vector<char> text;
	std::vector<struct prb_desc> descs;
	std::vector<struct printk_info> infos;
	struct printk_ringbuffer rb;

	TestRing(unsigned textbits, unsigned descbits)
		: text(1UL << textbits), descs(1UL << descbits), infos(1UL << descbits)
	{
		prb_init(&rb, text.data(), textbits, descs.data(), descbits, infos.data());
	}
};

// Points the log at a ring for the life of the object.
struct UseRing {
	struct printk_ringbuffer *saved;
	u32 saved_len;
	explicit UseRing(struct printk_ringbuffer *rb, u32 len)
	{
		saved = prb;
		saved_len = log_buf_len;
		prb = rb;
		log_buf_len = len;
	}
	~UseRing()
	{
		prb = saved;
		log_buf_len = saved_len;
	}
};

// Writes one record with the given text and commit mode; false when the
// ring refused it.
inline bool write_record(struct printk_ringbuffer *rb, const std::string &s, bool final_commit = true,
			 u32 caller_id = 1)
{
	struct prb_reserved_entry e;
	struct printk_record r;
	prb_rec_init_wr(&r, (unsigned)s.size());
	if (!prb_reserve(&e, rb, &r))
		return false;
	if (!s.empty())
		memcpy(r.text_buf, s.data(), s.size());
	r.info->text_len = (u16)s.size();
	r.info->caller_id = caller_id;
	if (final_commit)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	return true;
}

// Reads the record at or after seq: its number and text; false if none.
inline bool read_record(struct printk_ringbuffer *rb, u64 seq, u64 *got, std::string *text)
{
	struct printk_info info;
	static thread_local char buf[2048];
	struct printk_record r;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	if (!prb_read_valid(rb, seq, &r))
		return false;
	*got = info.seq;
	*text = std::string(buf, std::min<size_t>(info.text_len, sizeof(buf)));
	return true;
}
} // namespace printk_test
