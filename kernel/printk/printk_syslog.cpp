// The readers' side of the kernel log that user space sees: the /dev/kmsg
// record format and write parsing, and the syslog actions with their
// shared reading position and the "clear" mark.
//
// syslog_lock (a mutex; holders may sleep) guards syslog_seq,
// syslog_partial and syslog_time, and serialises writers of clear_seq,
// which readers in any context read lock-free through its latch.
#include <orvek/capability.h>
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/mutex.h>
#include <orvek/panic.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/syslog.h>
#include <orvek/uaccess.h>
#include <orvek/wait.h>
#include <arch/ptrace.h>

#include "internal.h"

#ifndef CAP_SYSLOG
#define CAP_SYSLOG 34
#endif

// Two copies selected by the low bit of the sequence count, so that a
// reader interrupted by a writer (even from NMI) always finds a stable one.
struct latched_seq {
	unsigned int seqcount;
	u64 val[2];
};
static_assert(sizeof(struct latched_seq) == 24);
static_assert(offsetof(struct latched_seq, val) == 8);

static DEFINE_MUTEX(syslog_lock);
static u64 syslog_seq __guarded_by(&syslog_lock);
static size_t syslog_partial __guarded_by(&syslog_lock);
static bool syslog_time __guarded_by(&syslog_lock);

extern "C" {
// Written under syslog_lock only.
struct latched_seq clear_seq = {0, {0, 0}};
int dmesg_restrict;
// /dev/kmsg write policy; DEVKMSG_LOG_MASK_LOCK once the command line set it.
unsigned int devkmsg_log;
char devkmsg_log_str[10] = "ratelimit";
}

static void latched_seq_write(struct latched_seq *ls, u64 val)
{
	__atomic_fetch_add(&ls->seqcount, 1, __ATOMIC_SEQ_CST);
	WRITE_ONCE(ls->val[0], val);
	__atomic_fetch_add(&ls->seqcount, 1, __ATOMIC_SEQ_CST);
	WRITE_ONCE(ls->val[1], val);
}

static u64 latched_seq_read_nolock(struct latched_seq *ls)
{
	unsigned int seq;
	u64 val;

	do {
		seq = __atomic_load_n(&ls->seqcount, __ATOMIC_ACQUIRE);
		val = READ_ONCE(ls->val[seq & 1]);
		smp_rmb();
	} while (__atomic_load_n(&ls->seqcount, __ATOMIC_ACQUIRE) != seq);
	return val;
}

extern "C" u64 latched_clear_seq(void)
{
	return latched_seq_read_nolock(&clear_seq);
}

extern "C" u64 syslog_seq_for_replay(void)
{
	mutex_lock(&syslog_lock);
	u64 seq = syslog_seq;
	mutex_unlock(&syslog_lock);
	return seq;
}

// ---- The /dev/kmsg record ----

extern "C" size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info)
{
	u64 ts_usec = info->ts_nsec / 1000;

	return (size_t)scnprintf(buf, size, "%u,%llu,%llu,%c%s;", (info->facility << 3) | info->level,
				 (unsigned long long)info->seq, (unsigned long long)ts_usec,
				 (info->flags & LOG_CONT) ? 'c' : '-', "");
}

// Bytes below the blank, from 0x7f up, and the backslash are escaped;
// appending stops silently at the end of the buffer.
static size_t append_char(char **pp, char *e, char c)
{
	if (*pp < e)
		*(*pp)++ = c;
	return 1;
}

static size_t msg_add_ext_text(char *buf, size_t size, const char *text, size_t text_len, unsigned char endc)
{
	char *p = buf, *e = buf + size;

	for (size_t i = 0; i < text_len; i++) {
		unsigned char c = (unsigned char)text[i];
		if (c < ' ' || c >= 127 || c == '\\')
			p += scnprintf(p, (size_t)(e - p), "\\x%02x", c);
		else
			append_char(&p, e, (char)c);
	}
	append_char(&p, e, (char)endc);
	return (size_t)(p - buf);
}

