// Test doubles for the services the start code calls: taint, capability,
// the security framework, the block layer and the VFS calls of the root
// mount (recorded), the slab-availability switch and the symbol printer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "doubles.h"

#include <orvek/types.h>

namespace dbl {
unsigned long taint;
bool is_capable = true;
bool slab_up = true;
std::vector<std::pair<std::string, unsigned>> devices;
std::vector<std::string> calls;
int mount_result;
std::string mount_data;
bool mount_data_terminated;
std::vector<std::string> fs_types_nodev;

void reset()
{
	taint = 0;
	is_capable = true;
	slab_up = true;
	devices.clear();
	calls.clear();
	mount_result = 0;
	mount_data.clear();
	mount_data_terminated = false;
	fs_types_nodev.clear();
}
} // namespace dbl

extern "C" {
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;

unsigned long get_taint(void)
{
	return dbl::taint;
}

void add_taint(unsigned flag, int lockdep_ok)
{
	(void)lockdep_ok;
	dbl::taint |= 1UL << flag;
}

bool capable(int cap)
{
	(void)cap;
	return dbl::is_capable;
}

int security_locked_down(int what)
{
	(void)what;
	return 0;
}

bool slab_is_available(void)
{
	return dbl::slab_up;
}

bool sysctl_is_alias(char *param)
{
	return strcmp(param, "sysctl.alias") == 0;
}

// The block layer: disks and partitions by name.
dev_t blk_lookup_devt(const char *name, int partno)
{
	for (auto &d : dbl::devices)
		if (d.first == name)
			return d.second + partno;
	return 0;
}

dev_t blk_find_partuuid(const char *uuid, size_t len, int offset, bool use_offset)
{
	dbl::calls.push_back("partuuid " + std::string(uuid, len) + " " + std::to_string(offset) + " " +
			     std::to_string(use_offset));
	return 0x800001;
}

dev_t blk_find_partlabel(const char *label)
{
	dbl::calls.push_back(std::string("partlabel ") + label);
	return 0;
}

void printk_all_partitions(void)
{
}

int init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags,
	       void *data_page)
{
	(void)flags;
	dbl::calls.push_back(std::string("mount ") + (dev_name ?: "") + " " + (dir_name ?: "") + " " +
			     (type_page ?: ""));
	if (data_page) {
		const char *d = (const char *)data_page;
		dbl::mount_data_terminated = memchr(d, 0, 4096) != nullptr;
		dbl::mount_data.assign(d, strnlen(d, 4096));
	}
	return dbl::mount_result;
}

int init_chdir(const char *filename)
{
	dbl::calls.push_back(std::string("chdir ") + filename);
	return 0;
}

int init_chroot(const char *filename)
{
	dbl::calls.push_back(std::string("chroot ") + filename);
	return 0;
}

int init_unlink(const char *pathname)
{
	dbl::calls.push_back(std::string("unlink ") + pathname);
	return 0;
}

int init_mknod(const char *filename, umode_t mode, unsigned int dev)
{
	char buf[128];
	snprintf(buf, sizeof(buf), "mknod %s %o %x", filename, mode, dev);
	dbl::calls.push_back(buf);
	return 0;
}

struct mounted_root_info;
void root_sb_info(struct mounted_root_info *info);

int list_bdev_fs_names(char *buf, size_t size)
{
	(void)buf;
	(void)size;
	return 0;
}

void msleep(unsigned int msecs)
{
	(void)msecs;
}

void wait_for_device_probe(void)
{
}

int driver_probe_done(void)
{
	return 0;
}

void md_run_setup(void)
{
}

int devtmpfs_mount(void)
{
	return 0;
}

void async_synchronize_full(void)
{
}

int shmem_init_fs_context(struct fs_context *fc)
{
	(void)fc;
	return 0;
}

int ramfs_init_fs_context(struct fs_context *fc)
{
	(void)fc;
	return 1;
}

