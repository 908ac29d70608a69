// The store side of the kernel log: the static ring that takes records from
// the first instruction, turning a formatted message into a record (level
// and flags, time stamp, caller id, continuation, truncation), and the
// printed text forms of a record.
//
// vprintk_store runs with local interrupts off and is safe in NMI context:
// it touches only the lock-free ring, per-CPU counters and the formatter.
#include <orvek/kernel.h>
#include <orvek/moduleparam.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

#include "internal.h"

// ---- The static ring: 256 KiB of text, 8192 descriptors ----

#define PRB_STATIC_TEXT_BITS LOG_BUF_SHIFT
#define PRB_STATIC_DESC_BITS (LOG_BUF_SHIFT - PRB_AVGBITS)
#define PRB_STATIC_DESCS (1U << PRB_STATIC_DESC_BITS)

template <typename T> struct prb_static_array {
	T a[PRB_STATIC_DESCS];
};

// The values prb_init would set, computed at compile time: the last slot
// holds the reusable bootstrap descriptor; the first info's number makes the
// first record number 0.
static constexpr prb_static_array<struct prb_desc> make_static_descs()
{
	prb_static_array<struct prb_desc> d{};
	d.a[PRB_STATIC_DESCS - 1].state_var.counter = (long)DESC0_SV(PRB_STATIC_DESC_BITS);
	d.a[PRB_STATIC_DESCS - 1].text_blk_lpos.begin = LPOS_NODATA;
	d.a[PRB_STATIC_DESCS - 1].text_blk_lpos.next = LPOS_NODATA;
	return d;
}

static constexpr prb_static_array<struct printk_info> make_static_infos()
{
	prb_static_array<struct printk_info> i{};
	i.a[0].seq = -(u64)PRB_STATIC_DESCS;
	i.a[PRB_STATIC_DESCS - 1].seq = 0;
	return i;
}

static char __log_buf[1U << LOG_BUF_SHIFT] __aligned(8);
constinit static prb_static_array<struct prb_desc> printk_rb_static_descs = make_static_descs();
constinit static prb_static_array<struct printk_info> printk_rb_static_infos = make_static_infos();

extern "C" {
constinit struct printk_ringbuffer printk_rb_static = {
	.desc_ring =
		{
			.count_bits = PRB_STATIC_DESC_BITS,
			.descs = printk_rb_static_descs.a,
			.infos = printk_rb_static_infos.a,
			.head_id = ATOMIC_LONG_INIT((long)DESC0_ID(PRB_STATIC_DESC_BITS)),
			.tail_id = ATOMIC_LONG_INIT((long)DESC0_ID(PRB_STATIC_DESC_BITS)),
			.last_finalized_id = ATOMIC_LONG_INIT((long)DESC0_ID(PRB_STATIC_DESC_BITS)),
		},
	.text_data_ring =
		{
			.size_bits = PRB_STATIC_TEXT_BITS,
			.data = __log_buf,
			.head_lpos = ATOMIC_LONG_INIT((long)BLK0_LPOS(PRB_STATIC_TEXT_BITS)),
			.tail_lpos = ATOMIC_LONG_INIT((long)BLK0_LPOS(PRB_STATIC_TEXT_BITS)),
		},
	.fail = ATOMIC_LONG_INIT(0),
};

struct printk_ringbuffer *prb = &printk_rb_static;
char *log_buf = __log_buf;
u32 log_buf_len = 1U << LOG_BUF_SHIFT;
// Written once by setup_log_buf; read-only afterwards.
bool __printk_percpu_data_ready;
bool printk_time = true;
int default_message_loglevel = MESSAGE_LOGLEVEL_DEFAULT;
}

__module_param_call(time, "printk.time", param_ops_bool, &printk_time, 0644, -1, 0);

extern "C" bool printk_percpu_data_ready(void)
{
	return __printk_percpu_data_ready;
}

// ---- Recursion limit ----

#define PRINTK_MAX_RECURSION 3

static DEFINE_PER_CPU(u8, printk_count);
static DEFINE_PER_CPU(u8, printk_count_nmi);
static u8 printk_count_early;
static u8 printk_count_nmi_early;