static size_t msg_add_dict_text(char *buf, size_t size, const char *key, const char *val)
{
	size_t val_len = strlen(val);

	if (!val_len)
		return 0;
	size_t len = msg_add_ext_text(buf, size, "", 0, ' ');
	len += msg_add_ext_text(buf + len, size - len, key, strlen(key), '=');
	len += msg_add_ext_text(buf + len, size - len, val, val_len, '\n');
	return len;
}

extern "C" size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len,
				     struct dev_printk_info *dev_info)
{
	size_t len = msg_add_ext_text(buf, size, text, text_len, '\n');

	if (!dev_info)
		return len;
	len += msg_add_dict_text(buf + len, size - len, "SUBSYSTEM", dev_info->subsystem);
	len += msg_add_dict_text(buf + len, size - len, "DEVICE", dev_info->device);
	return len;
}

extern "C" int devkmsg_parse_prefix(char *line, int *facility, int *level, char **text)
{
	*level = default_message_loglevel;
	*facility = 1;
	*text = line;
	if (line[0] == '<') {
		char *endp = nullptr;
		unsigned long u = simple_strtoul(line + 1, &endp, 10);
		if (endp && endp[0] == '>') {
			*level = (int)LOG_LEVEL(u);
			if (LOG_FACILITY(u) != 0)
				*facility = (int)LOG_FACILITY(u);
			*text = endp + 1;
		}
	}
	return 0;
}

extern "C" int __control_devkmsg(const char *str)
{
	size_t len;

	if (!str)
		return -EINVAL;
	len = strlen("on");
	if (!strncmp(str, "on", len)) {
		devkmsg_log = DEVKMSG_LOG_MASK_ON;
		return (int)len;
	}
	len = strlen("off");
	if (!strncmp(str, "off", len)) {
		devkmsg_log = DEVKMSG_LOG_MASK_OFF;
		return (int)len;
	}
	len = strlen("ratelimit");
	if (!strncmp(str, "ratelimit", len)) {
		devkmsg_log = DEVKMSG_LOG_MASK_DEFAULT;
		return (int)len;
	}
	return -EINVAL;
}

static int __init control_devkmsg(char *str)
{
	if (__control_devkmsg(str) < 0) {
		printk(KERN_WARNING "printk: printk.devkmsg: bad option string '%s'\n", str ? str : "");
		return 1;
	}
	if (devkmsg_log == DEVKMSG_LOG_MASK_ON)
		strcpy(devkmsg_log_str, "on");
	else if (devkmsg_log == DEVKMSG_LOG_MASK_OFF)
		strcpy(devkmsg_log_str, "off");
	devkmsg_log |= DEVKMSG_LOG_MASK_LOCK;
	return 1;
}
__setup("printk.devkmsg=", control_devkmsg);

// ---- Syslog ----

extern "C" u64 find_first_fitting_seq(u64 start_seq, u64 max_seq, size_t size, bool syslog, bool time)
{
	struct printk_info info;
	unsigned int line_count;
	size_t len = 0;
	u64 seq;

	prb_for_each_info(start_seq, prb, seq, &info, &line_count)
	{
		if (info.seq >= max_seq)
			break;
		len += get_record_print_text_size(&info, line_count, syslog, time);
	}
	// Records that arrived meanwhile are not counted.
	if (seq < max_seq)
		max_seq = seq;

	prb_for_each_info(start_seq, prb, seq, &info, &line_count)
	{
		if (len <= size || info.seq >= max_seq)
			break;
		len -= get_record_print_text_size(&info, line_count, syslog, time);
	}
	return seq;
}

static bool syslog_record_ready(u64 seq)
{
	return prb_read_valid(prb, seq, nullptr);
}

