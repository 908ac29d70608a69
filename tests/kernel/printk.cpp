// Consoles in the booted kernel: what a registered console receives (new
// records only, or the whole log when it asks for a replay), level
// filtering, the /dev/kmsg form for extended consoles and registration
// errors.
#include <orvek/console.h>
#include <orvek/errno.h>
#include <orvek/ktest.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>
#include <orvek/string.h>

namespace {

struct capture {
	char buf[8192];
	size_t len;
};

struct capture cap;

void capture_write(struct console *con, const char *s, unsigned int n)
{
	(void)con;
	// Keeps the newest text: older bytes move out at the front.
	if (n >= sizeof(cap.buf)) {
		s += n - (sizeof(cap.buf) - 1);
		n = sizeof(cap.buf) - 1;
	}
	if (cap.len + n >= sizeof(cap.buf)) {
		size_t drop = cap.len + n - (sizeof(cap.buf) - 1);
		memmove(cap.buf, cap.buf + drop, cap.len - drop);
		cap.len -= drop;
	}
	memcpy(cap.buf + cap.len, s, n);
	cap.len += n;
	cap.buf[cap.len] = 0;
}

bool captured(const char *text)
{
	return strstr(cap.buf, text) != nullptr;
}

void make_console(struct console *con, short flags)
{
	memset(con, 0, sizeof(*con));
	strcpy(con->name, "ktest");
	con->write = capture_write;
	// Enabled by its own driver: with a real console (the serial port)
	// registered, a new console is no longer made the default one.
	con->index = 0;
	con->flags = (short)(flags | CONSOLE_FLAG_ON);
	cap.len = 0;
	cap.buf[0] = 0;
}

} // namespace

KTEST(printk, new_console_gets_new_records_by_level)
{
	struct console con;
	int saved = console_loglevel;

	make_console(&con, 0);
	register_console(&con);
	KT_EXPECT(con.flags & CONSOLE_FLAG_ON);
	KT_EXPECT_EQ(con.index, 0);
	KT_EXPECT(captured("printk: console [ktest0] enabled\n"));
	KT_EXPECT(!captured("Orvek version "));

	console_loglevel = 5;
	printk(KERN_NOTICE "ktest: notice is filtered\n");
	printk(KERN_WARNING "ktest: warning passes\n");
	printk(KERN_INFO "ktest: one ");
	printk(KERN_CONT "line\n");
	console_loglevel = 8;
	printk(KERN_INFO "ktest: two ");
	printk(KERN_CONT "parts\n");
	console_loglevel = saved;
	KT_EXPECT(!captured("notice is filtered"));
	KT_EXPECT(captured("ktest: warning passes\n"));
	KT_EXPECT(!captured("one line"));
	KT_EXPECT(captured("ktest: two parts\n"));

	// Registering twice changes nothing; unregistering twice fails.
	register_console(&con);
	KT_EXPECT_EQ(unregister_console(&con), 0);
	KT_EXPECT(!(con.flags & CONSOLE_FLAG_ON));
	KT_EXPECT_EQ(unregister_console(&con), -ENODEV);
	size_t before = cap.len;
	printk(KERN_WARNING "ktest: after unregister\n");
	KT_EXPECT_EQ(cap.len, before);
}

KTEST(printk, replay_console_gets_the_whole_log)
{
	struct console con;
	int saved = console_loglevel;

	console_loglevel = 7;
	printk(KERN_WARNING "ktest: logged before the replay console\n");
	make_console(&con, CONSOLE_FLAG_REPLAY);
	register_console(&con);
	KT_EXPECT(captured("ktest: logged before the replay console\n"));
	KT_EXPECT(captured("printk: console [ktest0] enabled\n"));
	KT_EXPECT_EQ(unregister_console(&con), 0);
	console_loglevel = saved;
}

KTEST(printk, extended_console_gets_kmsg_records)
{
	struct console con;
	int saved = console_loglevel;

	console_loglevel = 8;
	make_console(&con, CONSOLE_FLAG_EXT_FORMAT);
	register_console(&con);
	printk(KERN_ERR "ktest: tab\there\n");
	// "<facility * 8 + level>,<seq>,<usecs>,<flag>;<escaped text>"
	KT_EXPECT(captured(",-;ktest: tab\\x09here\n"));
	const char *rec = strstr(cap.buf, "ktest: tab");
	KT_EXPECT(rec != nullptr);
	if (rec) {
		const char *start = rec;
		while (start > cap.buf && start[-1] != '\n')
			start--;
		KT_EXPECT(!strncmp(start, "3,", 2));
	}
	KT_EXPECT_EQ(unregister_console(&con), 0);
	console_loglevel = saved;
}

KTEST(printk, console_behind_the_ring_gets_a_dropped_notice)
{
	struct console con;

	make_console(&con, 0);
	register_console(&con);
	// Not usable while off: it keeps its position while 9000 records
	// (more than the ring has descriptors) go by.
	console_lock();
	con.flags &= ~CONSOLE_FLAG_ON;
	console_unlock();
	u64 behind = con.seq;
	for (int i = 0; i < 9000; i++)
		printk(KERN_DEBUG "ktest: filler %d\n", i);
	console_lock();
	con.flags |= CONSOLE_FLAG_ON;
	console_unlock();
	printk(KERN_WARNING "ktest: after the gap\n");
	KT_EXPECT(con.seq > behind + 100);
	KT_EXPECT(captured("ktest: after the gap\n"));
	KT_EXPECT(captured(" printk messages dropped **\n"));
	const char *notice = strstr(cap.buf, "** ");
	KT_EXPECT(notice != nullptr);
	if (notice) {
		unsigned long n = simple_strtoul(notice + 3, nullptr, 10);
		KT_EXPECT(n > 100 && n < 9000);
	}
	KT_EXPECT_EQ(unregister_console(&con), 0);
}