void kill_litter_super(struct super_block *sb)
{
	(void)sb;
}
}

#include <arch/bootparam.h>
#include <arch/e820.h>
#include <arch/x86_init.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>
#include <orvek/rwlock.h>

namespace dbl {
std::vector<std::pair<unsigned long long, unsigned long long>> free_ranges;
std::vector<std::pair<unsigned long long, unsigned long long>> reserved;
}



extern "C" {
// The calibration's machine clock is not used by the tests.
unsigned long calibrate_delay_is_known(void)
{
	return 0;
}
int read_current_timer(unsigned long *v)
{
	(void)v;
	return -1;
}
void __delay(unsigned long loops)
{
	(void)loops;
}
volatile unsigned long jiffies;

void root_sb_info(struct mounted_root_info *info)
{
	info->dev = 0x800001;
	info->read_only = false;
}

struct file_system_type *get_fs_type(const char *name)
{
	(void)name;
	return nullptr;
}

void put_filesystem(struct file_system_type *fs)
{
	(void)fs;
}

bool memblock_next_free_range(u64 *idx, phys_addr_t *out_start, phys_addr_t *out_end)
{
	if (*idx >= dbl::free_ranges.size())
		return false;
	*out_start = dbl::free_ranges[*idx].first;
	*out_end = dbl::free_ranges[*idx].second;
	++*idx;
	return true;
}

int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	dbl::reserved.push_back({base, size});
	return 0;
}

struct e820_table *e820_table;
bool pci_use_e820 = true;
struct x86_platform_ops x86_platform;
struct boot_params boot_params;
unsigned long phys_base;
unsigned long page_offset_base;

void _raw_read_lock(rwlock_t *lock)
{
	(void)lock;
}
void _raw_read_unlock(rwlock_t *lock)
{
	(void)lock;
}
void _raw_write_lock(rwlock_t *lock)
{
	(void)lock;
}
void _raw_write_unlock(rwlock_t *lock)
{
	(void)lock;
}

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	(void)cpu;
	(void)wq;
	(void)work;
	return false;
}
struct workqueue_struct *system_wq;
}

#include <orvek/kobject.h>
#include <orvek/sysfs.h>

extern "C" {
struct kobject *kernel_kobj;
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
	(void)name;
	(void)parent;
	return nullptr;
}
void kobject_put(struct kobject *kobj)
{
	(void)kobj;
}
int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp)
{
	(void)kobj;
	(void)grp;
	return 0;
}
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp)
{
	(void)kobj;
	(void)grp;
}
}

#include <orvek/sysctl.h>
extern "C" struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table)
{
	(void)path;
	(void)table;
	return nullptr;
}

#include <cstdlib>

#include <orvek/init.h>

char boot_command_line[2048];
extern "C" {
char *saved_command_line;
unsigned int saved_command_line_len;
}

// The start routine's allocations come from the host heap; the copies
// live for the test binary's life.
void *start_alloc(size_t size, bool slab)
{
	(void)slab;
	return calloc(1, size);
}

void start_free(void *p, size_t size, bool slab)
{
	(void)size;
	(void)slab;
	free(p);
}

#include <orvek/mc146818rtc.h>
extern "C" {
int sbf_port = -1;
DEFINE_SPINLOCK(rtc_lock);
unsigned char rtc_cmos_read(unsigned char addr)
{
	(void)addr;
	return 0;
}
void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	(void)val;
	(void)addr;
}
}

// The base sysctl tables name these; the tests here never register them.
#include <orvek/panic.h>
#include <orvek/pid.h>
extern "C" {
int panic_on_oops;
int panic_timeout;
unsigned long panic_print;
int pid_max = 32768;
int pid_max_min = 301;
int pid_max_max = 4194304;
void __register_sysctl_init(const char *path, struct ctl_table *table, const char *table_name)
{
	(void)path;
	(void)table;
	(void)table_name;
}
}
