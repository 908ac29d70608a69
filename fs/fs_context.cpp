// File-system contexts: creation, parameter dispatch, the superblock flag
// words, the comma-separated option splitter and the legacy adapter for
// types that still mount through one option string.
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_parser.h>
#include <orvek/kasprintf.h>
#include <arch/pgtable.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/user_namespace.h>

#include <stdarg.h>

static constinit const char oom_msg[] = "OOM: Can't store error string";

extern "C" void logfc(struct fc_log *log, const char *prefix, char level, const char *fmt, ...)
{
	char msg[256];
	va_list va;

	va_start(va, fmt);
	vsnprintf(msg, sizeof(msg), fmt, va);
	va_end(va);

	const char *sep = prefix ? ": " : "";
	if (!prefix)
		prefix = "";
	if (!log) {
		switch (level) {
		case 'e':
			printk(KERN_ERR "%s%s%s\n", prefix, sep, msg);
			break;
		case 'w':
			printk(KERN_WARNING "%s%s%s\n", prefix, sep, msg);
			break;
		default:
			printk(KERN_NOTICE "%s%s%s\n", prefix, sep, msg);
			break;
		}
		return;
	}

	char *q = kasprintf(GFP_KERNEL, "%c %s%s%s\n", level, prefix, sep, msg);
	unsigned int index = log->head & 7;
	u8 bit = (u8)(1U << index);

	if ((u8)(log->head - log->tail) == 8) {
		unsigned int old = log->tail & 7;
		if (log->need_free & (1U << old))
			kfree(log->buffer[old]);
		log->need_free &= (u8)~(1U << old);
		log->tail++;
	}
	if (q) {
		log->buffer[index] = q;
		log->need_free |= bit;
	} else {
		log->buffer[index] = const_cast<char *>(oom_msg);
		log->need_free &= (u8)~bit;
	}
	log->head++;
}

static void put_fc_log(struct fs_context *fc)
{
	struct fc_log *log = fc->log.log;

	if (!log)
		return;
	if (--log->usage == 0) {
		for (unsigned int i = 0; i < 8; i++)
			if (log->need_free & (1U << i))
				kfree(log->buffer[i]);
		kfree(log);
	}
	fc->log.log = nullptr;
}

struct sb_flag_word {
	const char name[12];
	unsigned int flag;
};

static constinit const struct sb_flag_word common_set_sb_flag[] = {
	{ "dirsync", SBF_DIR_SYNC }, { "lazytime", SBF_LAZY_TIME }, { "mand", SBF_MAND_LOCK },
	{ "ro", SBF_READ_ONLY },     { "sync", SBF_SYNC },
};

static constinit const struct sb_flag_word common_clear_sb_flag[] = {
	{ "async", SBF_SYNC },
	{ "nolazytime", SBF_LAZY_TIME },
	{ "nomand", SBF_MAND_LOCK },
	{ "rw", SBF_READ_ONLY },
};

// A superblock flag word is applied here and never reaches the type.
static int vfs_parse_sb_flag(struct fs_context *fc, const char *key)
{
	for (const auto &w : common_set_sb_flag) {
		if (strcmp(key, w.name) == 0) {
			fc->sb_flags |= w.flag;
			fc->sb_flags_mask |= w.flag;
			return 0;
		}
	}
	for (const auto &w : common_clear_sb_flag) {
		if (strcmp(key, w.name) == 0) {
			fc->sb_flags &= ~w.flag;
			fc->sb_flags_mask |= w.flag;
			return 0;
		}
	}
	return -ENOPARAM;
}

extern "C" int vfs_parse_fs_param_source(struct fs_context *fc, struct fs_parameter *param)
{
	if (strcmp(param->key, "source") != 0)
		return -ENOPARAM;
	if (param->type != fs_value_is_string)
		return invalfc(fc, "Non-string source");
	if (fc->source)
		return invalfc(fc, "Multiple sources");
	fc->source = param->string;
	param->string = nullptr;
	return 0;
}

