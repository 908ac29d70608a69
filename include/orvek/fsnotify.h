// File-change notification: events delivered to watchers of inodes and
// directories.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct inode;
struct qstr;

#define FS_MODIFY 0x00000002U
#define FS_CREATE 0x00000100U
#define FS_DELETE 0x00000200U
#define FS_ISDIR 0x40000000U
#define FS_EVENT_ON_CHILD 0x08000000U

enum fsnotify_data_type {
	FSNOTIFY_EVENT_NONE = 0,
	FSNOTIFY_EVENT_PATH = 1,
	FSNOTIFY_EVENT_INODE = 2,
	FSNOTIFY_EVENT_DENTRY = 3,
};

__BEGIN_DECLS
// Delivers mask about data (of data_type) to the watchers of inode and,
// for an event on a child, of dir under the child's name.
int fsnotify(u32 mask, const void *data, int data_type, struct inode *dir, const struct qstr *name,
	     struct inode *inode, u32 cookie);
__END_DECLS
