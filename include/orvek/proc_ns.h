// Namespace files: one nsfs inode per namespace, reached through
// /proc/N/ns links and descriptors of related namespaces.
#pragma once

#include <orvek/compiler.h>
#include <orvek/ns_common.h>
#include <orvek/types.h>

struct file;
struct path;
struct task_struct;

// ioctl requests on namespace files (type 0xb7, no argument size).
#define NSIO 0xb7
#define NS_GET_USERNS 0xb701
#define NS_GET_PARENT 0xb702
#define NS_GET_NSTYPE 0xb703
#define NS_GET_OWNER_UID 0xb704

#define NSFS_MAGIC 0x6e736673

typedef struct ns_common *ns_get_path_helper_t(void *data);

__BEGIN_DECLS
void nsfs_init(void);
// The referenced path of task's namespace of the kind ns_ops, or an
// error (-ENOENT when the task has none any more).
int ns_get_path(struct path *path, struct task_struct *task, const struct proc_ns_operations *ns_ops);
int ns_get_path_cb(struct path *path, ns_get_path_helper_t *ns_get_cb, void *private_data);
// "kind:[inode]" of task's namespace into buf; the length or -ENOENT.
int ns_get_name(char *buf, size_t size, struct task_struct *task, const struct proc_ns_operations *ns_ops);
// A new close-on-exec descriptor of get_ns(ns), or an error.
int open_related_ns(struct ns_common *ns, struct ns_common *(*get_ns)(struct ns_common *ns));
bool proc_ns_file(const struct file *file);
struct file *proc_ns_fget(int fd);
bool ns_match(const struct ns_common *ns, dev_t dev, unsigned long ino);
// The owning user namespace of ns with a reference, or -EPERM when it is
// not the caller's user namespace or one of its ancestors.
struct ns_common *ns_get_owner(struct ns_common *ns);

extern const struct proc_ns_operations mntns_operations;
extern const struct proc_ns_operations userns_operations;
__END_DECLS
