// The proc file system: mount options, the root directory that merges the
// registry with one directory per process, and start-up of proc.
//
// The options of a mount are plain fields in its proc_fs_info, read
// without a lock by every access check; a remount writes them one by one.
#include "internal.h"
#include "../internal.h"

#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/libfs.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs_context.h>
#include <orvek/fs_parser.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/sched/task.h>
#include <orvek/pid_namespace.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/user_namespace.h>

extern "C" {

#define PROC_SUPER_MAGIC 0x9fa0
// Root listing positions: registry children from 2, the two links at
// 256 and 257, processes from 258 + tgid.
#define PROC_ROOT_PID_BASE 256

struct proc_fs_context {
	struct pid_namespace *pid_ns;
	unsigned int mask;
	enum proc_hidepid hidepid;
	int gid;
	enum proc_pidonly pidonly;
};

enum proc_param {
	Opt_gid,
	Opt_hidepid,
	Opt_subset,
};

static const struct fs_parameter_spec proc_fs_parameters[] = {
	fsparam_u32("gid", Opt_gid),
	fsparam_string("hidepid", Opt_hidepid),
	fsparam_string("subset", Opt_subset),
	fsparam_end,
};

static inline bool valid_hidepid(unsigned int value)
{
	return value == HIDEPID_OFF || value == HIDEPID_NO_ACCESS || value == HIDEPID_INVISIBLE ||
	       value == HIDEPID_NOT_PTRACEABLE;
}

static int proc_parse_hidepid_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;
	struct fs_parse_result result;

	if (param->type != fs_value_is_string)
		return invalfc(fc, "proc: unexpected type of hidepid value\n");

	if (!kstrtouint(param->string, 0, &result.uint_32)) {
		if (!valid_hidepid(result.uint_32))
			return invalfc(fc, "proc: unknown value of hidepid - %s\n", param->string);
		ctx->hidepid = (enum proc_hidepid)result.uint_32;
		return 0;
	}

	if (!strcmp(param->string, "off"))
		ctx->hidepid = HIDEPID_OFF;
	else if (!strcmp(param->string, "noaccess"))
		ctx->hidepid = HIDEPID_NO_ACCESS;
	else if (!strcmp(param->string, "invisible"))
		ctx->hidepid = HIDEPID_INVISIBLE;
	else if (!strcmp(param->string, "ptraceable"))
		ctx->hidepid = HIDEPID_NOT_PTRACEABLE;
	else
		return invalfc(fc, "proc: unknown value of hidepid - %s\n", param->string);
	return 0;
}

static int proc_parse_subset_param(struct fs_context *fc, char *value)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;

	while (value) {
		char *ptr = strchr(value, ',');

		if (ptr)
			*ptr++ = '\0';
		if (*value != '\0') {
			if (!strcmp(value, "pid"))
				ctx->pidonly = PROC_PIDONLY_ON;
			else
				return invalfc(fc, "proc: unsupported subset option - %s\n", value);
		}
		value = ptr;
	}
	return 0;
}

static int proc_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;
	struct fs_parse_result result;
	int opt;

	opt = fs_parse(fc, proc_fs_parameters, param, &result);
	if (opt < 0)
		return opt;

	switch (opt) {
	case Opt_gid:
		ctx->gid = (int)result.uint_32;
		break;
	case Opt_hidepid:
		if (proc_parse_hidepid_param(fc, param))
			return -EINVAL;
		break;
	case Opt_subset:
		if (proc_parse_subset_param(fc, param->string) < 0)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	ctx->mask |= 1U << opt;
	return 0;
}

static void proc_apply_options(struct proc_fs_info *fs_info, struct fs_context *fc, struct user_namespace *user_ns)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;

	if (ctx->mask & (1U << Opt_gid))
		fs_info->pid_gid = make_kgid(user_ns, (gid_t)ctx->gid);
	if (ctx->mask & (1U << Opt_hidepid))
		fs_info->hide_pid = ctx->hidepid;
	if (ctx->mask & (1U << Opt_subset))
		fs_info->pidonly = ctx->pidonly;
}

static int proc_fill_super(struct super_block *s, struct fs_context *fc)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;
	struct inode *root_inode;
	struct proc_fs_info *fs_info;
	int ret;

	fs_info = (struct proc_fs_info *)kzalloc(sizeof(*fs_info), GFP_KERNEL);
	if (!fs_info)
		return -ENOMEM;

	fs_info->pid_ns = get_pid_ns(ctx->pid_ns);
	proc_apply_options(fs_info, fc, current_user_ns());

	// User space would break if executables or devices appeared on proc.
	s->s_iflags |= SBI_USERNS_VISIBLE | SBI_NO_EXEC | SBI_NO_DEV;
	s->s_flags |= SBF_NO_DIR_ATIME;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = PROC_SUPER_MAGIC;
	s->s_op = &proc_sops;
	s->s_time_gran = 1;
	s->s_fs_info = fs_info;
	// Nothing may be stacked on proc.
	s->s_stack_depth = 2;

	pde_get(&proc_root);
	root_inode = proc_get_inode(s, &proc_root);
	if (!root_inode) {
		pr_err("proc_fill_super: get root inode failed\n");
		return -ENOMEM;
	}

	s->s_root = d_make_root(root_inode);
	if (!s->s_root) {
		pr_err("proc_fill_super: allocate dentry failed\n");
		return -ENOMEM;
	}

	ret = proc_setup_self(s);
	if (ret)
		return ret;
	return proc_setup_thread_self(s);
}

