// Services kernfs and sysfs call whose owners have not landed them yet;
// each body is empty until its service is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fsnotify.h>
#include <orvek/namei.h>
#include <orvek/poll.h>

#include "../fs/kernfs/kernfs-internal.h"

extern "C" {
// Security modules: no module labels kernfs nodes yet.
int security_kernfs_init_security(struct kernfs_node *kn_dir, struct kernfs_node *kn)
{
	return 0;
}
// File-change notification: no watcher can exist yet.
int fsnotify(u32 mask, const void *data, int data_type, struct inode *dir, const struct qstr *name,
	     struct inode *inode, u32 cookie)
{
	return 0;
}
// Path names of dentries (d_path): not built yet.
char *dentry_path_raw(const struct dentry *dentry, char *buf, int buflen)
{
	return static_cast<char *>(ERR_PTR(-ENOSYS));
}
// VFS name operations (lookup of one name): not built yet.
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len)
{
	return static_cast<struct dentry *>(ERR_PTR(-ENOSYS));
}
}