extern "C" int vfs_parse_fs_param(struct fs_context *fc, struct fs_parameter *param)
{
	int ret;

	if (!param->key)
		return invalfc(fc, "Unnamed parameter");

	ret = vfs_parse_sb_flag(fc, param->key);
	if (ret != -ENOPARAM)
		return ret;

	// Security modules see the parameter next; none claims mount options yet.

	if (fc->ops->parse_param) {
		ret = fc->ops->parse_param(fc, param);
		if (ret != -ENOPARAM)
			return ret;
	}

	ret = vfs_parse_fs_param_source(fc, param);
	if (ret != -ENOPARAM)
		return ret;

	return invalfc(fc, "%s: Unknown parameter '%s'", fc->fs_type->name, param->key);
}

extern "C" int vfs_parse_fs_string(struct fs_context *fc, const char *key, const char *value, size_t v_size)
{
	struct fs_parameter param = {};
	int ret;

	param.key = key;
	param.type = fs_value_is_flag;
	param.size = v_size;
	if (value) {
		param.string = kmemdup_nul(value, v_size, GFP_KERNEL);
		if (!param.string)
			return -ENOMEM;
		param.type = fs_value_is_string;
	}
	ret = vfs_parse_fs_param(fc, &param);
	kfree(param.string);
	return ret;
}

extern "C" int generic_parse_monolithic(struct fs_context *fc, void *data)
{
	char *options = static_cast<char *>(data);

	if (!options)
		return 0;

	while (options) {
		char *key = options;
		char *comma = strchr(options, ',');
		if (comma) {
			*comma = '\0';
			options = comma + 1;
		} else {
			options = nullptr;
		}
		if (!*key)
			continue;

		char *value = strchr(key, '=');
		size_t v_len = 0;
		if (value) {
			if (value == key)
				continue;
			*value++ = '\0';
			v_len = strlen(value);
		}
		int ret = vfs_parse_fs_string(fc, key, value, v_len);
		if (ret < 0)
			return ret;
	}
	return 0;
}

extern "C" int parse_monolithic_mount_data(struct fs_context *fc, void *data)
{
	int (*monolithic)(struct fs_context *, void *) = fc->ops->parse_monolithic;

	if (!monolithic)
		monolithic = generic_parse_monolithic;
	return monolithic(fc, data);
}

// The adapter's state for types without init_fs_context.
enum legacy_fs_param : u8 {
	LEGACY_FS_UNSET_PARAMS = 0,
	LEGACY_FS_MONOLITHIC_PARAMS = 1,
	LEGACY_FS_INDIVIDUAL_PARAMS = 2,
};

struct legacy_fs_context {
	char *legacy_data; // owned only in the individual state
	size_t data_size;
	enum legacy_fs_param param_type;
};

static void legacy_fs_context_free(struct fs_context *fc)
{
	auto *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);

	if (ctx) {
		if (ctx->param_type == LEGACY_FS_INDIVIDUAL_PARAMS)
			kfree(ctx->legacy_data);
		kfree(ctx);
	}
}

static int legacy_fs_context_dup(struct fs_context *fc, struct fs_context *src_fc)
{
	auto *src = static_cast<struct legacy_fs_context *>(src_fc->fs_private);
	auto *ctx = static_cast<struct legacy_fs_context *>(kmemdup(src, sizeof(*src), GFP_KERNEL));

	if (!ctx)
		return -ENOMEM;
	if (ctx->param_type == LEGACY_FS_INDIVIDUAL_PARAMS) {
		ctx->legacy_data = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
		if (!ctx->legacy_data) {
			kfree(ctx);
			return -ENOMEM;
		}
		memcpy(ctx->legacy_data, src->legacy_data, src->data_size + 1);
	}
	fc->fs_private = ctx;
	return 0;
}

