// /proc/tty: the directories the TTY core fills with its driver files.
#include "internal.h"

#include <orvek/init.h>
#include <orvek/seq_file.h>
#include <orvek/tty_driver.h>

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

// The driver's own file in /proc/tty/driver, when it has a name and a
// show hook; the driver records the entry so that unregistration finds it.
void proc_tty_register_driver(struct tty_driver *driver)
{
	struct proc_dir_entry *ent;

	if (!driver->driver_name || driver->proc_entry || !driver->ops->proc_show)
		return;

	ent = proc_create_single_data(driver->driver_name, 0, proc_tty_driver, driver->ops->proc_show, driver);
	driver->proc_entry = ent;
}

void proc_tty_unregister_driver(struct tty_driver *driver)
{
	struct proc_dir_entry *ent = driver->proc_entry;

	if (!ent)
		return;
	remove_proc_entry(ent->name, proc_tty_driver);
	driver->proc_entry = nullptr;
}

} // extern "C"
