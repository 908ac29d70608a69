// A minimal kernel log, standing until the full log ring and console layer
// are built: levelled records kept in a static buffer, the console level,
// and replay of the buffered records to a console when it registers.
//
// Only the boot processor runs while this is in use, with interrupts off,
// so nothing here takes a lock.
#include <orvek/console.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

extern "C" {
int console_loglevel = CONSOLE_LOGLEVEL_DEFAULT;
struct console *early_console;
}

static bool ignore_loglevel;

#define CONSOLE_LOGLEVEL_MOTORMOUTH 15

extern "C" void console_verbose(void)
{
	if (console_loglevel)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}
static struct console *console_drivers;

// Records: a level byte, a 16-bit length, then the text. When the buffer
// is full the oldest records are dropped.
static constexpr size_t LOG_BUF_LEN = 1 << 17;
static char log_buf[LOG_BUF_LEN];
static size_t log_head, log_tail;
static int last_level = MESSAGE_LOGLEVEL_DEFAULT;

static size_t record_size(size_t pos)
{
	return 3 + (u8)log_buf[pos + 1] + ((size_t)(u8)log_buf[pos + 2] << 8);
}

static void log_store(int level, const char *text, size_t len)
{
	size_t need = 3 + len;
	if (need > LOG_BUF_LEN)
		return;
	if (log_head + need > LOG_BUF_LEN) {
		// Start over at the beginning: everything before is dropped.
		log_tail = log_head = 0;
	}
	log_buf[log_head] = (char)level;
	log_buf[log_head + 1] = (char)(len & 0xff);
	log_buf[log_head + 2] = (char)(len >> 8);
	memcpy(log_buf + log_head + 3, text, len);
	log_head += need;
}

static bool level_shown(int level)
{
	return ignore_loglevel || level < console_loglevel;
}

static void console_write_one(struct console *con, int level, const char *text, size_t len)
{
	if ((con->flags & CONSOLE_FLAG_ON) && con->write && level_shown(level))
		con->write(con, text, (unsigned int)len);
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	static char text[1024];
	size_t len = vscnprintf(text, sizeof(text), fmt, args);
	const char *p = text;
	int level = LOGLEVEL_DEFAULT;
	bool cont = false;
	while (p[0] == KERN_SOH_ASCII && p[1]) {
		if (p[1] >= '0' && p[1] <= '7')
			level = p[1] - '0';
		else if (p[1] == 'c')
			cont = true;
		p += 2;
	}
	len -= p - text;
	if (level == LOGLEVEL_DEFAULT)
		level = cont ? last_level : MESSAGE_LOGLEVEL_DEFAULT;
	last_level = level;

	log_store(level, p, len);
	for (struct console *con = console_drivers; con; con = con->next)
		console_write_one(con, level, p, len);
	return (int)len;
}

extern "C" int printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

extern "C" void early_printk(const char *fmt, ...)
{
	char buf[512];
	if (!early_console)
		return;
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	early_console->write(early_console, buf, (unsigned int)n);
}

static void replay_log(struct console *con)
{
	for (size_t pos = log_tail; pos < log_head; pos += record_size(pos))
		console_write_one(con, log_buf[pos], log_buf + pos + 3, record_size(pos) - 3);
}

extern "C" void register_console(struct console *con)
{
	for (struct console *c = console_drivers; c; c = c->next) {
		if (c == con) {
			printk(KERN_WARNING "console '%s%d' already registered\n", con->name, con->index);
			return;
		}
	}
	if (con->index < 0)
		con->index = 0;
	if (con->setup && con->setup(con, nullptr))
		return;
	con->flags |= CONSOLE_FLAG_ON;
	if (!console_drivers)
		con->flags |= CONSOLE_FLAG_TTY;
	con->next = console_drivers;
	console_drivers = con;
	if (con->flags & CONSOLE_FLAG_REPLAY)
		replay_log(con);
	printk(KERN_INFO "printk: %sconsole [%s%d] enabled\n", (con->flags & CONSOLE_FLAG_EARLY) ? "boot" : "",
	       con->name, con->index);
}

extern "C" int unregister_console(struct console *con)
{
	printk(KERN_INFO "printk: %sconsole [%s%d] disabled\n", (con->flags & CONSOLE_FLAG_EARLY) ? "boot" : "",
	       con->name, con->index);
	for (struct console **pp = &console_drivers; *pp; pp = &(*pp)->next) {
		if (*pp == con) {
			*pp = con->next;
			con->flags &= ~CONSOLE_FLAG_ON;
			if (early_console == con)
				early_console = nullptr;
			return con->exit ? con->exit(con) : 0;
		}
	}
	con->flags &= ~CONSOLE_FLAG_ON;
	return -ENODEV;
}

static int __init loglevel(char *str)
{
	int level;
	if (!str || kstrtoint(str, 0, &level))
		return -EINVAL;
	console_loglevel = level;
	return 0;
}
early_param("loglevel", loglevel);

static int __init debug_kernel(char *str)
{
	(void)str;
	console_loglevel = 10;
	return 0;
}
early_param("debug", debug_kernel);

static int __init quiet_kernel(char *str)
{
	(void)str;
	console_loglevel = 4;
	return 0;
}
early_param("quiet", quiet_kernel);

static int __init ignore_loglevel_setup(char *str)
{
	(void)str;
	ignore_loglevel = true;
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);
