// Open files for objects that have no file system of their own (epoll,
// event, timer and signal descriptors and the like). They live on the
// internal "anon_inodefs" and share one inode.
#pragma once

#include <orvek/compiler.h>

struct file;
struct file_operations;

__BEGIN_DECLS
// A new file over the shared inode with priv as its private data; flags
// keep only the access mode and O_NONBLOCK.
struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags);
// The same file installed in a fresh descriptor (flags may add O_CLOEXEC);
// the descriptor or a negative errno.
int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags);
__END_DECLS
