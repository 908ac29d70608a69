// The command-line word parser shared by the boot option passes and module
// parameters.
#include <orvek/cmdline.h>
#include <orvek/ctype.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/moduleparam.h>
#include <orvek/printk.h>
#include <orvek/string.h>

static char dash2underscore(char c)
{
	return c == '-' ? '_' : c;
}

extern "C" bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	return true;
}

extern "C" bool parameq(const char *a, const char *b)
{
	return parameqn(a, b, strlen(a) + 1);
}

static int parse_one(char *param, char *val, const char *doing, const struct kernel_param *params, unsigned num_params,
		     s16 min_level, s16 max_level, void *arg, parse_unknown_fn handle_unknown)
{
	for (unsigned i = 0; i < num_params; i++) {
		if (!parameq(param, params[i].name))
			continue;
		if (params[i].level < min_level || params[i].level > max_level)
			return 0;
		// A word without a value only sets parameters that accept none.
		if (!val && !(params[i].ops->flags & 1))
			return -EINVAL;
		return params[i].ops->set(val, &params[i]);
	}
	if (handle_unknown)
		return handle_unknown(param, val, doing, arg);
	return -ENOENT;
}

extern "C" char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned num,
			    s16 min_level, s16 max_level, void *arg, parse_unknown_fn unknown)
{
	char *err = nullptr;

	args = skip_spaces(args);
	while (*args) {
		char *param, *val;
		args = next_arg(args, &param, &val);
		// "--" ends the options: what follows belongs to init.
		if (!val && strcmp(param, "--") == 0)
			return err ?: args;
		int ret = parse_one(param, val, doing, params, num, min_level, max_level, arg, unknown);
		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			printk(KERN_ERR "%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			printk(KERN_ERR "%s: `%s' too large for parameter `%s'\n", doing, val ?: "", param);
			break;
		default:
			printk(KERN_ERR "%s: `%s' invalid for parameter `%s'\n", doing, val ?: "", param);
			break;
		}
		err = (char *)ERR_PTR(ret);
	}
	return err;
}
