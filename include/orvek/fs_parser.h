// Mount-parameter parsing by table: a file system lists its parameters and
// the parser turns one incoming parameter into the matching entry's code.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct fs_context;
struct fs_parameter;
struct fs_parameter_spec;
struct fs_parse_result;
struct filename;
struct file;
struct path;
struct fc_log;

// Where parser messages go: the prefix is normally the type name.
struct p_log {
	const char *prefix;
	struct fc_log *log;
};

// Returned for a parameter the callee does not know; never reaches user
// space, callers pass the parameter on while they get it.
#define ENOPARAM 519

enum fs_value_type : u8 {
	fs_value_is_undefined = 0,
	fs_value_is_flag = 1,
	fs_value_is_string = 2,
	fs_value_is_blob = 3,
	fs_value_is_filename = 4,
	fs_value_is_file = 5,
};

struct fs_parameter {
	const char *key;
	enum fs_value_type type;
	union {
		char *string;
		void *blob;
		struct filename *name;
		struct file *file;
	};
	size_t size;
	int dirfd;
};

struct fs_parse_result {
	bool negated;
	union {
		bool boolean;
		int int_32;
		unsigned int uint_32;
		u64 uint_64;
	};
};

typedef int fs_param_type(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
			  struct fs_parse_result *result);

#define FSP_NEG_WITH_NO 0x2
#define FSP_CAN_BE_EMPTY 0x4
#define FSP_DEPRECATED 0x8

struct fs_parameter_spec {
	const char *name;
	fs_param_type *type; // none: a flag without value
	u8 opt;
	u16 flags;
	const void *data;
};

struct constant_table {
	const char *name;
	int value;
};

__BEGIN_DECLS
fs_param_type fs_param_is_bool, fs_param_is_u32, fs_param_is_s32, fs_param_is_u64, fs_param_is_enum,
	fs_param_is_string, fs_param_is_blob, fs_param_is_fd, fs_param_is_blockdev, fs_param_is_path;

int __fs_parse(struct p_log *log, const struct fs_parameter_spec *desc, struct fs_parameter *param,
	       struct fs_parse_result *result);
int fs_parse(struct fs_context *fc, const struct fs_parameter_spec *desc, struct fs_parameter *param,
	     struct fs_parse_result *result);
int lookup_constant(const struct constant_table *tbl, const char *name, int not_found);
bool fs_validate_description(const char *name, const struct fs_parameter_spec *desc);
bool validate_constant_table(const struct constant_table *tbl, size_t tbl_size, int low, int high, int special);
__END_DECLS

extern const struct constant_table bool_names[];

// Table-entry builders.
#define fsparam_flag(NAME, OPT) { NAME, nullptr, OPT, 0, nullptr }
#define fsparam_flag_no(NAME, OPT) { NAME, nullptr, OPT, FSP_NEG_WITH_NO, nullptr }
#define fsparam_bool(NAME, OPT) { NAME, fs_param_is_bool, OPT, 0, nullptr }
#define fsparam_u32(NAME, OPT) { NAME, fs_param_is_u32, OPT, 0, nullptr }
#define fsparam_u32oct(NAME, OPT) { NAME, fs_param_is_u32, OPT, 0, (const void *)8 }
#define fsparam_u32hex(NAME, OPT) { NAME, fs_param_is_u32, OPT, 0, (const void *)16 }
#define fsparam_s32(NAME, OPT) { NAME, fs_param_is_s32, OPT, 0, nullptr }
#define fsparam_u64(NAME, OPT) { NAME, fs_param_is_u64, OPT, 0, nullptr }
#define fsparam_enum(NAME, OPT, TBL) { NAME, fs_param_is_enum, OPT, 0, TBL }
#define fsparam_string(NAME, OPT) { NAME, fs_param_is_string, OPT, 0, nullptr }
#define fsparam_blob(NAME, OPT) { NAME, fs_param_is_blob, OPT, 0, nullptr }
#define fsparam_bdev(NAME, OPT) { NAME, fs_param_is_blockdev, OPT, 0, nullptr }
#define fsparam_path(NAME, OPT) { NAME, fs_param_is_path, OPT, 0, nullptr }
#define fsparam_fd(NAME, OPT) { NAME, fs_param_is_fd, OPT, 0, nullptr }
#define fsparam_end { nullptr, nullptr, 0, 0, nullptr }
