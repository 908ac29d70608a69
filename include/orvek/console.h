// Consoles: the drivers the kernel log is printed on.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// Start at the beginning of the buffered log instead of the next new record.
#define CONSOLE_FLAG_REPLAY 0x01
// Backs /dev/console; always set on the head of the list.
#define CONSOLE_FLAG_TTY 0x02
#define CONSOLE_FLAG_ON 0x04
// Boot console, replaced once a real console registers.
#define CONSOLE_FLAG_EARLY 0x08
#define CONSOLE_FLAG_OFFLINE_OK 0x10
#define CONSOLE_FLAG_BRAILLE 0x20
#define CONSOLE_FLAG_EXT_FORMAT 0x40

struct tty_driver;

struct console {
	char name[16];
	void (*write)(struct console *con, const char *s, unsigned int n);
	int (*read)(struct console *con, char *s, unsigned int n);
	struct tty_driver *(*device)(struct console *con, int *index);
	void (*unblank)(void);
	int (*setup)(struct console *con, char *options);
	int (*exit)(struct console *con);
	int (*match)(struct console *con, char *name, int idx, char *options);
	short flags;
	short index;
	int cflag;
	unsigned int ispeed;
	unsigned int ospeed;
	u64 seq;
	unsigned long dropped;
	void *data;
	struct console *next; // guarded by the console lock
};

// console_msg_format: plain lines, or lines with the syslog "<N>" prefix.
#define MSG_FORMAT_DEFAULT 0
#define MSG_FORMAT_SYSLOG 1

enum con_flush_mode {
	CONSOLE_FLUSH_PENDING,
	CONSOLE_REPLAY_ALL,
};

__BEGIN_DECLS
void register_console(struct console *con);
int unregister_console(struct console *con);
// Platform code names a console that should back /dev/console.
int add_preferred_console(const char *name, int idx, char *options);
int console_setup(char *str);
extern int console_set_on_cmdline;
extern struct console *console_drivers;
// The console lock: its holder prints every pending record on release.
void console_lock(void);
int console_trylock(void);
void console_unlock(void);
int is_console_locked(void);
void console_conditional_schedule(void);
void console_unblank(void);
void console_flush_on_panic(enum con_flush_mode mode);
struct tty_driver *console_device(int *index);
void console_stop(struct console *con);
void console_start(struct console *con);
void suspend_console(void);
void resume_console(void);
// Waits until the consoles printed what is logged now (may sleep).
bool pr_flush(int timeout_ms, bool reset_on_progress);
// The active early console, or null.
extern struct console *early_console;
__printf(1, 2) void early_printk(const char *fmt, ...);
__END_DECLS


__BEGIN_DECLS
void console_init(void);
__END_DECLS

__BEGIN_DECLS
// Makes the VGA text console the console switch.
void select_vga_console(void);
__END_DECLS