static int proc_reconfigure(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	struct proc_fs_info *fs_info = proc_sb_info(sb);

	sync_filesystem(sb);
	proc_apply_options(fs_info, fc, current_user_ns());
	return 0;
}

static int proc_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, proc_fill_super);
}

static void proc_fs_context_free(struct fs_context *fc)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;

	if (ctx)
		put_pid_ns(ctx->pid_ns);
	kfree(ctx);
}

static const struct fs_context_operations proc_fs_context_ops = {
	.free = proc_fs_context_free,
	.parse_param = proc_parse_param,
	.get_tree = proc_get_tree,
	.reconfigure = proc_reconfigure,
};

static int proc_init_fs_context(struct fs_context *fc)
{
	struct proc_fs_context *ctx;

	ctx = (struct proc_fs_context *)kzalloc(sizeof(struct proc_fs_context), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;

	ctx->pid_ns = get_pid_ns(task_active_pid_ns(current));
	put_user_ns(fc->user_ns);
	fc->user_ns = get_user_ns(ctx->pid_ns->user_ns);
	fc->fs_private = ctx;
	fc->ops = &proc_fs_context_ops;
	return 0;
}

static void proc_kill_sb(struct super_block *sb)
{
	struct proc_fs_info *fs_info = proc_sb_info(sb);

	if (!fs_info) {
		kill_anon_super(sb);
		return;
	}
	dput(fs_info->proc_self);
	dput(fs_info->proc_thread_self);
	kill_anon_super(sb);
	put_pid_ns(fs_info->pid_ns);
	kfree(fs_info);
}

static struct file_system_type proc_fs_type = {
	.name = "proc",
	.fs_flags = FST_USERNS_MOUNT | FST_DISALLOW_NOTIFY_PERM,
	.init_fs_context = proc_init_fs_context,
	.parameters = proc_fs_parameters,
	.kill_sb = proc_kill_sb,
};

int proc_show_options(struct seq_file *seq, struct dentry *root)
{
	struct proc_fs_info *fs_info = proc_sb_info(root->d_sb);

	if (!gid_eq(fs_info->pid_gid, GLOBAL_ROOT_GID))
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, fs_info->pid_gid));
	if (fs_info->hide_pid != HIDEPID_OFF) {
		const char *word;

		switch (fs_info->hide_pid) {
		case HIDEPID_NO_ACCESS:
			word = "noaccess";
			break;
		case HIDEPID_INVISIBLE:
			word = "invisible";
			break;
		case HIDEPID_NOT_PTRACEABLE:
			word = "ptraceable";
			break;
		default:
			WARN_ONCE(1, "bad hide_pid value: %d\n", fs_info->hide_pid);
			word = "unknown";
			break;
		}
		seq_printf(seq, ",hidepid=%s", word);
	}
	if (fs_info->pidonly != PROC_PIDONLY_OFF)
		seq_printf(seq, ",subset=pid");
	return 0;
}

void __init proc_root_init(void)
{
	proc_init_caches();
	set_proc_pid_nlink();
	proc_self_init();
	proc_thread_self_init();
	proc_symlink("mounts", nullptr, "self/mounts");

	// Per-network-namespace /proc/net tree (network namespaces): not built.
	proc_mkdir("fs", nullptr);
	proc_mkdir("driver", nullptr);
	proc_create_mount_point("fs/nfsd");
	proc_tty_init();
	proc_mkdir("bus", nullptr);
	proc_sys_init();

	register_filesystem(&proc_fs_type);
}

static int proc_root_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat,
			     u32 request_mask, unsigned int query_flags)
{
	(void)idmap, (void)request_mask, (void)query_flags;
	generic_fillattr(nullptr, path->dentry->d_inode, stat);
	stat->nlink = proc_root.nlink + (unsigned int)nr_processes();
	return 0;
}

static struct dentry *proc_root_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	if (!proc_pid_lookup(dentry, flags))
		return nullptr;
	return proc_lookup(dir, dentry, flags);
}

static int proc_root_readdir(struct file *file, struct dir_context *ctx)
{
	if (ctx->pos < PROC_ROOT_PID_BASE) {
		int error = proc_readdir(file, ctx);
		if (unlikely(error <= 0))
			return error;
		ctx->pos = PROC_ROOT_PID_BASE;
	}
	return proc_pid_readdir(file, ctx);
}

static const struct file_operations proc_root_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_root_readdir,
};

static const struct inode_operations proc_root_inode_operations = {
	.lookup = proc_root_lookup,
	.getattr = proc_root_getattr,
};

// The entry of /proc itself; its own parent, never freed.
struct proc_dir_entry proc_root = {
	.in_use = ATOMIC_INIT(0),
	.refcnt = REFCOUNT_INIT(1),
	.pde_openers = LIST_HEAD_INIT(proc_root.pde_openers),
	.pde_unload_lock = __SPIN_LOCK_UNLOCKED(proc_root.pde_unload_lock),
	.pde_unload_completion = nullptr,
	.proc_iops = &proc_root_inode_operations,
	.proc_dir_ops = &proc_root_operations,
	.proc_dops = nullptr,
	.seq_ops = nullptr,
	.write = nullptr,
	.data = nullptr,
	.state_size = 0,
	.low_ino = 1,
	.nlink = 2,
	.uid = GLOBAL_ROOT_UID,
	.gid = GLOBAL_ROOT_GID,
	.size = 0,
	.parent = &proc_root,
	.subdir = RB_ROOT,
	.subdir_node = {},
	.name = (char *)"/proc",
	.mode = S_IFDIR | 0555,
	.flags = 0,
	.namelen = 5,
};

} // extern "C"
