// Boot-only code and data, and the table of boot options.
#pragma once

#include <orvek/compiler.h>
#include <orvek/kernel.h>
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

#ifdef ORVEK_HOST_TEST
// The host linker bounds a section only when its name is an identifier.
#define SETUP_SECTION "init_setup"
#define __setup_start __start_init_setup
#define __setup_end __stop_init_setup
#else
#define SETUP_SECTION ".init.setup"
#endif
#define __setup_param(str, unique_id, fn, early)                                                  \
	static const char __setup_str_##unique_id[] __initconst __aligned(1) = str;                 \
	static const struct obs_kernel_param __setup_##unique_id                                    \
		__attribute__((used, section(SETUP_SECTION), aligned(8))) = {__setup_str_##unique_id, \
									      fn, early}

#define __setup(str, fn) __setup_param(str, fn, fn, 0)
// Early options return 0 when accepted and a negative error when rejected.
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

// Initcalls: functions run once by the init thread, level by level. Each
// registration is a 32-bit entry in its level's linker-collected array
// holding the distance from the entry to the function, so the arrays stay
// the same whatever address the image runs at.
typedef int (*initcall_t)(void);
typedef int initcall_entry_t;

static inline initcall_t initcall_from_entry(const initcall_entry_t *entry)
{
	return (initcall_t)((unsigned long)entry + *entry);
}

#ifdef ORVEK_HOST_TEST
// Host builds have no initcall arrays; the registration only keeps the
// function referenced.
#define ___define_initcall(fn, id, sec) static __maybe_unused initcall_t __initcall_ref_##fn##id = fn
#else
// The entry is emitted from inside a never-called boot-only function so
// that the assembler gets the function's real (possibly internal) symbol.
#define ___define_initcall(fn, id, sec)                                                          \
	static void __used __section(".init.text") __initcall_emit_##fn##id(void)               \
	{                                                                                        \
		asm volatile(".pushsection \"" sec "\",\"a\"\n\t.balign 4\n\t.long %c0 - .\n\t" \
			     ".popsection" ::"i"(fn));                                           \
	}
#endif
#define __define_initcall(fn, id) ___define_initcall(fn, id, ".initcall" #id ".init")

#define early_initcall(fn) __define_initcall(fn, early)
#define pure_initcall(fn) __define_initcall(fn, 0)
#define core_initcall(fn) __define_initcall(fn, 1)
#define postcore_initcall(fn) __define_initcall(fn, 2)
#define arch_initcall(fn) __define_initcall(fn, 3)
#define subsys_initcall(fn) __define_initcall(fn, 4)
#define fs_initcall(fn) __define_initcall(fn, 5)
#define rootfs_initcall(fn) __define_initcall(fn, rootfs)
#define device_initcall(fn) __define_initcall(fn, 6)
#define late_initcall(fn) __define_initcall(fn, 7)


__BEGIN_DECLS
extern const struct obs_kernel_param __setup_start[], __setup_end[];
extern initcall_entry_t __initcall_start[], __initcall0_start[], __initcall1_start[], __initcall2_start[],
	__initcall3_start[], __initcall4_start[], __initcall5_start[], __initcall6_start[], __initcall7_start[],
	__initcall_end[], __initcallrootfs_start[];
extern char boot_command_line[];
extern char *saved_command_line;
extern unsigned int saved_command_line_len;
extern bool initcall_debug;
extern bool early_boot_irqs_disabled;
extern int reset_devices;
extern bool rodata_enabled;
void parse_early_param(void);
void parse_early_options(char *cmdline);
int do_one_initcall(initcall_t fn);
bool initcall_blacklisted(initcall_t fn);
void rest_init(void);
int kernel_init(void *unused);
void console_on_rootfs(void);
// Delay-loop calibration of the running processor.
void calibrate_delay(void);
extern unsigned long loops_per_jiffy;
extern unsigned long preset_lpj;
extern unsigned long lpj_fine;
void prepare_namespace(void);
void init_rootfs(void);
extern char *ramdisk_execute_command;
extern char *execute_command;
__END_DECLS

#define COMMAND_LINE_SIZE 2048
