// Placeholders for services the device model calls before their owners
// have built them. Each is deleted when the real one lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/kobject.h>
#include <orvek/sysfs.h>
#include <orvek/textsearch.h>

struct dentry;
struct inode;
struct path;

extern "C" {
// sysfs (sysfs): no directory, file or link can be made yet.
int sysfs_create_dir_ns(struct kobject *kobj, const void *ns)
{
	return 0;
}
// sysfs (sysfs).
void sysfs_remove_dir(struct kobject *kobj)
{
}
// sysfs (sysfs).
int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns)
{
	return 0;
}
// sysfs (sysfs).
int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent_kobj, const void *new_ns)
{
	return 0;
}
// sysfs (sysfs).
int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	return 0;
}
// sysfs (sysfs).
void sysfs_remove_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
}
// sysfs (sysfs).
int sysfs_create_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
	return 0;
}
// sysfs (sysfs).
void sysfs_remove_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
}
// sysfs (sysfs).
int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	return 0;
}
// sysfs (sysfs).
void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups)
{
}
// sysfs (sysfs).
int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name)
{
	return 0;
}
// sysfs (sysfs).
int sysfs_create_link_nowarn(struct kobject *kobj, struct kobject *target, const char *name)
{
	return 0;
}
// sysfs (sysfs).
void sysfs_remove_link(struct kobject *kobj, const char *name)
{
}
// sysfs (sysfs).
void sysfs_delete_link(struct kobject *kobj, struct kobject *targ, const char *name)
{
}
// sysfs (sysfs).
int sysfs_rename_link_ns(struct kobject *kobj, struct kobject *targ, const char *old_name, const char *new_name,
			 const void *new_ns)
{
	return 0;
}
// sysfs (sysfs): show buffers stay empty until it is built.
int sysfs_emit(char *buf, const char *fmt, ...)
{
	return 0;
}
// sysfs (sysfs).
int sysfs_emit_at(char *buf, int at, const char *fmt, ...)
{
	return 0;
}
// kernfs (sysfs).
void kernfs_get(struct kernfs_node *kn)
{
}
// kernfs (sysfs).
void kernfs_put(struct kernfs_node *kn)
{
}
// kernfs (sysfs).
void kernfs_enable_ns(struct kernfs_node *kn)
{
}

// Module loader: every driver is built in, so the owner is always NULL
// and nothing needs pinning.
bool try_module_get(struct module *mod)
{
	return mod == nullptr;
}
// Module loader: no module can be loaded.
int request_module(const char *fmt, ...)
{
	return -ENOENT;
}

// VFS name operations (names).
int vfs_unlink(struct inode *dir, struct dentry *dentry, struct inode **delegated_inode)
{
	return -ENOSYS;
}
// VFS name operations (names).
int vfs_rmdir(struct inode *dir, struct dentry *dentry)
{
	return -ENOSYS;
}
// VFS name operations (names).
struct dentry *kern_path_locked(const char *name, struct path *path)
{
	return (struct dentry *)ERR_PTR(-ENOSYS);
}

// The auxiliary and container buses and the CPU, memory and node
// devices (device model, later work): nothing registered yet.
void auxiliary_bus_init(void)
{
}
void cpu_dev_init(void)
{
}
void memory_dev_init(void)
{
}
void node_dev_init(void)
{
}
void container_dev_init(void)
{
}
}
