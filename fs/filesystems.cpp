// File-system type registry: types by name, in registration order.
//
// Locking: file_systems_lock guards the list and every type's next; readers
// take it for reading. Types are built into the image, so a type reference
// pins nothing: there is no module whose unloading it must prevent.
#include <arch/ptrace.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_parser.h>
#include <orvek/bug.h>
#include <orvek/sprintf.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/rwlock.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/limits.h>

static constinit struct file_system_type *file_systems; // file_systems_lock
static DEFINE_RWLOCK(file_systems_lock);

extern "C" struct file_system_type *get_filesystem(struct file_system_type *fs)
{
	return fs;
}

extern "C" void put_filesystem(struct file_system_type *)
{
}

static struct file_system_type **find_filesystem(const char *name, size_t len)
{
	struct file_system_type **p;

	for (p = &file_systems; *p; p = &(*p)->next)
		if (strncmp((*p)->name, name, len) == 0 && !(*p)->name[len])
			break;
	return p;
}

extern "C" int register_filesystem(struct file_system_type *fs)
{
	struct file_system_type **p;
	int res = 0;

	if (fs->parameters && !fs_validate_description(fs->name, fs->parameters))
		return -EINVAL;
	BUG_ON(strchr(fs->name, '.'));
	if (fs->next)
		return -EBUSY;
	write_lock(&file_systems_lock);
	p = find_filesystem(fs->name, strlen(fs->name));
	if (*p)
		res = -EBUSY;
	else
		*p = fs;
	write_unlock(&file_systems_lock);
	return res;
}

extern "C" int unregister_filesystem(struct file_system_type *fs)
{
	write_lock(&file_systems_lock);
	for (struct file_system_type **tmp = &file_systems; *tmp; tmp = &(*tmp)->next) {
		if (fs == *tmp) {
			*tmp = fs->next;
			fs->next = nullptr;
			write_unlock(&file_systems_lock);
			// Lock-free readers may still be looking at it.
			synchronize_rcu();
			return 0;
		}
	}
	write_unlock(&file_systems_lock);
	return -EINVAL;
}

static struct file_system_type *__get_fs_type(const char *name, size_t len)
{
	struct file_system_type *fs;

	read_lock(&file_systems_lock);
	fs = *find_filesystem(name, len);
	if (fs)
		fs = get_filesystem(fs);
	read_unlock(&file_systems_lock);
	return fs;
}

extern "C" struct file_system_type *get_fs_type(const char *name)
{
	const char *dot = strchr(name, '.');
	size_t len = dot ? (size_t)(dot - name) : strlen(name);
	struct file_system_type *fs;

	// Every type is built in: a miss is final, there is no module to load.
	fs = __get_fs_type(name, len);
	if (fs && dot && !(fs->fs_flags & FST_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}

extern "C" int list_bdev_fs_names(char *buf, size_t size)
{
	int count = 0;

	read_lock(&file_systems_lock);
	for (struct file_system_type *p = file_systems; p; p = p->next) {
		if (!(p->fs_flags & FST_REQUIRES_DEV))
			continue;
		size_t len = strlen(p->name) + 1;
		if (len > size) {
			pr_warn("%s: truncating file system list\n", "list_bdev_fs_names");
			break;
		}
		memcpy(buf, p->name, len);
		buf += len;
		size -= len;
		count++;
	}
	read_unlock(&file_systems_lock);
	return count;
}

// Writes the "filesystems" listing into buf (at most size bytes, always
// terminated when size > 0); returns the length the full text needs.
extern "C" size_t filesystems_text(char *buf, size_t size)
{
	size_t need = 0;

	read_lock(&file_systems_lock);
	for (struct file_system_type *p = file_systems; p; p = p->next) {
		int n = snprintf(buf ? buf + min_t(size_t, need, size) : nullptr,
				 need < size ? size - need : 0, "%s\t%s\n",
				 (p->fs_flags & FST_REQUIRES_DEV) ? "" : "nodev", p->name);
		need += (size_t)n;
	}
	read_unlock(&file_systems_lock);
	return need;
}

static int fs_index(const char __user *__name)
{
	char *name = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	int err, index;

	if (!name)
		return -ENOMEM;
	long len = strncpy_from_user(name, __name, PATH_MAX);
	if (len < 0) {
		kfree(name);
		return (int)len;
	}
	if (len == PATH_MAX) {
		kfree(name);
		return -ENAMETOOLONG;
	}

	err = -EINVAL;
	read_lock(&file_systems_lock);
	index = 0;
	for (struct file_system_type *tmp = file_systems; tmp; tmp = tmp->next, index++) {
		if (strcmp(tmp->name, name) == 0) {
			err = index;
			break;
		}
	}
	read_unlock(&file_systems_lock);
	kfree(name);
	return err;
}

static int fs_name(unsigned int index, char __user *buf)
{
	struct file_system_type *tmp;

	read_lock(&file_systems_lock);
	for (tmp = file_systems; tmp; tmp = tmp->next, index--)
		if (index == 0 && get_filesystem(tmp))
			break;
	read_unlock(&file_systems_lock);
	if (!tmp)
		return -EINVAL;

	int res = copy_to_user(buf, tmp->name, strlen(tmp->name) + 1) ? -EFAULT : 0;
	put_filesystem(tmp);
	return res;
}

static int fs_maxindex(void)
{
	int index = 0;

	read_lock(&file_systems_lock);
	for (struct file_system_type *tmp = file_systems; tmp; tmp = tmp->next)
		index++;
	read_unlock(&file_systems_lock);
	return index;
}

static long do_sysfs(int option, unsigned long arg1, unsigned long arg2)
{
	switch (option) {
	case 1:
		return fs_index((const char __user *)arg1);
	case 2:
		return fs_name((unsigned int)arg1, (char __user *)arg2);
	case 3:
		return fs_maxindex();
	default:
		return -EINVAL;
	}
}

extern "C" long __x64_sys_sysfs(const struct pt_regs *regs)
{
	return do_sysfs((int)regs->di, regs->si, regs->dx);
}

extern "C" long __ia32_sys_sysfs(const struct pt_regs *regs)
{
	return do_sysfs((int)regs->bx, (u32)regs->cx, (u32)regs->dx);
}