static u8 *__printk_recursion_counter(void)
{
	if (in_nmi())
		return printk_percpu_data_ready() ? this_cpu_ptr(&printk_count_nmi) : &printk_count_nmi_early;
	return printk_percpu_data_ready() ? this_cpu_ptr(&printk_count) : &printk_count_early;
}

// Disables interrupts and counts one level; false (interrupts as before)
// when this context already nests too deep.
static bool printk_enter_irqsave(u8 **recursion_ptr, unsigned long *flags)
{
	local_irq_save(*flags);
	*recursion_ptr = __printk_recursion_counter();
	if (**recursion_ptr > PRINTK_MAX_RECURSION) {
		local_irq_restore(*flags);
		return false;
	}
	(**recursion_ptr)++;
	return true;
}

static void printk_exit_irqrestore(u8 *recursion_ptr, unsigned long flags)
{
	(*recursion_ptr)--;
	local_irq_restore(flags);
}

// ---- Records ----

static u32 printk_caller_id(void)
{
	return in_task() ? (u32)task_pid_nr(current) : 0x80000000U + raw_smp_processor_id();
}

extern "C" u16 printk_parse_prefix(const char *text, int *level, enum printk_info_flags *flags)
{
	u16 prefix_len = 0;

	while (text[0] == KERN_SOH_ASCII && text[1]) {
		char c = text[1];
		if (c >= '0' && c <= '7') {
			if (level && *level == LOGLEVEL_DEFAULT)
				*level = c - '0';
		} else if (c == 'c') {
			if (flags)
				*flags = (enum printk_info_flags)(*flags | LOG_CONT);
		} else {
			break;
		}
		prefix_len += 2;
		text += 2;
	}
	return prefix_len;
}

static u16 printk_sprint(char *text, u16 size, int facility, enum printk_info_flags *flags, const char *fmt,
			 va_list args)
{
	va_list ap;

	va_copy(ap, args);
	u16 text_len = (u16)vscnprintf(text, size, fmt, ap);
	va_end(ap);
	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		*flags = (enum printk_info_flags)(*flags | LOG_NEWLINE);
	}
	if (facility == 0) {
		u16 prefix_len = printk_parse_prefix(text, nullptr, nullptr);
		if (prefix_len) {
			text_len -= prefix_len;
			memmove(text, text + prefix_len, text_len);
		}
	}
	// The "console" trace event fires here once tracing exists.
	return text_len;
}

// A quarter of the buffer at most, with room for the marker when the
// text is long enough to carry it.
static const char trunc_msg[] = "<truncated>";

static void truncate_msg(u16 *text_len, u16 *trunc_msg_len)
{
	u32 max_text_len = log_buf_len / 4;

	if (*text_len > max_text_len)
		*text_len = (u16)max_text_len;
	*trunc_msg_len = (u16)(sizeof(trunc_msg) - 1);
	if (*text_len >= *trunc_msg_len)
		*text_len = (u16)(*text_len - *trunc_msg_len);
	else
		*trunc_msg_len = 0;
}

