// The kernel log interface. A record's level travels as a two-byte prefix:
// byte 1 (SOH) followed by '0' (emergency) to '7' (debug), or 'c' for a
// continuation of the previous record.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define KERN_SOH "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"

#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7
#define LOGLEVEL_DEFAULT (-1)
// The caller is in the scheduler or holds its locks: store only, print later.
#define LOGLEVEL_SCHED (-2)

#define CONSOLE_LOGLEVEL_SILENT 0
#define CONSOLE_LOGLEVEL_MIN 1
#define CONSOLE_LOGLEVEL_DEFAULT 3
#define CONSOLE_LOGLEVEL_QUIET 3
#define CONSOLE_LOGLEVEL_DEBUG 10
#define CONSOLE_LOGLEVEL_MOTORMOUTH 15
#define MESSAGE_LOGLEVEL_DEFAULT 4

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

struct dev_printk_info;

__BEGIN_DECLS
__printf(1, 2) int printk(const char *fmt, ...);
__printf(1, 2) int _printk(const char *fmt, ...);
int vprintk(const char *fmt, va_list args);
int vprintk_default(const char *fmt, va_list args);
int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt, va_list args);
// Store only; console output is left to this CPU's IRQ work.
int vprintk_deferred(const char *fmt, va_list args);
__printf(1, 2) int _printk_deferred(const char *fmt, ...);
// Current console level: records below it reach the consoles.
extern int console_loglevel;
// The level of messages that name none, the lowest console level syslog
// may set, and the level syslog's "console on" restores.
extern int default_message_loglevel;
extern int minimum_console_loglevel;
extern int default_console_loglevel;
// While set, every new message is dropped (set by a panic).
extern int suppress_printk;
extern int printk_delay_msec;
// Makes every message reach the consoles (for reports that must be seen).
void console_verbose(void);
void wake_up_klogd(void);
void defer_console_output(void);
void printk_trigger_flush(void);
int __printk_ratelimit(const char *func);
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs);
// Sections whose printk calls store only (console drivers, the hand-over).
void __printk_safe_enter(void);
void __printk_safe_exit(void);
bool printk_percpu_data_ready(void);
char *log_buf_addr_get(void);
u32 log_buf_len_get(void);
__END_DECLS

#define printk_deferred(fmt, ...) _printk_deferred(fmt, ##__VA_ARGS__)
#define printk_ratelimit() __printk_ratelimit(__func__)

#define pr_emerg(fmt, ...) printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)

// Once per call site; the flag lives with the once-only warnings, so that
// re-arming them re-arms these too. True when this call printed.
#define printk_once(fmt, ...)                                              \
	({                                                                 \
		static bool __section(".data.once") __print_once;          \
		bool __ret_print_once = !__print_once;                     \
		if (!__print_once) {                                       \
			__print_once = true;                               \
			printk(fmt, ##__VA_ARGS__);                        \
		}                                                          \
		__ret_print_once;                                          \
	})
#define pr_err_once(fmt, ...) printk_once(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info_once(fmt, ...) printk_once(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)


__BEGIN_DECLS
void setup_log_buf(int early);
__END_DECLS