static int legacy_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	auto *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);
	size_t size = ctx->data_size;
	size_t len = 0;
	int ret;

	ret = vfs_parse_fs_param_source(fc, param);
	if (ret != -ENOPARAM)
		return ret;

	if (ctx->param_type == LEGACY_FS_MONOLITHIC_PARAMS)
		return invalfc(fc, "VFS: Legacy: Can't mix monolithic and individual options");

	switch (param->type) {
	case fs_value_is_string:
		len = 1 + param->size;
		[[fallthrough]];
	case fs_value_is_flag:
		len += strlen(param->key);
		break;
	default:
		return invalfc(fc, "VFS: Legacy: Parameter type for '%s' not supported", param->key);
	}

	// The text, its separating comma and the terminator fit in one page;
	// the first item is counted as if it had a comma too.
	if (size + len + 2 > PAGE_SIZE)
		return invalfc(fc, "VFS: Legacy: Cumulative options too large");
	if (strchr(param->key, ',') ||
	    (param->type == fs_value_is_string && memchr(param->string, ',', param->size)))
		return invalfc(fc, "VFS: Legacy: Option '%s' contained comma", param->key);
	if (!ctx->legacy_data) {
		ctx->legacy_data = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
		if (!ctx->legacy_data)
			return -ENOMEM;
	}

	if (size)
		ctx->legacy_data[size++] = ',';
	len = strlen(param->key);
	memcpy(ctx->legacy_data + size, param->key, len);
	size += len;
	if (param->type == fs_value_is_string) {
		ctx->legacy_data[size++] = '=';
		memcpy(ctx->legacy_data + size, param->string, param->size);
		size += param->size;
	}
	ctx->legacy_data[size] = '\0';
	ctx->data_size = size;
	ctx->param_type = LEGACY_FS_INDIVIDUAL_PARAMS;
	return 0;
}

static int legacy_parse_monolithic(struct fs_context *fc, void *data)
{
	auto *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);

	if (ctx->param_type != LEGACY_FS_UNSET_PARAMS) {
		pr_warn("fs_context: VFS: Can't mix monolithic and individual options\n");
		return -EINVAL;
	}
	// The caller's block is adopted as it is, not copied.
	ctx->legacy_data = static_cast<char *>(data);
	ctx->param_type = LEGACY_FS_MONOLITHIC_PARAMS;
	// Security modules would take their own options from the text here;
	// none claims mount options yet.
	return 0;
}

static int legacy_get_tree(struct fs_context *fc)
{
	auto *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);
	struct dentry *root;

	root = fc->fs_type->mount(fc->fs_type, (int)fc->sb_flags, fc->source, ctx->legacy_data);
	if (IS_ERR(root))
		return (int)PTR_ERR(root);
	fc->root = root;
	return 0;
}

static int legacy_reconfigure(struct fs_context *fc)
{
	auto *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);
	struct super_block *sb = fc->root->d_sb;

	if (!sb->s_op->remount_fs)
		return 0;
	int flags = (int)fc->sb_flags;
	int ret = sb->s_op->remount_fs(sb, &flags, ctx ? ctx->legacy_data : nullptr);
	fc->sb_flags = (unsigned int)flags;
	return ret;
}

static constinit const struct fs_context_operations legacy_fs_context_ops = {
	.free = legacy_fs_context_free,
	.dup = legacy_fs_context_dup,
	.parse_param = legacy_parse_param,
	.parse_monolithic = legacy_parse_monolithic,
	.get_tree = legacy_get_tree,
	.reconfigure = legacy_reconfigure,
};

static int legacy_init_fs_context(struct fs_context *fc)
{
	fc->fs_private = kzalloc(sizeof(struct legacy_fs_context), GFP_KERNEL);
	if (!fc->fs_private)
		return -ENOMEM;
	fc->ops = &legacy_fs_context_ops;
	return 0;
}

static int init_context_ops(struct fs_context *fc)
{
	int (*init_fs_context)(struct fs_context *) = fc->fs_type->init_fs_context;

	if (!init_fs_context)
		init_fs_context = legacy_init_fs_context;
	return init_fs_context(fc);
}

static struct fs_context *alloc_fs_context(struct file_system_type *fs_type, struct dentry *reference,
					   unsigned int sb_flags, unsigned int sb_flags_mask,
					   enum fs_context_purpose purpose)
{
	auto *fc = static_cast<struct fs_context *>(kzalloc(sizeof(struct fs_context), GFP_KERNEL_ACCOUNT));
	int ret;

	if (!fc)
		return static_cast<struct fs_context *>(ERR_PTR(-ENOMEM));

	fc->purpose = purpose;
	fc->sb_flags = sb_flags;
	fc->sb_flags_mask = sb_flags_mask;
	fc->fs_type = get_filesystem(fs_type);
	fc->cred = get_cred(current_cred());
	fc->log.prefix = fs_type->name;
	mutex_init(&fc->uapi_mutex);