extern "C" int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
			     va_list args)
{
	struct prb_reserved_entry e;
	enum printk_info_flags flags = (enum printk_info_flags)0;
	struct printk_record r;
	unsigned long irqflags;
	u16 trunc_msg_len = 0;
	char prefix_buf[8];
	u8 *recursion_ptr;
	u16 reserve_size;
	va_list args2;
	u16 text_len;
	int ret = 0;

	if (!printk_enter_irqsave(&recursion_ptr, &irqflags))
		return 0;

	// Taken first, so that it is close to the call.
	u64 ts_nsec = local_clock();
	u32 caller_id = printk_caller_id();

	va_copy(args2, args);
	int full = vsnprintf(prefix_buf, sizeof(prefix_buf), fmt, args2);
	va_end(args2);
	reserve_size = (u16)min_t(int, full + 1, PRINTKRB_RECORD_MAX);

	if (facility == 0)
		printk_parse_prefix(prefix_buf, &level, &flags);
	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dev_info)
		flags = (enum printk_info_flags)(flags | LOG_NEWLINE);

	if (flags & LOG_CONT) {
		prb_rec_init_wr(&r, reserve_size);
		if (prb_reserve_in_last(&e, prb, &r, caller_id, PRINTKRB_RECORD_MAX)) {
			text_len = printk_sprint(&r.text_buf[r.info->text_len], reserve_size, facility, &flags, fmt,
						 args);
			r.info->text_len = (u16)(r.info->text_len + text_len);
			if (flags & LOG_NEWLINE) {
				r.info->flags |= LOG_NEWLINE;
				prb_final_commit(&e);
			} else {
				prb_commit(&e);
			}
			ret = text_len;
			goto out;
		}
	}

	prb_rec_init_wr(&r, reserve_size);
	if (!prb_reserve(&e, prb, &r)) {
		truncate_msg(&reserve_size, &trunc_msg_len);
		prb_rec_init_wr(&r, reserve_size + trunc_msg_len);
		// Dropped: the counter and the interrupt state are undone below.
		if (!prb_reserve(&e, prb, &r))
			goto out;
	}

	text_len = printk_sprint(&r.text_buf[0], reserve_size, facility, &flags, fmt, args);
	if (trunc_msg_len)
		memcpy(&r.text_buf[text_len], trunc_msg, trunc_msg_len);
	r.info->text_len = (u16)(text_len + trunc_msg_len);
	r.info->facility = (u8)facility;
	r.info->level = level & 7;
	r.info->flags = flags & 0x1f;
	r.info->ts_nsec = ts_nsec;
	r.info->caller_id = caller_id;
	if (dev_info)
		memcpy(&r.info->dev_info, dev_info, sizeof(r.info->dev_info));

	// Only committed: a continuation of the same caller may extend it.
	if (flags & LOG_NEWLINE)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	ret = text_len + trunc_msg_len;
out:
	printk_exit_irqrestore(recursion_ptr, irqflags);
	return ret;
}

// ---- Printed forms ----

extern "C" size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;

	if (syslog)
		len = (size_t)scnprintf(buf, PRINTK_PREFIX_MAX, "<%u>", info->facility * 8U + info->level);
	if (time) {
		unsigned long long ts = info->ts_nsec;
		unsigned long rem_nsec = (unsigned long)(ts % 1000000000ULL);
		len += (size_t)scnprintf(buf + len, PRINTK_PREFIX_MAX - len, "[%5lu.%06lu]",
					 (unsigned long)(ts / 1000000000ULL), rem_nsec / 1000);
		buf[len++] = ' ';
		buf[len] = '\0';
	}
	return len;
}

// Rewrites the record's text in place into prefixed lines ending in
// newlines; returns the length written without the terminating zero.
extern "C" size_t record_print_text(struct printk_record *r, bool syslog, bool time)
{
	size_t text_len = r->info->text_len;
	size_t buf_size = r->text_buf_size;
	char *text = r->text_buf;
	char prefix[PRINTK_PREFIX_MAX];
	bool truncated = false;
	size_t prefix_len;
	size_t line_len;
	size_t len = 0;
	char *next;

	if (text_len > buf_size)
		text_len = buf_size;
	prefix_len = info_print_prefix(r->info, syslog, time, prefix);

	for (;;) {
		next = (char *)memchr(text, '\n', text_len);
		if (next)
			line_len = (size_t)(next - text);
		else {
			// A last line without newline after a truncation is dropped.
			if (truncated)
				break;
			line_len = text_len;
		}

		if (len + prefix_len + text_len + 1 + 1 > buf_size) {
			if (len + prefix_len + line_len + 1 + 1 > buf_size)
				break;
			text_len = buf_size - len - prefix_len - 1 - 1;
			truncated = true;
		}

		memmove(text + prefix_len, text, text_len);
		memcpy(text, prefix, prefix_len);
		len += prefix_len + line_len + 1;
		if (text_len == line_len) {
			// The store removed the final newline; put it back.
			text[prefix_len + line_len] = '\n';
			break;
		}
		text += prefix_len + line_len + 1;
		text_len -= line_len + 1;
	}

	if (buf_size > 0)
		r->text_buf[len] = 0;
	return len;
}

extern "C" size_t get_record_print_text_size(struct printk_info *info, unsigned int line_count, bool syslog,
					     bool time)
{
	char prefix[PRINTK_PREFIX_MAX];
	size_t prefix_len = info_print_prefix(info, syslog, time, prefix);

	return (prefix_len * line_count) + info->text_len + 1;
}
