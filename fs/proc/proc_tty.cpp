// /proc/tty: the directories the TTY core fills with its driver files.
#include "internal.h"

#include <orvek/init.h>

extern "C" {

// Directory of the per-driver files; kept for the life of the system.
static struct proc_dir_entry *proc_tty_driver;

void __init proc_tty_init(void)
{
	if (!proc_mkdir("tty", nullptr))
		return;
	proc_mkdir("tty/ldisc", nullptr);
	// Drivers' files may hold information that only root should see.
	proc_tty_driver = proc_mkdir_mode("tty/driver", 0500, nullptr);
	// "tty/ldiscs" and "tty/drivers" list the TTY core's registries
	// (TTY core): not built.
}

} // extern "C"
