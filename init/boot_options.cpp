// The boot command line's copies and the bootconfig block, the words of
// the normal pass that no parameter claimed, and the arguments and
// environment they become for the first program.
//
// Boot processor only, before any other thread exists; no locks.
#include <orvek/bootconfig.h>
#include <orvek/bug.h>
#include <orvek/cache.h>
#include <orvek/err.h>
#include <orvek/init.h>
#include <orvek/initrd.h>
#include <orvek/memblock.h>
#include <orvek/moduleparam.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>

#include "boot_options.h"

extern "C" {
char *execute_command;
char *ramdisk_execute_command = (char *)"/init";
const char *argv_init[MAX_INIT_ARGS + 2] = {"init", nullptr};
const char *envp_init[MAX_INIT_ENVS + 2] = {"HOME=/", "TERM=orvek", nullptr};
const char *panic_later, *panic_param;
int reset_devices;
}

// The architecture's line with the bootconfig "kernel" options in front;
// the normal pass cuts it into words, and the init program's arguments
// and environment keep pointing into it.
char *static_command_line;
char *extra_command_line;
char *extra_init_args;


// Puts back the '=' that the parser replaced by a NUL between the name and
// the value (and closes the gap of a removed opening quote).
extern "C" void repair_env_string(char *param, char *val)
{
	if (!val)
		return;
	if (val == param + strlen(param) + 1) {
		val[-1] = '=';
	} else if (val == param + strlen(param) + 2) {
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	} else {
		BUG();
	}
}

// Words behind "--" go to the init program as arguments, values or not.
extern "C" int set_init_arg(char *param, char *val, const char *unused, void *arg)
{
	(void)unused;
	(void)arg;
	if (panic_later)
		return 0;
	repair_env_string(param, val);
	for (unsigned i = 0; argv_init[i]; i++) {
		if (i == MAX_INIT_ARGS) {
			panic_later = "init";
			panic_param = param;
			return 0;
		}
	}
	for (unsigned i = 0; i <= MAX_INIT_ARGS; i++) {
		if (!argv_init[i]) {
			argv_init[i] = param;
			break;
		}
	}
	return 0;
}

