// A VFS stand-in for the unpacking benchmark that only counts: creations
// succeed and file data is summed, never copied, so the figures show the
// unpacker's own cost.
#include <cstddef>

#include <orvek/async.h>
#include <orvek/crash_core.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>

unsigned long long bench_bytes_written;
unsigned long bench_files;

static struct file the_file;

extern "C" {
int init_mkdir(const char *, umode_t) { return 0; }
int init_chown(const char *, uid_t, gid_t, int) { return 0; }
int init_chmod(const char *, umode_t) { return 0; }
int init_mknod(const char *, umode_t, unsigned int) { return 0; }
int init_link(const char *, const char *) { return 0; }
int init_symlink(const char *, const char *) { return 0; }
int init_unlink(const char *) { return 0; }
int init_rmdir(const char *) { return 0; }
int init_utimes(char *, struct timespec64 *) { return 0; }
int init_stat(const char *, struct kstat *, int) { return -ENOENT; }
struct file *filp_open(const char *, int, umode_t)
{
	bench_files++;
	return &the_file;
}
void fput(struct file *) {}
int vfs_fchown(struct file *, uid_t, gid_t) { return 0; }
int vfs_fchmod(struct file *, umode_t) { return 0; }
long vfs_truncate(const struct path *, loff_t) { return 0; }
int vfs_utimes(const struct path *, struct timespec64 *) { return 0; }
ssize_t kernel_write(struct file *, const void *, size_t count, loff_t *pos)
{
	bench_bytes_written += count;
	*pos += count;
	return count;
}
void flush_delayed_fput(void) {}
void task_work_run(void) {}
void free_initrd_mem(unsigned long, unsigned long) {}
void usermodehelper_enable(void) {}
async_cookie_t async_schedule_node_domain(async_func_t, void *, int, struct async_domain *) { return 1; }
void async_synchronize_cookie_domain(async_cookie_t, struct async_domain *) {}
struct resource crashk_res;
unsigned long initrd_start, initrd_end;
unsigned long phys_base, page_offset_base;
}
