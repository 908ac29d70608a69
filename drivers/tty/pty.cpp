// Pseudo-terminals.
#include <orvek/errno.h>
#include <orvek/tty.h>

// Only a pseudo-terminal master has a slave to open. Temporary: the
// pseudo-terminal driver over devpts replaces this; until it registers,
// no tty is a master.
extern "C" int ptm_open_peer(struct file *master, struct tty_struct *tty, int flags)
{
	(void)master;
	(void)tty;
	(void)flags;
	return -EIO;
}
