// The syslog interface of the kernel log: action numbers of the system
// call and /proc/kmsg, and the /dev/kmsg write policy.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#ifndef __user
#define __user
#endif

#define SYSLOG_ACTION_CLOSE 0
#define SYSLOG_ACTION_OPEN 1
#define SYSLOG_ACTION_READ 2
#define SYSLOG_ACTION_READ_ALL 3
#define SYSLOG_ACTION_READ_CLEAR 4
#define SYSLOG_ACTION_CLEAR 5
#define SYSLOG_ACTION_CONSOLE_OFF 6
#define SYSLOG_ACTION_CONSOLE_ON 7
#define SYSLOG_ACTION_CONSOLE_LEVEL 8
#define SYSLOG_ACTION_SIZE_UNREAD 9
#define SYSLOG_ACTION_SIZE_BUFFER 10

#define SYSLOG_FROM_READER 0
#define SYSLOG_FROM_PROC 1

// "<N>" of a record: facility * 8 + level.
#define LOG_LEVEL(v) ((v) & 0x07)
#define LOG_FACILITY(v) (((v) >> 3) & 0xff)

// /dev/kmsg write policy bits; 0 is "ratelimit".
#define DEVKMSG_LOG_MASK_DEFAULT 0
#define DEVKMSG_LOG_MASK_ON 1
#define DEVKMSG_LOG_MASK_OFF 2
#define DEVKMSG_LOG_MASK_LOCK 4

struct wait_queue_head;
struct file_operations;

__BEGIN_DECLS
int do_syslog(int type, char __user *buf, int len, int source);
int check_syslog_permissions(int type, int source);
// Read-all actions: the newest records since the last clear that fit.
int syslog_print_all(char __user *buf, int size, bool clear);
// A /dev/kmsg write's optional "<N>" prefix: level, facility (never 0)
// and where the text starts.
int devkmsg_parse_prefix(char *line, int *facility, int *level, char **text);
int __control_devkmsg(const char *str);
extern unsigned int devkmsg_log;
extern char devkmsg_log_str[10];
extern int dmesg_restrict;
// Readers of /dev/kmsg and syslog sleep here until records arrive.
extern struct wait_queue_head log_wait;
// /dev/kmsg, character device 1:11.
extern const struct file_operations kmsg_fops;
__END_DECLS