// Whether the word was taken by a registered boot option. Early options
// count as handled without running again.
static bool __init obsolete_checksetup(char *line)
{
	bool had_early_param = false;
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		size_t n = strlen(p->str);
		if (!parameqn(line, p->str, n))
			continue;
		if (p->early) {
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->setup_func) {
			printk(KERN_WARNING "Parameter %s is obsolete, ignored\n", p->str);
			return true;
		} else if (p->setup_func(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

// Words of the normal pass that no parameter claimed: boot options, or
// else arguments and environment strings for the init program. The arrays
// never overflow: the word that finds them full is kept in the last slot
// and the deferred panic stops the boot before either is used.
extern "C" int __init unknown_bootoption(char *param, char *val, const char *unused, void *arg)
{
	(void)unused;
	(void)arg;
	size_t len = strlen(param);

	if (sysctl_is_alias(param))
		return 0;
	repair_env_string(param, val);
	if (strncmp(param, "BOOT_IMAGE=", 11) == 0 || strncmp(param, "kexec", 5) == 0)
		return 0;
	if (obsolete_checksetup(param))
		return 0;
	// A dotted name is a module parameter that no built-in code claimed.
	if (strnchr(param, len, '.'))
		return 0;
	if (panic_later)
		return 0;

	if (val) {
		unsigned i;
		for (i = 0; envp_init[i]; i++) {
			if (i == MAX_INIT_ENVS) {
				panic_later = "env";
				panic_param = param;
			}
			if (strncmp(param, envp_init[i], len + 1) == 0)
				break;
		}
		envp_init[i] = param;
	} else {
		unsigned i;
		for (i = 0; argv_init[i]; i++) {
			if (i == MAX_INIT_ARGS) {
				panic_later = "init";
				panic_param = param;
			}
		}
		argv_init[i] = param;
	}
	return 0;
}

static int __init init_setup(char *str)
{
	execute_command = str;
	// Only the arguments behind "init=" go to the program it names.
	for (int i = 1; i < MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
	return 1;
}
__setup("init=", init_setup);

static int __init rdinit_setup(char *str)
{
	ramdisk_execute_command = str;
	for (int i = 1; i < MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
	return 1;
}
__setup("rdinit=", rdinit_setup);

static int __init set_reset_devices(char *str)
{
	(void)str;
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

void __init print_unknown_bootoptions(void)
{
	if (panic_later)
		return;
	if (!argv_init[1] && !envp_init[2])
		return;
	size_t len = 1;
	for (const char *const *p = &argv_init[1]; *p; p++)
		len += strlen(*p) + 1;
	for (const char *const *p = &envp_init[2]; *p; p++)
		len += strlen(*p) + 1;
	char *buf = (char *)start_alloc(len, false);
	if (!buf) {
		printk(KERN_ERR "%s: Failed to allocate %zu bytes\n", __func__, len);
		return;
	}
	char *end = buf;
	for (const char *const *p = &argv_init[1]; *p; p++)
		end += sprintf(end, " %s", *p);
	for (const char *const *p = &envp_init[2]; *p; p++)
		end += sprintf(end, " %s", *p);
	printk(KERN_NOTICE "Unknown kernel command line parameters \"%s\", will be passed to user space.\n", &buf[1]);
	start_free(buf, len, false);
}

// Bootconfig: the block appended to the RAM disk.

static bool bootconfig_found;
static size_t initargs_offs;
static __initdata char bootconfig_cmdline[COMMAND_LINE_SIZE];

static int __init bootconfig_params(char *param, char *val, const char *unused, void *arg)
{
	(void)val;
	(void)unused;
	(void)arg;
	if (strcmp(param, "bootconfig") == 0)
		bootconfig_found = true;
	return 0;
}

static int __init warn_bootconfig(char *str)
{
	(void)str;
	return 0;
}
early_param("bootconfig", warn_bootconfig);

static char *__init xbc_make_cmdline(const char *key)
{
	struct xbc_node *root = xbc_find_node(key);
	if (!root)
		return nullptr;
	int len = xbc_snprint_cmdline(nullptr, 0, root);
	if (len <= 0)
		return nullptr;
	char *new_cmdline = (char *)memblock_alloc(len + 1, SMP_CACHE_BYTES);
	if (!new_cmdline) {
		printk(KERN_ERR "Failed to allocate memory for extra kernel cmdline.\n");
		return nullptr;
	}
	int ret = xbc_snprint_cmdline(new_cmdline, len + 1, root);
	if (ret < 0 || ret > len) {
		printk(KERN_ERR "Failed to print extra kernel cmdline.\n");
		memblock_free(new_cmdline, len + 1);
		return nullptr;
	}
	return new_cmdline;
}

void __init setup_boot_config(void)
{
	size_t size = 0;
	const char *data = get_boot_config_from_initrd(&size);

	bootconfig_found = false;
	strscpy(bootconfig_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	char *err = parse_args("bootconfig", bootconfig_cmdline, nullptr, 0, 0, 0, nullptr, bootconfig_params);
	if (IS_ERR(err) || !bootconfig_found)
		return;
	// The scan stopped at "--": remember where the init arguments begin.
	initargs_offs = err ? err - bootconfig_cmdline : 0;

	if (!data) {
		printk(KERN_ERR "'bootconfig' found on command line, but no bootconfig found\n");
		return;
	}
	if (size >= XBC_DATA_MAX) {
		printk(KERN_ERR "bootconfig size %ld greater than max size %d\n", (long)size, XBC_DATA_MAX);
		return;
	}
	const char *msg;
	int pos;
	int ret = xbc_init(data, size, &msg, &pos);
	if (ret < 0) {
		if (pos < 0)
			printk(KERN_ERR "Failed to init bootconfig: %s.\n", msg);
		else
			printk(KERN_ERR "Failed to parse bootconfig: %s at %d.\n", msg, pos);
		return;
	}
	printk(KERN_INFO "Load bootconfig: %ld bytes %d nodes\n", (long)size, ret);
	extra_command_line = xbc_make_cmdline("kernel");
	extra_init_args = xbc_make_cmdline("init");
}

// The command-line copies: saved_command_line as user space sees it, and
// static_command_line for the normal pass.
void __init setup_command_line(char *command_line)
{
	size_t xlen = 0, ilen = 0;
	if (extra_command_line)
		xlen = strlen(extra_command_line);
	if (extra_init_args)
		ilen = strlen(extra_init_args) + 4;

	size_t len = xlen + strlen(boot_command_line) + 1;
	saved_command_line = (char *)start_alloc(len + ilen, false);
	if (!saved_command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len + ilen);
	len = xlen + strlen(command_line) + 1;
	static_command_line = (char *)start_alloc(len, false);
	if (!static_command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len);

	if (xlen) {
		strcpy(saved_command_line, extra_command_line);
		strcpy(static_command_line, extra_command_line);
	}
	strcpy(saved_command_line + xlen, boot_command_line);
	strcpy(static_command_line + xlen, command_line);

	if (ilen) {
		size_t argsoff;
		if (initargs_offs) {
			// The init options go right behind the user's "--" and its
			// blank; the rest of the user's line follows them.
			len = xlen + initargs_offs;
			strcpy(saved_command_line + len, extra_init_args);
			argsoff = len + strlen(extra_init_args);
			strcpy(saved_command_line + argsoff, boot_command_line + initargs_offs - 1);
		} else {
			len = strlen(saved_command_line);
			strcpy(saved_command_line + len, " -- ");
			len += 4;
			strcpy(saved_command_line + len, extra_init_args);
		}
	}
	saved_command_line_len = strlen(saved_command_line);
}

