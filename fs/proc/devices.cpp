// /proc/devices: the registered character majors, then the block majors.
#include "internal.h"

#include <orvek/cdev.h>
#include <orvek/init.h>
#include <orvek/seq_file.h>

extern "C" {

// Positions 0 to 511 are the character majors, 512 to 1023 the block ones.
#define CHRDEV_MAJOR_MAX 512
#define BLKDEV_MAJOR_MAX 512
#define DEVINFO_END (CHRDEV_MAJOR_MAX + BLKDEV_MAJOR_MAX)

static int devinfo_show(struct seq_file *f, void *v)
{
	int i = (int)*(loff_t *)v;

	if (i < CHRDEV_MAJOR_MAX) {
		if (i == 0)
			seq_puts(f, "Character devices:\n");
		chrdev_show(f, i);
	} else {
		if (i == CHRDEV_MAJOR_MAX)
			seq_puts(f, "\nBlock devices:\n");
		// Block majors are listed here once the block layer's
		// registry exists.
	}
	return 0;
}

static void *devinfo_start(struct seq_file *f, loff_t *pos)
{
	(void)f;
	return *pos < DEVINFO_END ? pos : nullptr;
}

static void *devinfo_next(struct seq_file *f, void *v, loff_t *pos)
{
	(void)f, (void)v;
	if (++*pos >= DEVINFO_END)
		return nullptr;
	return pos;
}

static void devinfo_stop(struct seq_file *f, void *v)
{
	(void)f, (void)v;
}

static const struct seq_operations devinfo_ops = {
	.start = devinfo_start,
	.stop = devinfo_stop,
	.next = devinfo_next,
	.show = devinfo_show,
};

static int __init proc_devices_init(void)
{
	pde_make_permanent(proc_create_seq("devices", 0, nullptr, &devinfo_ops));
	return 0;
}
fs_initcall(proc_devices_init);

} // extern "C"
