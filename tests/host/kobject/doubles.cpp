// Test-only stand-ins for the sysfs directory calls kobjects make: a
// directory is a name under its parent's name, recorded in a set, so a
// test sees what exists and an existing name is refused as sysfs does.
#include <cstring>
#include <set>
#include <string>

#include "kobject_test.h"

#include <orvek/errno.h>
#include <orvek/kobject.h>
#include <orvek/sysfs.h>

namespace {
std::set<std::string> dirs;

std::string dir_path(const struct kobject *kobj, const char *name)
{
	std::string p = kobj->parent ? dir_path(kobj->parent, kobj->parent->name) + "/" : std::string();
	return p + name;
}
} // namespace

namespace kotest {
bool dir_exists(const std::string &path)
{
	return dirs.count(path) != 0;
}
void reset_dirs()
{
	dirs.clear();
}
} // namespace kotest

extern "C" {
int sysfs_create_dir_ns(struct kobject *kobj, const void *ns)
{
	(void)ns;
	std::string p = dir_path(kobj, kobj->name);
	if (!dirs.insert(p).second)
		return -EEXIST;
	return 0;
}
void sysfs_remove_dir(struct kobject *kobj)
{
	dirs.erase(dir_path(kobj, kobj->name));
}
int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns)
{
	(void)new_ns;
	std::string to = dir_path(kobj, new_name);
	if (dirs.count(to))
		return -EEXIST;
	dirs.erase(dir_path(kobj, kobj->name));
	dirs.insert(to);
	return 0;
}
int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent, const void *new_ns)
{
	(void)new_ns;
	std::string to = new_parent ? dir_path(new_parent, new_parent->name) + "/" + kobj->name : kobj->name;
	if (dirs.count(to))
		return -EEXIST;
	dirs.erase(dir_path(kobj, kobj->name));
	dirs.insert(to);
	return 0;
}
int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	(void)kobj;
	(void)groups;
	return 0;
}
void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	(void)kobj;
	(void)groups;
}
void kernfs_get(struct kernfs_node *kn)
{
	(void)kn;
}
void kernfs_put(struct kernfs_node *kn)
{
	(void)kn;
}
void dump_stack(void)
{
}
// No module loader: no module can be asked for.
int request_module(const char *fmt, ...)
{
	(void)fmt;
	return -ENOENT;
}
}

// Random numbers: only the UUID generator of the library needs them, and
// no test here generates one.
extern "C" void get_random_bytes(void *buf, size_t len)
{
	memset(buf, 0x5a, len);
}
