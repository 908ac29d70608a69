// Kernel and module parameters, and the command-line word parser.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct kernel_param;
struct module;

// The parameter may be given as a bare word, without "=value".
#define KERNEL_PARAM_OPS_FL_NOARG (1 << 0)

// Setting the parameter taints the kernel.
#define KERNEL_PARAM_FL_UNSAFE (1 << 0)
// The parameter programs hardware; refused under lockdown.
#define KERNEL_PARAM_FL_HWPARAM (1 << 1)

struct kernel_param_ops {
	unsigned int flags;
	int (*set)(const char *val, const struct kernel_param *kp);
	int (*get)(char *buffer, const struct kernel_param *kp);
	void (*free)(void *arg);
};

struct kparam_string {
	unsigned int maxlen;  // buffer size including the NUL
	char *string;
};

struct kparam_array {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num;  // where the count of given elements goes; may be null
	const struct kernel_param_ops *ops;
	void *elem;
};

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	u16 perm;
	s8 level;
	u8 flags;
	union {
		void *arg;
		const struct kparam_string *str;
		const struct kparam_array *arr;
	};
};
static_assert(sizeof(struct kernel_param) == 40);
static_assert(__builtin_offsetof(struct kernel_param, perm) == 24);
static_assert(__builtin_offsetof(struct kernel_param, level) == 26);
static_assert(__builtin_offsetof(struct kernel_param, arg) == 32);

typedef int (*parse_unknown_fn)(char *param, char *val, const char *doing, void *arg);

__BEGIN_DECLS
extern const struct kernel_param __start___param[], __stop___param[];

// Parameter names compare equal when they differ only in '-' against '_'.
bool parameqn(const char *a, const char *b, size_t n);
bool parameq(const char *a, const char *b);
// Splits args in place into words and sets the named parameters or hands
// the words to unknown. Returns null at the end of the string, the text
// behind a "--" word, or an error pointer for the last failing word.
char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned num, s16 min_level,
		 s16 max_level, void *arg, parse_unknown_fn unknown);

// The mutex that serialises every get and set of mod's parameters
// (param_lock for built-in ones).
void kernel_param_lock(struct module *mod);
void kernel_param_unlock(struct module *mod);
bool kernel_param_locked(struct module *mod);
void module_destroy_params(const struct kernel_param *params, unsigned int num);

extern const struct kernel_param_ops param_ops_byte, param_ops_short, param_ops_ushort, param_ops_int,
	param_ops_uint, param_ops_long, param_ops_ulong, param_ops_ullong, param_ops_hexint, param_ops_charp,
	param_ops_bool, param_ops_bool_enable_only, param_ops_invbool, param_ops_bint, param_ops_string,
	param_array_ops;

int param_set_byte(const char *val, const struct kernel_param *kp);
int param_get_byte(char *buffer, const struct kernel_param *kp);
int param_set_short(const char *val, const struct kernel_param *kp);
int param_get_short(char *buffer, const struct kernel_param *kp);
int param_set_ushort(const char *val, const struct kernel_param *kp);
int param_get_ushort(char *buffer, const struct kernel_param *kp);
int param_set_int(const char *val, const struct kernel_param *kp);
int param_get_int(char *buffer, const struct kernel_param *kp);
int param_set_uint(const char *val, const struct kernel_param *kp);
int param_get_uint(char *buffer, const struct kernel_param *kp);
int param_set_uint_minmax(const char *val, const struct kernel_param *kp, unsigned int min, unsigned int max);
int param_set_long(const char *val, const struct kernel_param *kp);
int param_get_long(char *buffer, const struct kernel_param *kp);
int param_set_ulong(const char *val, const struct kernel_param *kp);
int param_get_ulong(char *buffer, const struct kernel_param *kp);
int param_set_ullong(const char *val, const struct kernel_param *kp);
int param_get_ullong(char *buffer, const struct kernel_param *kp);
int param_set_hexint(const char *val, const struct kernel_param *kp);
int param_get_hexint(char *buffer, const struct kernel_param *kp);
int param_set_charp(const char *val, const struct kernel_param *kp);
int param_get_charp(char *buffer, const struct kernel_param *kp);
void param_free_charp(void *arg);
int param_set_bool(const char *val, const struct kernel_param *kp);
int param_get_bool(char *buffer, const struct kernel_param *kp);
int param_set_bool_enable_only(const char *val, const struct kernel_param *kp);
int param_set_invbool(const char *val, const struct kernel_param *kp);
int param_get_invbool(char *buffer, const struct kernel_param *kp);
int param_set_bint(const char *val, const struct kernel_param *kp);
int param_set_copystring(const char *val, const struct kernel_param *kp);
int param_get_string(char *buffer, const struct kernel_param *kp);
__END_DECLS

// Registration of a built-in parameter: a record in the image's __param
// section. The name is used as given (core parameters have no dot).
#define __module_param_call(id, name_str, ops_, arg_, perm_, level_, flags_)                      \
	static const char __param_str_##id[] = name_str;                                            \
	static const struct kernel_param __param_##id                                               \
		__attribute__((used, section("__param"), aligned(8))) = {                            \
			__param_str_##id, nullptr, &(ops_), (perm_), (level_), (flags_), {(void *)(arg_)}}

// A core parameter (no module prefix) of the given standard type.
#define core_param(name, var, type, perm) __module_param_call(name, #name, param_ops_##type, &(var), perm, -1, 0)
// A parameter applied right before initcall level `level` runs.
#define core_param_level(name, var, type, perm, level)                                            \
	__module_param_call(name, #name, param_ops_##type, &(var), perm, level, 0)
