// Shared state of the kernel log's files (store path, consoles, syslog,
// buffer set-up). Not an interface for the rest of the kernel.
#pragma once

#include <orvek/compiler.h>
#include <orvek/console.h>
#include <orvek/printk.h>
#include <orvek/types.h>

#include "printk_ringbuffer.h"

// Record flags of printk_info.flags.
enum printk_info_flags {
	LOG_NEWLINE = 2,
	LOG_CONT = 8,
};

// Text of one record including the formatter's terminating zero: 1024
// minus a 32-byte allowance for the printed prefix.
#define PRINTK_PREFIX_MAX 32
#define PRINTKRB_RECORD_MAX (1024 - PRINTK_PREFIX_MAX)
#define PRINTK_MESSAGE_MAX 1024
#define CONSOLE_EXT_LOG_MAX 8192
#define DROPPED_TEXT_MAX 64

#define LOG_BUF_SHIFT 18
#define PRB_AVGBITS 5

// Deferred work bits of printk_pending.
#define PRINTK_PENDING_WAKEUP 0x01
#define PRINTK_PENDING_OUTPUT 0x02

struct latched_seq;
struct ratelimit_state;
struct ctl_table;

#define MAX_CMDLINECONSOLES 8

// One preferred console; an empty name ends the table.
struct console_cmdline {
	char name[16];
	int index;
	bool user_specified; // from "console=" rather than platform code
	char *options;
	char *brl_options;
};

__BEGIN_DECLS
// The ring in use: the static one until setup_log_buf switches it once.
extern struct printk_ringbuffer *prb;
extern struct printk_ringbuffer printk_rb_static;
extern char *log_buf;
extern u32 log_buf_len;
extern bool printk_time;
extern bool ignore_loglevel;
extern int suppress_panic_printk;
extern bool __printk_percpu_data_ready;
extern int console_msg_format;

u16 printk_parse_prefix(const char *text, int *level, enum printk_info_flags *flags);
int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
		  va_list args);
size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf);
size_t record_print_text(struct printk_record *r, bool syslog, bool time);
size_t get_record_print_text_size(struct printk_info *info, unsigned int line_count, bool syslog, bool time);

// /dev/kmsg record form (also for extended-format consoles).
size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info);
size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len, struct dev_printk_info *dev_info);
// The first record from start (below max) such that it and all newer ones
// fit into size bytes when printed.
u64 find_first_fitting_seq(u64 start_seq, u64 max_seq, size_t size, bool syslog, bool time);
u64 latched_clear_seq(void);

// Buffer set-up (printk_buf.cpp).
extern unsigned long new_log_buf_len;
void log_buf_len_update(u64 size);

// The preferred-console table (console_cmdline.cpp).
extern struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
extern int preferred_console;
int __add_preferred_console(const char *name, int idx, char *options, char *brl_options, bool user_specified);

// Sysctls (printk_sysctl.cpp); registered by the late initcall.
extern struct ratelimit_state printk_ratelimit_state;
void printk_sysctl_init(void);
int devkmsg_sysctl_set_loglvl(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_minmax_sysadmin(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				  loff_t *ppos);

// Console side (console.cpp).
bool console_trylock_spinning(void);
void __wake_up_klogd(int val);
bool is_printk_cpu_panic_other(void);
u64 syslog_seq_for_replay(void);
__END_DECLS
