// Kernel and module parameters, and the command-line word parser.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct kernel_param;

struct kernel_param_ops {
	unsigned int flags;
	int (*set)(const char *val, const struct kernel_param *kp);
	int (*get)(char *buffer, const struct kernel_param *kp);
	void (*free)(void *arg);
};

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	u16 perm;
	s8 level;
	u8 flags;
	void *arg;
};

typedef int (*parse_unknown_fn)(char *param, char *val, const char *doing, void *arg);

__BEGIN_DECLS
// Parameter names compare equal when they differ only in '-' against '_'.
bool parameqn(const char *a, const char *b, size_t n);
bool parameq(const char *a, const char *b);
// Splits args in place into words and sets the named parameters or hands
// the words to unknown. Returns null at the end of the string, the text
// behind a "--" word, or an error pointer for the last failing word.
char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned num, s16 min_level,
		 s16 max_level, void *arg, parse_unknown_fn unknown);
__END_DECLS
