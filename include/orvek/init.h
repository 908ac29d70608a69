// Boot-only code and data, and the table of boot options.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// Boot-only code and data are collected into their own sections so they can
// be freed once the system is up.
#define __init __section(".init.text") __cold
#define __initdata __section(".init.data")
#define __initconst __section(".init.rodata")

// One boot option registered at build time. `str` is the option name as
// written, with a trailing "=" for options that take a value; early
// options run in the pass before memory set-up.
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};

#define __setup_param(str, unique_id, fn, early)                                                  \
	static const char __setup_str_##unique_id[] __initconst __aligned(1) = str;                 \
	static const struct obs_kernel_param __setup_##unique_id                                    \
		__attribute__((used, section(".init.setup"), aligned(8))) = {__setup_str_##unique_id, \
									      fn, early}

#define __setup(str, fn) __setup_param(str, fn, fn, 0)
// Early options return 0 when accepted and a negative error when rejected.
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

__BEGIN_DECLS
extern const struct obs_kernel_param __setup_start[], __setup_end[];
extern char boot_command_line[];
void parse_early_param(void);
void parse_early_options(char *cmdline);
__END_DECLS

#define COMMAND_LINE_SIZE 2048