	switch (purpose) {
	case FS_CONTEXT_FOR_MOUNT:
		fc->user_ns = get_user_ns(fc->cred->user_ns);
		break;
	case FS_CONTEXT_FOR_SUBMOUNT:
		fc->user_ns = get_user_ns(reference->d_sb->s_user_ns);
		break;
	case FS_CONTEXT_FOR_RECONFIGURE:
		atomic_inc(&reference->d_sb->s_active);
		fc->user_ns = get_user_ns(reference->d_sb->s_user_ns);
		fc->root = dget(reference);
		break;
	}

	ret = init_context_ops(fc);
	if (ret < 0) {
		put_fs_context(fc);
		return static_cast<struct fs_context *>(ERR_PTR(ret));
	}
	fc->need_free = true;
	return fc;
}

extern "C" struct fs_context *fs_context_for_mount(struct file_system_type *fs_type, unsigned int sb_flags)
{
	return alloc_fs_context(fs_type, nullptr, sb_flags, 0, FS_CONTEXT_FOR_MOUNT);
}

extern "C" struct fs_context *fs_context_for_reconfigure(struct dentry *dentry, unsigned int sb_flags,
							 unsigned int sb_flags_mask)
{
	return alloc_fs_context(dentry->d_sb->s_type, dentry, sb_flags, sb_flags_mask,
				FS_CONTEXT_FOR_RECONFIGURE);
}

extern "C" struct fs_context *fs_context_for_submount(struct file_system_type *type, struct dentry *reference)
{
	// Security modules would derive the submount's options here; none
	// keeps mount options yet.
	return alloc_fs_context(type, reference, 0, 0, FS_CONTEXT_FOR_SUBMOUNT);
}

extern "C" struct fs_context *vfs_dup_fs_context(struct fs_context *src_fc)
{
	struct fs_context *fc;
	int ret;

	if (!src_fc->ops->dup)
		return static_cast<struct fs_context *>(ERR_PTR(-EOPNOTSUPP));

	fc = static_cast<struct fs_context *>(kmemdup(src_fc, sizeof(*src_fc), GFP_KERNEL));
	if (!fc)
		return static_cast<struct fs_context *>(ERR_PTR(-ENOMEM));

	mutex_init(&fc->uapi_mutex);
	fc->fs_private = nullptr;
	fc->s_fs_info = nullptr;
	fc->source = nullptr;
	fc->security = nullptr;
	// A copy is made only before there is a root; it holds none.
	fc->root = nullptr;
	get_filesystem(fc->fs_type);
	get_user_ns(fc->user_ns);
	get_cred(fc->cred);
	if (fc->log.log)
		fc->log.log->usage++;

	ret = fc->ops->dup(fc, src_fc);
	if (ret < 0) {
		fc->need_free = false;
		put_fs_context(fc);
		return static_cast<struct fs_context *>(ERR_PTR(ret));
	}
	return fc;
}

extern "C" void put_fs_context(struct fs_context *fc)
{
	if (fc->root) {
		struct super_block *sb = fc->root->d_sb;
		dput(fc->root);
		fc->root = nullptr;
		deactivate_super(sb);
	}
	if (fc->need_free && fc->ops && fc->ops->free)
		fc->ops->free(fc);
	put_user_ns(fc->user_ns);
	put_cred(fc->cred);
	put_fc_log(fc);
	put_filesystem(fc->fs_type);
	kfree(fc->source);
	kfree(fc);
}

extern "C" void vfs_clean_context(struct fs_context *fc)
{
	if (fc->need_free && fc->ops && fc->ops->free)
		fc->ops->free(fc);
	fc->need_free = false;
	fc->fs_private = nullptr;
	fc->s_fs_info = nullptr;
	fc->sb_flags = 0;
	kfree(fc->source);
	fc->source = nullptr;
	fc->purpose = FS_CONTEXT_FOR_RECONFIGURE;
	fc->phase = FS_CONTEXT_AWAITING_RECONF;
}

extern "C" int finish_clean_context(struct fs_context *fc)
{
	int error;

	if (fc->phase != FS_CONTEXT_AWAITING_RECONF)
		return 0;
	error = init_context_ops(fc);
	if (error < 0) {
		fc->phase = FS_CONTEXT_FAILED;
		return error;
	}
	fc->need_free = true;
	fc->phase = FS_CONTEXT_RECONF_PARAMS;
	return 0;
}

extern "C" void fc_drop_locked(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;

	dput(fc->root);
	fc->root = nullptr;
	deactivate_locked_super(sb);
}