static int syslog_print(char __user *buf, int size)
{
	struct printk_info info;
	struct printk_record r;
	int len = 0;
	u64 seq;

	char *text = (char *)kmalloc(PRINTK_MESSAGE_MAX, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	prb_rec_init_rd(&r, &info, text, PRINTK_MESSAGE_MAX);

	mutex_lock(&syslog_lock);
	// Wait for the record at syslog_seq; repeat if another reader moved
	// the position meanwhile.
	do {
		seq = syslog_seq;
		mutex_unlock(&syslog_lock);
		if (!syslog_record_ready(seq)) {
			struct wait_queue_entry wq;
			init_wait_entry(&wq, 0);
			for (;;) {
				long err = prepare_to_wait_event(&log_wait, &wq, TASK_INTERRUPTIBLE);
				if (syslog_record_ready(seq))
					break;
				if (err) {
					finish_wait(&log_wait, &wq);
					kfree(text);
					return (int)err;
				}
				schedule();
			}
			finish_wait(&log_wait, &wq);
		}
		mutex_lock(&syslog_lock);
	} while (syslog_seq != seq);

	while (size > 0) {
		size_t n, skip;
		int err;

		if (!prb_read_valid(prb, syslog_seq, &r))
			break;
		if (r.info->seq != syslog_seq) {
			syslog_seq = r.info->seq;
			syslog_partial = 0;
		}
		if (!syslog_partial)
			syslog_time = printk_time;
		skip = syslog_partial;
		n = record_print_text(&r, true, syslog_time);
		if (n - syslog_partial <= (size_t)size) {
			n -= syslog_partial;
			syslog_seq++;
			syslog_partial = 0;
		} else if (!len) {
			n = (size_t)size;
			syslog_partial += n;
		} else {
			n = 0;
		}
		if (!n)
			break;

		mutex_unlock(&syslog_lock);
		err = (int)copy_to_user(buf, text + skip, n);
		mutex_lock(&syslog_lock);
		if (err) {
			if (!len)
				len = -EFAULT;
			break;
		}
		len += (int)n;
		size -= (int)n;
		buf += n;
	}
	mutex_unlock(&syslog_lock);
	kfree(text);
	return len;
}

extern "C" int syslog_print_all(char __user *buf, int size, bool clear)
{
	struct printk_info info;
	struct printk_record r;
	int len = 0;
	u64 seq;

	char *text = (char *)kmalloc(PRINTK_MESSAGE_MAX, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	bool time = printk_time;
	seq = find_first_fitting_seq(latched_clear_seq(), -1ULL, (size_t)size, true, time);
	prb_rec_init_rd(&r, &info, text, PRINTK_MESSAGE_MAX);

	// seq ends as the number of the first record not copied: that is
	// where a clear stops.
	for (;;) {
		if (!prb_read_valid(prb, seq, &r))
			break;
		seq = r.info->seq;
		int textlen = (int)record_print_text(&r, true, time);
		if (len + textlen > size)
			break;
		if (copy_to_user(buf + len, text, (unsigned long)textlen)) {
			len = -EFAULT;
			break;
		}
		len += textlen;
		seq++;
	}

	if (clear) {
		mutex_lock(&syslog_lock);
		latched_seq_write(&clear_seq, seq);
		mutex_unlock(&syslog_lock);
	}
	kfree(text);
	return len;
}

static void syslog_clear(void)
{
	mutex_lock(&syslog_lock);
	latched_seq_write(&clear_seq, prb_next_seq(prb));
	mutex_unlock(&syslog_lock);
}

static int saved_console_loglevel = LOGLEVEL_DEFAULT;

extern "C" int check_syslog_permissions(int type, int source)
{
	// /proc/kmsg checked its opener already.
	if (source == SYSLOG_FROM_PROC && type != SYSLOG_ACTION_OPEN)
		goto ok;
	if (dmesg_restrict || (type != SYSLOG_ACTION_READ_ALL && type != SYSLOG_ACTION_SIZE_BUFFER)) {
		if (capable(CAP_SYSLOG))
			goto ok;
		if (capable(CAP_SYS_ADMIN)) {
			pr_warn_once("printk: %s (%d): Attempt to access syslog with CAP_SYS_ADMIN but no CAP_SYSLOG "
				     "(deprecated).\n",
				     current->comm, task_pid_nr(current));
			goto ok;
		}
		return -EPERM;
	}
ok:
	// The security modules' syslog hook decides last, once they exist.
	return 0;
}

extern "C" int do_syslog(int type, char __user *buf, int len, int source)
{
	struct printk_info info;
	bool clear = false;
	int error = check_syslog_permissions(type, source);

	if (error)
		return error;
	switch (type) {
	case SYSLOG_ACTION_CLOSE:
	case SYSLOG_ACTION_OPEN:
		break;
	case SYSLOG_ACTION_READ:
		if (!buf || len < 0)
			return -EINVAL;
		if (!len)
			return 0;
		if (!access_ok(buf, (unsigned long)len))
			return -EFAULT;
		error = syslog_print(buf, len);
		break;
	case SYSLOG_ACTION_READ_CLEAR:
		clear = true;
		[[fallthrough]];
	case SYSLOG_ACTION_READ_ALL:
		if (!buf || len < 0)
			return -EINVAL;
		if (!len)
			return 0;
		if (!access_ok(buf, (unsigned long)len))
			return -EFAULT;
		error = syslog_print_all(buf, len, clear);
		break;
	case SYSLOG_ACTION_CLEAR:
		syslog_clear();
		break;
	case SYSLOG_ACTION_CONSOLE_OFF:
		if (saved_console_loglevel == LOGLEVEL_DEFAULT)
			saved_console_loglevel = console_loglevel;
		console_loglevel = minimum_console_loglevel;
		break;
	case SYSLOG_ACTION_CONSOLE_ON:
		if (saved_console_loglevel != LOGLEVEL_DEFAULT) {
			console_loglevel = saved_console_loglevel;
			saved_console_loglevel = LOGLEVEL_DEFAULT;
		}
		break;
	case SYSLOG_ACTION_CONSOLE_LEVEL:
		if (len < 1 || len > 8)
			return -EINVAL;
		if (len < minimum_console_loglevel)
			len = minimum_console_loglevel;
		console_loglevel = len;
		saved_console_loglevel = LOGLEVEL_DEFAULT;
		break;
	case SYSLOG_ACTION_SIZE_UNREAD:
		mutex_lock(&syslog_lock);
		if (!prb_read_valid_info(prb, syslog_seq, &info, nullptr)) {
			mutex_unlock(&syslog_lock);
			return 0;
		}
		if (info.seq != syslog_seq) {
			syslog_seq = info.seq;
			syslog_partial = 0;
		}
		if (source == SYSLOG_FROM_PROC) {
			error = (int)(prb_next_seq(prb) - syslog_seq);
		} else {
			bool time = syslog_partial ? syslog_time : printk_time;
			unsigned int line_count;
			u64 seq;

			prb_for_each_info(syslog_seq, prb, seq, &info, &line_count)
			{
				error += (int)get_record_print_text_size(&info, line_count, true, time);
				time = printk_time;
			}
			error -= (int)syslog_partial;
		}
		mutex_unlock(&syslog_lock);
		break;
	case SYSLOG_ACTION_SIZE_BUFFER:
		error = (int)log_buf_len;
		break;
	default:
		error = -EINVAL;
		break;
	}
	return error;
}


// syslog(type, buf, len): the log read through the system call.
extern "C" long __x64_sys_syslog(const struct pt_regs *regs)
{
	return do_syslog((int)regs->di, (char __user *)regs->si, (int)regs->dx, SYSLOG_FROM_READER);
}

extern "C" long __ia32_sys_syslog(const struct pt_regs *regs)
{
	return do_syslog((int)regs->bx, (char __user *)(unsigned long)(u32)regs->cx, (int)regs->dx,
			 SYSLOG_FROM_READER);
}
