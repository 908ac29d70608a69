// The root file system: the choice of rootfs type, the root-mount boot
// options, device-name translation and the mount of the real root.
//
// Runs in the init thread only, after the initcalls.
#include <orvek/blkdev.h>
#include <orvek/shmem_fs.h>
#include <orvek/ctype.h>
#include <orvek/delay.h>
#include <orvek/device.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/init_syscalls.h>
#include <orvek/kstrtox.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/raid/detect.h>
#include <orvek/root_dev.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/sscanf.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/async.h>

#include "do_mounts.h"

extern "C" {
dev_t ROOT_DEV;
int root_mountflags = MS_RDONLY | MS_SILENT;
int real_root_dev;
}

static char saved_root_name[64];
static char *root_device_name;
static int root_wait;
static int root_delay;
static char *root_fs_names;
static char *root_mount_data;
static int mount_initrd = 1;
static bool is_tmpfs;

#define MOUNT_PAGE_SIZE 4096

static int __init load_ramdisk(char *str)
{
	(void)str;
	printk(KERN_WARNING "ignoring the deprecated load_ramdisk= option\n");
	return 1;
}
__setup("load_ramdisk=", load_ramdisk);

static int __init no_initrd(char *str)
{
	(void)str;
	mount_initrd = 0;
	return 1;
}
__setup("noinitrd", no_initrd);

static int __init readonly(char *str)
{
	if (*str)
		return 0;
	root_mountflags |= MS_RDONLY;
	return 1;
}
__setup("ro", readonly);

static int __init readwrite(char *str)
{
	if (*str)
		return 0;
	root_mountflags &= ~MS_RDONLY;
	return 1;
}
__setup("rw", readwrite);

static int __init root_dev_setup(char *line)
{
	strscpy(saved_root_name, line, sizeof(saved_root_name));
	return 1;
}
__setup("root=", root_dev_setup);

static int __init rootwait_setup(char *str)
{
	if (*str)
		return 0;
	root_wait = 1;
	return 1;
}
__setup("rootwait", rootwait_setup);

static int __init root_data_setup(char *str)
{
	root_mount_data = str;
	return 1;
}
__setup("rootflags=", root_data_setup);

static int __init fs_names_setup(char *str)
{
	root_fs_names = str;
	return 1;
}
__setup("rootfstype=", fs_names_setup);

static int __init root_delay_setup(char *str)
{
	root_delay = simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("rootdelay=", root_delay_setup);

// "PARTUUID=<uuid>[/PARTNROFF=<n>]": the first partition whose UUID begins
// with the given text (any case), or the partition n behind it.
static dev_t devt_from_partuuid(const char *uuid_str)
{
	const char *slash = strchr(uuid_str, '/');
	size_t len = slash ? (size_t)(slash - uuid_str) : strlen(uuid_str);
	int offset = 0;
	bool use_offset = false;

	if (slash) {
		char c = 0;
		if (sscanf(slash + 1, "PARTNROFF=%d%c", &offset, &c) != 1)
			goto clear_root_wait;
		use_offset = true;
	}
	if (!len)
		goto clear_root_wait;
	{
		char uuid[64];
		if (len >= sizeof(uuid))
			return 0;
		memcpy(uuid, uuid_str, len);
		uuid[len] = '\0';
		return blk_find_partuuid(uuid, len, offset, use_offset);
	}

clear_root_wait:
	printk(KERN_ERR "VFS: PARTUUID= is invalid.\nExpected PARTUUID=<valid-uuid-id>[/PARTNROFF=%%d]\n");
	if (root_wait)
		printk(KERN_ERR "Disabling rootwait; root= is invalid.\n");
	root_wait = 0;
	return 0;
}

// The portable 32-bit encoding: minor bits 0-7, major, then minor 8-19.
static dev_t new_decode_dev(u32 dev)
{
	unsigned major = (dev & 0xfff00) >> 8;
	unsigned minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);
	return MKDEV(major, minor);
}

static dev_t devt_from_devnum(const char *name)
{
	unsigned maj, min, offset;
	char dummy;

	if (sscanf(name, "%u:%u%c", &maj, &min, &dummy) == 2 || sscanf(name, "%u:%u:%u:%c", &maj, &min, &offset, &dummy) == 3) {
		if (maj >= (1U << (32 - MINORBITS)) || min > MINORMASK)
			return 0;
		return MKDEV(maj, min);
	}
	if (!*name)
		return 0;
	char *p;
	unsigned long v = simple_strtoul(name, &p, 16);
	if (*p)
		return 0;
	return new_decode_dev((u32)v);
}

