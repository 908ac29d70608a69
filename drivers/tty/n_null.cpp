// The null line discipline: input vanishes, reads and writes fail. It is
// the last fallback when no other discipline can be opened on a tty.
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/panic.h>
#include <orvek/tty.h>

static int n_null_open(struct tty_struct *tty)
{
	(void)tty;
	return 0;
}

static void n_null_close(struct tty_struct *tty)
{
	(void)tty;
}

static ssize_t n_null_read(struct tty_struct *tty, struct file *file, u8 *buf, size_t nr, void **cookie,
			   unsigned long offset)
{
	(void)tty;
	(void)file;
	(void)buf;
	(void)nr;
	(void)cookie;
	(void)offset;
	return -EOPNOTSUPP;
}

static ssize_t n_null_write(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr)
{
	(void)tty;
	(void)file;
	(void)buf;
	(void)nr;
	return -EOPNOTSUPP;
}

static void n_null_receivebuf(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t cnt)
{
	(void)tty;
	(void)cp;
	(void)fp;
	(void)cnt;
}

static struct tty_ldisc_ops null_ldisc = {
	.name = "n_null",
	.num = N_NULL,
	.open = n_null_open,
	.close = n_null_close,
	.read = n_null_read,
	.write = n_null_write,
	.receive_buf = n_null_receivebuf,
};

extern "C" void n_null_init(void)
{
	if (tty_register_ldisc(&null_ldisc))
		panic("n_null: cannot register the null line discipline");
}

static int __init n_null_initcall(void)
{
	n_null_init();
	return 0;
}
device_initcall(n_null_initcall);
