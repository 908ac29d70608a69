// File-system contexts: one mount or reconfiguration request, its
// parameters and the requester's message ring.
#pragma once

#include <orvek/compiler.h>
#include <orvek/mutex.h>
#include <orvek/types.h>
#include <orvek/fs_parser.h>

struct file_system_type;
struct dentry;
struct super_block;
struct user_namespace;
struct cred;
struct module;

enum fs_context_purpose : u8 {
	FS_CONTEXT_FOR_MOUNT = 0,
	FS_CONTEXT_FOR_SUBMOUNT = 1,
	FS_CONTEXT_FOR_RECONFIGURE = 2,
};

enum fs_context_phase : u8 {
	FS_CONTEXT_CREATE_PARAMS = 0,
	FS_CONTEXT_CREATING = 1,
	FS_CONTEXT_AWAITING_MOUNT = 2,
	FS_CONTEXT_AWAITING_RECONF = 3,
	FS_CONTEXT_RECONF_PARAMS = 4,
	FS_CONTEXT_RECONFIGURING = 5,
	FS_CONTEXT_FAILED = 6,
};

// Message ring shared by a context and its copies; slot of counter c is
// c mod 8. Read only under the owning context's uapi_mutex.
struct fc_log {
	int usage;
	u8 head;
	u8 tail;
	u8 need_free;
	struct module *owner;
	char *buffer[8];
};

struct fs_context_operations {
	void (*free)(struct fs_context *fc);
	int (*dup)(struct fs_context *fc, struct fs_context *src_fc);
	int (*parse_param)(struct fs_context *fc, struct fs_parameter *param);
	int (*parse_monolithic)(struct fs_context *fc, void *data);
	int (*get_tree)(struct fs_context *fc);
	int (*reconfigure)(struct fs_context *fc);
};

struct fs_context {
	const struct fs_context_operations *ops;
	struct mutex uapi_mutex;
	struct file_system_type *fs_type;
	void *fs_private;
	void *sget_key;
	struct dentry *root;
	struct user_namespace *user_ns;
	const struct cred *cred;
	struct p_log log;
	const char *source;
	void *security;
	void *s_fs_info;
	unsigned int sb_flags;
	unsigned int sb_flags_mask;
	unsigned int s_iflags;
	enum fs_context_purpose purpose : 8;
	enum fs_context_phase phase : 8;
	bool need_free : 1;
	bool global : 1;
	bool oldapi : 1;
};

__BEGIN_DECLS
struct fs_context *fs_context_for_mount(struct file_system_type *fs_type, unsigned int sb_flags);
struct fs_context *fs_context_for_reconfigure(struct dentry *dentry, unsigned int sb_flags,
					      unsigned int sb_flags_mask);
struct fs_context *fs_context_for_submount(struct file_system_type *fs_type, struct dentry *reference);
struct fs_context *vfs_dup_fs_context(struct fs_context *src);
void put_fs_context(struct fs_context *fc);
int vfs_parse_fs_param(struct fs_context *fc, struct fs_parameter *param);
int vfs_parse_fs_string(struct fs_context *fc, const char *key, const char *value, size_t v_size);
int vfs_parse_fs_param_source(struct fs_context *fc, struct fs_parameter *param);
int generic_parse_monolithic(struct fs_context *fc, void *data);
int parse_monolithic_mount_data(struct fs_context *fc, void *data);
void vfs_clean_context(struct fs_context *fc);
int finish_clean_context(struct fs_context *fc);
void fc_drop_locked(struct fs_context *fc);
int vfs_get_tree(struct fs_context *fc);
__attribute__((format(printf, 4, 5))) void logfc(struct fc_log *log, const char *prefix, char level,
						 const char *fmt, ...);
__END_DECLS

#define errorfc(fc, fmt, ...) logfc((fc)->log.log, nullptr, 'e', fmt, ##__VA_ARGS__)
#define warnfc(fc, fmt, ...) logfc((fc)->log.log, nullptr, 'w', fmt, ##__VA_ARGS__)
#define invalfc(fc, fmt, ...) (errorfc(fc, fmt, ##__VA_ARGS__), -EINVAL)
#define error_plog(p, fmt, ...) logfc((p)->log, (p)->prefix, 'e', fmt, ##__VA_ARGS__)
#define warn_plog(p, fmt, ...) logfc((p)->log, (p)->prefix, 'w', fmt, ##__VA_ARGS__)
#define inval_plog(p, fmt, ...) (error_plog(p, fmt, ##__VA_ARGS__), -EINVAL)