static dev_t devt_from_devname(const char *name)
{
	char s[32];
	if (strlen(name) > 31)
		return 0;
	strscpy(s, name, sizeof(s));
	for (char *p = s; *p; p++)
		if (*p == '/')
			*p = '!';

	dev_t devt = blk_lookup_devt(s, 0);
	if (devt)
		return devt;

	// A partition of a disk not scanned yet: "sda1" is disk "sda" with
	// partition 1, "nvme0n1p2" disk "nvme0n1" with partition 2.
	char *p = s + strlen(s);
	while (p > s && isdigit(p[-1]))
		p--;
	if (p == s || !*p || *p == '0')
		return 0;
	int part = (int)simple_strtoul(p, nullptr, 10);
	*p = '\0';
	devt = blk_lookup_devt(s, part);
	if (devt)
		return devt;
	if (p < s + 2 || !isdigit(p[-2]) || p[-1] != 'p')
		return 0;
	p[-1] = '\0';
	return blk_lookup_devt(s, part);
}

extern "C" dev_t name_to_dev_t(const char *name)
{
	if (strcmp(name, "/dev/nfs") == 0)
		return Root_NFS;
	if (strcmp(name, "/dev/cifs") == 0)
		return Root_CIFS;
	if (strcmp(name, "/dev/ram") == 0)
		return Root_RAM0;
	if (strncmp(name, "PARTUUID=", 9) == 0)
		return devt_from_partuuid(name + 9);
	if (strncmp(name, "PARTLABEL=", 10) == 0)
		return blk_find_partlabel(name + 10);
	if (strncmp(name, "/dev/", 5) != 0)
		return devt_from_devnum(name);
	return devt_from_devname(name + 5);
}

// Splits the comma-separated type list into NUL-separated items in page,
// ended by an empty item; returns the number of items.
static int split_fs_names(char *page, size_t size, const char *names)
{
	int count = 1;
	strscpy(page, names, size - 1);
	page[strlen(page) + 1] = '\0';
	for (char *p = page; *p; p++) {
		if (*p == ',') {
			*p = '\0';
			count++;
		}
	}
	return count;
}

extern "C" int do_mount_root(const char *name, const char *fs, const int flags, const void *data)
{
	char *data_page = nullptr;

	if (data) {
		data_page = (char *)kzalloc(MOUNT_PAGE_SIZE, GFP_KERNEL);
		if (!data_page)
			return -ENOMEM;
		// The page stays terminated however long the mount data is.
		strncpy(data_page, (const char *)data, MOUNT_PAGE_SIZE - 1);
	}

	int ret = init_mount(name, "/root", fs, flags, data_page);
	if (ret)
		goto out;

	init_chdir("/root");
	{
		struct mounted_root_info info;
		root_sb_info(&info);
		ROOT_DEV = info.dev;
		printk(KERN_INFO "VFS: Mounted root (%s filesystem)%s on device %u:%u.\n", fs,
		       info.read_only ? " readonly" : "", MAJOR(ROOT_DEV), MINOR(ROOT_DEV));
	}
out:
	kfree(data_page);
	return ret;
}

extern "C" void mount_block_root(const char *name, int flags)
{
	char *fs_names = (char *)kzalloc(MOUNT_PAGE_SIZE, GFP_KERNEL);
	char b[32];
	int num_fs;

	snprintf(b, sizeof(b), "unknown-block(%u,%u)", MAJOR(ROOT_DEV), MINOR(ROOT_DEV));
	// Without the page there is no list of types to try.
	if (!fs_names)
		panic("VFS: Unable to mount root fs on %s", b);
	if (root_fs_names)
		num_fs = split_fs_names(fs_names, MOUNT_PAGE_SIZE, root_fs_names);
	else
		num_fs = list_bdev_fs_names(fs_names, MOUNT_PAGE_SIZE);

retry:
	{
		char *p = fs_names;
		for (int i = 0; i < num_fs; i++, p += strlen(p) + 1) {
			if (!*p)
				continue;
			int err = do_mount_root(name, p, flags, root_mount_data);
			switch (err) {
			case 0:
				kfree(fs_names);
				return;
			case -EACCES:
			case -EINVAL:
				continue;
			}
			printk("VFS: Cannot open root device \"%s\" or %s: error %d\n", root_device_name, b, err);
			printk("Please append a correct \"root=\" boot option; here are the available partitions:\n");
			printk_all_partitions();
			panic("VFS: Unable to mount root fs on %s", b);
		}
	}
	if (!(flags & MS_RDONLY)) {
		flags |= MS_RDONLY;
		goto retry;
	}

	printk("List of all partitions:\n");
	printk_all_partitions();
	printk("No filesystem could mount root, tried: ");
	{
		char *p = fs_names;
		for (int i = 0; i < num_fs; i++, p += strlen(p) + 1)
			printk(KERN_CONT " %s", p);
	}
	printk(KERN_CONT "\n");
	panic("VFS: Unable to mount root fs on %s", b);
}

