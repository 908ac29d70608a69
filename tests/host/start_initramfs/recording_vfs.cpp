// The recording VFS stand-in and the other lower services the unpacker
// calls (asynchronous work, RAM-disk release).
#include <cstring>
#include <memory>

#include "recording_vfs.h"

#include <orvek/async.h>
#include <orvek/crash_core.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>

namespace rvfs {
std::map<std::string, node> tree;
std::vector<std::string> calls;
int write_error;
static int next_id;

void reset()
{
	tree.clear();
	calls.clear();
	write_error = 0;
	next_id = 0;
}
} // namespace rvfs

using rvfs::calls;
using rvfs::tree;

namespace {
// An open file: the path it names.
struct open_file {
	struct file f;
	std::string path;
};

std::string name_of(const struct path *p)
{
	return ((open_file *)((char *)p - offsetof(struct file, f_path) - offsetof(open_file, f)))->path;
}

std::string parent_of(const std::string &p)
{
	auto slash = p.rfind('/');
	return slash == std::string::npos ? "" : p.substr(0, slash);
}

bool parent_ok(const std::string &p)
{
	std::string parent = parent_of(p);
	return parent.empty() || (tree.count(parent) && (tree[parent].mode & S_IFMT) == S_IFDIR);
}
} // namespace

extern "C" {
int init_mkdir(const char *pathname, umode_t mode)
{
	calls.push_back(std::string("mkdir ") + pathname);
	if (tree.count(pathname))
		return -EEXIST;
	if (!parent_ok(pathname))
		return -ENOENT;
	rvfs::node n;
	n.mode = S_IFDIR | (mode & 07777);
	tree[pathname] = n;
	return 0;
}

int init_chown(const char *filename, uid_t user, gid_t group, int flags)
{
	(void)flags;
	if (!tree.count(filename))
		return -ENOENT;
	tree[filename].uid = user;
	tree[filename].gid = group;
	return 0;
}

int init_chmod(const char *filename, umode_t mode)
{
	if (!tree.count(filename))
		return -ENOENT;
	auto &n = tree[filename];
	n.mode = (n.mode & S_IFMT) | (mode & 07777);
	return 0;
}

int init_mknod(const char *filename, umode_t mode, unsigned int dev)
{
	calls.push_back(std::string("mknod ") + filename);
	if (tree.count(filename))
		return -EEXIST;
	if (!parent_ok(filename))
		return -ENOENT;
	rvfs::node n;
	n.mode = mode;
	n.rdev = dev;
	tree[filename] = n;
	return 0;
}

int init_link(const char *oldname, const char *newname)
{
	calls.push_back(std::string("link ") + oldname + " " + newname);
	if (!tree.count(oldname))
		return -ENOENT;
	if (tree.count(newname))
		return -EEXIST;
	tree[newname] = tree[oldname];
	return 0;
}

int init_symlink(const char *oldname, const char *newname)
{
	calls.push_back(std::string("symlink ") + oldname + " " + newname);
	if (tree.count(newname))
		return -EEXIST;
	rvfs::node n;
	n.mode = S_IFLNK | 0777;
	n.target = oldname;
	tree[newname] = n;
	return 0;
}

int init_unlink(const char *pathname)
{
	calls.push_back(std::string("unlink ") + pathname);
	if (!tree.count(pathname) || (tree[pathname].mode & S_IFMT) == S_IFDIR)
		return -ENOENT;
	tree.erase(pathname);
	return 0;
}

int init_rmdir(const char *pathname)
{
	calls.push_back(std::string("rmdir ") + pathname);
	std::string prefix = std::string(pathname) + "/";
	for (auto &e : tree)
		if (e.first.compare(0, prefix.size(), prefix) == 0)
			return -ENOTEMPTY;
	tree.erase(pathname);
	return 0;
}

int init_utimes(char *filename, struct timespec64 *ts)
{
	if (!tree.count(filename))
		return -ENOENT;
	tree[filename].mtime = ts[1].tv_sec;
	return 0;
}

int init_stat(const char *filename, struct kstat *stat, int flags)
{
	(void)flags;
	if (!tree.count(filename))
		return -ENOENT;
	stat->mode = tree[filename].mode;
	return 0;
}

struct file *filp_open(const char *filename, int flags, umode_t mode)
{
	calls.push_back(std::string("open ") + filename + ((flags & O_TRUNC) ? " trunc" : ""));
	if (tree.count(filename)) {
		auto &n = tree[filename];
		if ((n.mode & S_IFMT) == S_IFDIR)
			return (struct file *)ERR_PTR(-EISDIR);
		if (flags & O_TRUNC)
			n.data.clear();
	} else {
		if (!parent_ok(filename))
			return (struct file *)ERR_PTR(-ENOENT);
		rvfs::node n;
		n.mode = S_IFREG | (mode & 07777);
		tree[filename] = n;
	}
	auto *of = new open_file();
	of->path = filename;
	return &of->f;
}

static open_file *of_of(struct file *f)
{
	return (open_file *)((char *)f - offsetof(open_file, f));
}

void fput(struct file *file)
{
	delete of_of(file);
}

int vfs_fchown(struct file *file, uid_t user, gid_t group)
{
	return init_chown(of_of(file)->path.c_str(), user, group, 0);
}

int vfs_fchmod(struct file *file, umode_t mode)
{
	return init_chmod(of_of(file)->path.c_str(), mode);
}

long vfs_truncate(const struct path *path, loff_t length)
{
	tree[name_of(path)].data.resize(length);
	return 0;
}

int vfs_utimes(const struct path *path, struct timespec64 *times)
{
	tree[name_of(path)].mtime = times[1].tv_sec;
	return 0;
}

ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	if (rvfs::write_error)
		return rvfs::write_error;
	auto &d = tree[of_of(file)->path].data;
	if (d.size() < (size_t)*pos + count)
		d.resize(*pos + count);
	memcpy(&d[*pos], buf, count);
	*pos += count;
	return count;
}

void flush_delayed_fput(void)
{
}

void task_work_run(void)
{
}

void free_initrd_mem(unsigned long start, unsigned long end)
{
	(void)start;
	(void)end;
}

void usermodehelper_enable(void)
{
}

async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, struct async_domain *domain)
{
	(void)node;
	(void)domain;
	func(data, 1);
	return 1;
}

void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain)
{
	(void)cookie;
	(void)domain;
}

struct resource crashk_res;
unsigned long initrd_start, initrd_end;
}

extern "C" {
unsigned long phys_base;
unsigned long page_offset_base;
}
