// The preferred-console table: "console=" entries and platform choices,
// read when consoles register.
//
// Filled from the boot options on the boot CPU and by platform code during
// boot; read under the console lock by register_console.
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/string.h>

#include "internal.h"

extern "C" {
struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
int preferred_console = -1;
int console_set_on_cmdline;
}

extern "C" int __add_preferred_console(const char *name, int idx, char *options, char *brl_options,
				   bool user_specified)
{
	struct console_cmdline *c;
	int i;

	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (strcmp(c->name, name) == 0 && c->index == idx) {
			if (!brl_options)
				preferred_console = i;
			if (user_specified) {
				c->user_specified = true;
				console_set_on_cmdline = 1;
			}
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;
	if (!brl_options)
		preferred_console = i;
	strscpy(c->name, name, sizeof(c->name));
	c->options = options;
	c->user_specified = user_specified;
	if (user_specified)
		console_set_on_cmdline = 1;
	c->brl_options = brl_options;
	c->index = idx;
	return 0;
}

extern "C" int add_preferred_console(const char *name, int idx, char *options)
{
	return __add_preferred_console(name, idx, options, nullptr, false);
}

// "brl," and "brl=port," prefixes: braille options, returned through
// brl_options; the rest of the value is the console. Braille consoles are
// handed to the braille driver once it exists.
static char *_braille_console_setup(char **str, char **brl_options)
{
	if (!strncmp(*str, "brl,", 4)) {
		*brl_options = (char *)"";
		*str += 4;
	} else if (!strncmp(*str, "brl=", 4)) {
		*brl_options = *str + 4;
		*str = strchr(*brl_options, ',');
		if (!*str) {
			printk(KERN_ERR "braille: need port name after brl=\n");
			return nullptr;
		}
		*((*str)++) = 0;
	}
	return *str;
}

extern "C" int console_setup(char *str)
{
	char buf[sizeof(console_cmdline[0].name) + 4]; // 4 for "ttyS"
	char *s, *options, *brl_options = nullptr;
	int idx;

	if (!str || str[0] == 0 || strcmp(str, "null") == 0) {
		__add_preferred_console("ttynull", 0, nullptr, nullptr, true);
		return 1;
	}
	if (!_braille_console_setup(&str, &brl_options))
		return 1;

	if (str[0] >= '0' && str[0] <= '9') {
		strcpy(buf, "ttyS");
		strncpy(buf + 4, str, sizeof(buf) - 5);
	} else {
		strncpy(buf, str, sizeof(buf) - 1);
	}
	buf[sizeof(buf) - 1] = 0;
	options = strchr(str, ',');
	if (options)
		*(options++) = 0;
	for (s = buf; *s; s++)
		if (isdigit(*s) || *s == ',')
			break;
	idx = (int)simple_strtoul(s, nullptr, 10);
	*s = 0;
	__add_preferred_console(buf, idx, options, brl_options, true);
	return 1;
}
__setup("console=", console_setup);