// A root of a type that needs no block device ("rootfstype=tmpfs").
static int mount_nodev_root(void)
{
	char *fs_names = (char *)kzalloc(MOUNT_PAGE_SIZE, GFP_KERNEL);
	int err = -EINVAL;
	if (!fs_names)
		return -EINVAL;
	int num_fs = split_fs_names(fs_names, MOUNT_PAGE_SIZE, root_fs_names);
	char *p = fs_names;
	for (int i = 0; i < num_fs; i++, p += strlen(p) + 1) {
		if (!*p)
			continue;
		struct file_system_type *fs_type = get_fs_type(p);
		if (!fs_type)
			continue;
		int fs_flags = fs_type->fs_flags;
		put_filesystem(fs_type);
		if (fs_flags & FS_REQUIRES_DEV)
			continue;
		err = do_mount_root(root_device_name, p, root_mountflags, root_mount_data);
		if (!err)
			break;
	}
	kfree(fs_names);
	return err;
}

extern "C" void mount_root(void)
{
	if (ROOT_DEV == 0 && root_device_name && root_fs_names) {
		if (mount_nodev_root() == 0)
			return;
	}
	int err = create_dev("/dev/root", ROOT_DEV);
	if (err < 0)
		printk(KERN_EMERG "Failed to create /dev/root: %d\n", err);
	mount_block_root("/dev/root", root_mountflags);
}

extern "C" int create_dev(const char *name, dev_t dev)
{
	init_unlink(name);
	return init_mknod(name, S_IFBLK | 0600, new_encode_dev(dev));
}

extern "C" bool initrd_load(void)
{
	if (mount_initrd)
		create_dev("/dev/ram", Root_RAM0);
	init_unlink("/initrd.image");
	return false;
}

extern "C" void __init prepare_namespace(void)
{
	if (root_delay) {
		printk(KERN_INFO "Waiting %d sec before mounting root device...\n", root_delay);
		msleep(root_delay * 1000);
	}
	wait_for_device_probe();
	md_run_setup();

	// Without "root=" no device is named: ROOT_DEV stays 0 and the block
	// path could only panic. The system stays on the rootfs, and the
	// search for the first program reports what is missing there.
	if (!saved_root_name[0])
		return;

	root_device_name = saved_root_name;
	if (strncmp(root_device_name, "mtd", 3) == 0 || strncmp(root_device_name, "ubi", 3) == 0) {
		mount_block_root(root_device_name, root_mountflags);
		goto out;
	}
	ROOT_DEV = name_to_dev_t(root_device_name);
	if (strncmp(root_device_name, "/dev/", 5) == 0)
		root_device_name += 5;

	if (initrd_load())
		goto out;

	if (ROOT_DEV == 0 && root_wait) {
		printk(KERN_INFO "Waiting for root device %s...\n", saved_root_name);
		while (driver_probe_done() != 0 || (ROOT_DEV = name_to_dev_t(saved_root_name)) == 0)
			msleep(5);
		async_synchronize_full();
	}

	mount_root();
out:
	devtmpfs_mount();
	init_mount(".", "/", nullptr, MS_MOVE, nullptr);
	init_chroot(".");
}

// The rootfs is a tmpfs unless a root device is named without asking for
// tmpfs.
extern "C" void __init init_rootfs(void)
{
	if ((!saved_root_name[0] && !root_fs_names) || (root_fs_names && strstr(root_fs_names, "tmpfs")))
		is_tmpfs = true;
}

extern "C" int rootfs_init_fs_context(struct fs_context *fc)
{
	if (is_tmpfs)
		return shmem_init_fs_context(fc);
	return ramfs_init_fs_context(fc);
}

static struct ctl_table kern_do_mounts_initrd_table[] = {
	{.procname = "real-root-dev", .data = &real_root_dev, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{},
};

static int __init kernel_do_mounts_initrd_sysctls_init(void)
{
	register_sysctl("kernel", kern_do_mounts_initrd_table);
	return 0;
}
late_initcall(kernel_do_mounts_initrd_sysctls_init);

struct file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.fs_flags = 0,
	.init_fs_context = rootfs_init_fs_context,
	.kill_sb = kill_litter_super,
};
