// /proc/consoles: the registered consoles, their operations and flags,
// and the terminal device each one backs.
#include "internal.h"

#include <orvek/console.h>
#include <orvek/init.h>
#include <orvek/kdev_t.h>
#include <orvek/seq_file.h>
#include <orvek/tty_driver.h>

extern "C" {

static int show_console_dev(struct seq_file *m, void *v)
{
	static constexpr struct {
		short flag;
		char name;
	} con_flags[] = {
		{ CONSOLE_FLAG_ON, 'E' },
		{ CONSOLE_FLAG_TTY, 'C' },
		{ CONSOLE_FLAG_EARLY, 'B' },
		{ CONSOLE_FLAG_REPLAY, 'p' },
		{ CONSOLE_FLAG_BRAILLE, 'b' },
		{ CONSOLE_FLAG_OFFLINE_OK, 'a' },
	};
	char flags[sizeof(con_flags) / sizeof(con_flags[0]) + 1];
	struct console *con = (struct console *)v;
	unsigned int a;
	dev_t dev = 0;

	if (con->device) {
		struct tty_driver *driver;
		int index;

		driver = con->device(con, &index);
		if (driver) {
			dev = MKDEV((unsigned int)driver->major, (unsigned int)(driver->minor_start + index));
		}
	}
	for (a = 0; a < sizeof(con_flags) / sizeof(con_flags[0]); a++)
		flags[a] = (con->flags & con_flags[a].flag) ? con_flags[a].name : ' ';
	flags[a] = 0;

	seq_setwidth(m, 21 - 1);
	seq_printf(m, "%s%d", con->name, con->index);
	seq_pad(m, ' ');
	seq_printf(m, "%c%c%c (%s)", con->read ? 'R' : '-', con->write ? 'W' : '-', con->unblank ? 'U' : '-',
		   flags);
	if (dev)
		seq_printf(m, " %4d:%d", MAJOR(dev), MINOR(dev));
	seq_putc(m, '\n');
	return 0;
}

// The console lock is held from start to stop of each read chunk.
static void *c_start(struct seq_file *m, loff_t *pos)
{
	struct console *con;
	loff_t off = 0;

	(void)m;
	console_lock();
	for (con = console_drivers; con; con = con->next)
		if (off++ == *pos)
			break;
	return con;
}

static void *c_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)m;
	++*pos;
	return ((struct console *)v)->next;
}

static void c_stop(struct seq_file *m, void *v)
{
	(void)m, (void)v;
	console_unlock();
}

static const struct seq_operations consoles_op = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = show_console_dev,
};

static int __init proc_consoles_init(void)
{
	proc_create_seq("consoles", 0, nullptr, &consoles_op);
	return 0;
}
fs_initcall(proc_consoles_init);

} // extern "C"
