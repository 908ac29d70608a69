// The boot-option words of the normal pass that no parameter claimed, and
// the arguments and environment they become for the first program.
#include <orvek/bug.h>
#include <orvek/init.h>
#include <orvek/moduleparam.h>
#include <orvek/printk.h>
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

