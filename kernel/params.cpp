// Kernel parameters: the command-line word parser shared by the boot
// option passes and module loading, and the standard value types.
//
// Every set and get of a built-in parameter runs under param_lock; a
// loaded module's parameters would use the module's own lock. The charp
// copies are remembered on kmalloced_params (under kmalloced_params_lock)
// so that only what param_set_charp allocated is ever freed.
#include <orvek/cmdline.h>
#include <orvek/ctype.h>
#include <orvek/err.h>
#include <orvek/irqflags.h>
#include <orvek/errno.h>
#include <orvek/kstrtox.h>
#include <orvek/list.h>
#include <orvek/moduleparam.h>
#include <orvek/mutex.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/security.h>
#include <orvek/spinlock.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

// Host tests of the parser alone link none of these services.
#ifdef ORVEK_HOST_TEST
#pragma weak security_locked_down
#pragma weak add_taint
#pragma weak slab_is_available
#define service_linked(fn) (&(fn) != nullptr)
#else
#define service_linked(fn) true
#endif

static DEFINE_MUTEX(param_lock);

// Whether param_lock is held; the array operations assert it.
static bool param_lock_held;

extern "C" void kernel_param_lock(struct module *mod)
{
	(void)mod;
	mutex_lock(&param_lock);
	param_lock_held = true;
}

extern "C" void kernel_param_unlock(struct module *mod)
{
	(void)mod;
	param_lock_held = false;
	mutex_unlock(&param_lock);
}

extern "C" bool kernel_param_locked(struct module *mod)
{
	(void)mod;
	return param_lock_held;
}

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

#define LOCKDOWN_MODULE_PARAMETERS 4
#define TAINT_USER 6

static bool param_check_unsafe(const struct kernel_param *kp)
{
	if ((kp->flags & KERNEL_PARAM_FL_HWPARAM) && service_linked(security_locked_down) &&
	    security_locked_down(LOCKDOWN_MODULE_PARAMETERS))
		return false;
	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		printk(KERN_NOTICE "Setting dangerous option %s - tainting kernel\n", kp->name);
		if (service_linked(add_taint))
			add_taint(TAINT_USER, 1);
	}
	return true;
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
		if (!val && !(params[i].ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
			return -EINVAL;
		kernel_param_lock(params[i].mod);
		int err = param_check_unsafe(&params[i]) ? params[i].ops->set(val, &params[i]) : -EPERM;
		kernel_param_unlock(params[i].mod);
		return err;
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
		bool irq_was_disabled = irqs_disabled();
		int ret = parse_one(param, val, doing, params, num, min_level, max_level, arg, unknown);
		if (irq_was_disabled && !irqs_disabled())
			printk(KERN_WARNING "%s: option '%s' enabled irq's!\n", doing, param);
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

// Integer types: the strict parsers with automatic base; the storage is
// untouched when the text is refused.
#define STANDARD_PARAM(name, type, format, strtolfn)                                    \
	extern "C" int param_set_##name(const char *val, const struct kernel_param *kp) \
	{                                                                               \
		if (!val)                                                               \
			return -EINVAL;                                                 \
		return strtolfn(val, 0, (type *)kp->arg);                               \
	}                                                                               \
	extern "C" int param_get_##name(char *buffer, const struct kernel_param *kp)    \
	{                                                                               \
		return scnprintf(buffer, PAGE_SIZE, format "\n", *((type *)kp->arg));   \
	}                                                                               \
	extern "C" const struct kernel_param_ops param_ops_##name = {0, param_set_##name, param_get_##name, nullptr};

#ifndef PAGE_SIZE
#define PAGE_SIZE 4096
#endif

STANDARD_PARAM(byte, unsigned char, "%hhu", kstrtou8)
STANDARD_PARAM(short, short, "%hi", kstrtos16)
STANDARD_PARAM(ushort, unsigned short, "%hu", kstrtou16)
STANDARD_PARAM(int, int, "%i", kstrtoint)
STANDARD_PARAM(uint, unsigned int, "%u", kstrtouint)
STANDARD_PARAM(long, long, "%li", kstrtol)
STANDARD_PARAM(ulong, unsigned long, "%lu", kstrtoul)
STANDARD_PARAM(ullong, unsigned long long, "%llu", kstrtoull)
STANDARD_PARAM(hexint, unsigned int, "%#08x", kstrtouint)

extern "C" int param_set_uint_minmax(const char *val, const struct kernel_param *kp, unsigned int min,
				     unsigned int max)
{
	unsigned int num;
	if (!val)
		return -EINVAL;
	int ret = kstrtouint(val, 0, &num);
	if (ret)
		return ret;
	if (num < min || num > max)
		return -EINVAL;
	*((unsigned int *)kp->arg) = num;
	return 0;
}

// Copies of charp values, so that reassignment frees only what was copied.
struct kmalloced_param {
	struct list_head list;
	char val[];
};
static LIST_HEAD(kmalloced_params);
static DEFINE_SPINLOCK(kmalloced_params_lock);

static void *kmalloc_parameter(size_t size)
{
	struct kmalloced_param *p = (struct kmalloced_param *)kmalloc(sizeof(struct kmalloced_param) + size, GFP_KERNEL);
	if (!p)
		return nullptr;
	spin_lock(&kmalloced_params_lock);
	list_add(&p->list, &kmalloced_params);
	spin_unlock(&kmalloced_params_lock);
	return p->val;
}

static void maybe_kfree_parameter(void *param)
{
	spin_lock(&kmalloced_params_lock);
	struct kmalloced_param *p;
	list_for_each_entry(p, &kmalloced_params, list) {
		if (p->val == param) {
			list_del(&p->list);
			spin_unlock(&kmalloced_params_lock);
			kfree(p);
			return;
		}
	}
	spin_unlock(&kmalloced_params_lock);
}

#define MAX_CHARP_LEN 1024

extern "C" int param_set_charp(const char *val, const struct kernel_param *kp)
{
	if (!val)
		val = "";
	if (strlen(val) > MAX_CHARP_LEN) {
		printk(KERN_ERR "%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}
	maybe_kfree_parameter(*(char **)kp->arg);
	// Before the slab allocator runs, the value stays in the command-line
	// buffer, which is never freed.
	if (service_linked(slab_is_available) && slab_is_available()) {
		char *copy = (char *)kmalloc_parameter(strlen(val) + 1);
		*(char **)kp->arg = copy;
		if (!copy)
			return -ENOMEM;
		strcpy(copy, val);
	} else {
		*(const char **)kp->arg = val;
	}
	return 0;
}

extern "C" int param_get_charp(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%s\n", *((char **)kp->arg));
}

extern "C" void param_free_charp(void *arg)
{
	maybe_kfree_parameter(*((char **)arg));
}

extern "C" const struct kernel_param_ops param_ops_charp = {0, param_set_charp, param_get_charp, param_free_charp};

// The boolean spellings: judged by the first character (and the second
// after an 'o'); the rest of the text is ignored.
static int parse_bool(const char *val, bool *res)
{
	if (!val)
		val = "1";
	switch (val[0]) {
	case 'y': case 'Y': case 't': case 'T': case '1':
		*res = true;
		return 0;
	case 'n': case 'N': case 'f': case 'F': case '0':
		*res = false;
		return 0;
	case 'o': case 'O':
		if (val[1] == 'n' || val[1] == 'N') {
			*res = true;
			return 0;
		}
		if (val[1] == 'f' || val[1] == 'F') {
			*res = false;
			return 0;
		}
		break;
	}
	return -EINVAL;
}

extern "C" int param_set_bool(const char *val, const struct kernel_param *kp)
{
	return parse_bool(val, (bool *)kp->arg);
}

extern "C" int param_get_bool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *(bool *)kp->arg ? 'Y' : 'N');
}

extern "C" const struct kernel_param_ops param_ops_bool = {KERNEL_PARAM_OPS_FL_NOARG, param_set_bool, param_get_bool,
							   nullptr};

extern "C" int param_set_bool_enable_only(const char *val, const struct kernel_param *kp)
{
	bool v;
	int err = parse_bool(val, &v);
	if (err)
		return err;
	bool *cur = (bool *)kp->arg;
	if (!v && *cur)
		return -EROFS;
	if (v)
		*cur = true;
	return 0;
}

extern "C" const struct kernel_param_ops param_ops_bool_enable_only = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bool_enable_only, param_get_bool, nullptr};

extern "C" int param_set_invbool(const char *val, const struct kernel_param *kp)
{
	bool v;
	int err = parse_bool(val, &v);
	if (err)
		return err;
	*(bool *)kp->arg = !v;
	return 0;
}

extern "C" int param_get_invbool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *(bool *)kp->arg ? 'N' : 'Y');
}

extern "C" const struct kernel_param_ops param_ops_invbool = {0, param_set_invbool, param_get_invbool, nullptr};

extern "C" int param_set_bint(const char *val, const struct kernel_param *kp)
{
	bool v;
	int err = parse_bool(val, &v);
	if (err)
		return err;
	*(int *)kp->arg = v;
	return 0;
}

extern "C" const struct kernel_param_ops param_ops_bint = {KERNEL_PARAM_OPS_FL_NOARG, param_set_bint, param_get_int,
							   nullptr};

extern "C" int param_set_copystring(const char *val, const struct kernel_param *kp)
{
	const struct kparam_string *kps = kp->str;
	if (!val)
		val = "";
	if (strlen(val) + 1 > kps->maxlen) {
		printk(KERN_ERR "%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	strcpy(kps->string, val);
	return 0;
}

extern "C" int param_get_string(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%s\n", kp->str->string);
}

extern "C" const struct kernel_param_ops param_ops_string = {0, param_set_copystring, param_get_string, nullptr};

// Arrays: comma-separated elements, each set through the element type
// with a temporary record; elements set before a failure stay set.
static int param_array_set(const char *val, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	unsigned int temp_num;
	unsigned int *num = arr->num ?: &temp_num;
	struct kernel_param kp_elem = *kp;
	kp_elem.arg = arr->elem;

	char empty[1] = "";
	*num = 0;
	if (!val)
		val = empty;
	// Each piece is cut out in place for the element setter and the
	// separator put back: the value lives in a writable buffer (the
	// command line or the sysfs write).
	char *piece = (char *)val;
	for (;;) {
		if (*num == arr->max) {
			printk(KERN_ERR "%s: can only take %i arguments\n", kp->name, arr->max);
			return -EINVAL;
		}
		size_t len = strcspn(piece, ",");
		char save = piece[len];
		piece[len] = '\0';
		if (!kernel_param_locked(kp->mod))
			panic("param_array_set: %s set without the parameter lock\n", kp->name);
		int ret = arr->ops->set(piece, &kp_elem);
		piece[len] = save;
		if (ret)
			return ret;
		kp_elem.arg = (char *)kp_elem.arg + arr->elemsize;
		(*num)++;
		if (save != ',')
			break;
		piece += len + 1;
	}
	return 0;
}

static int param_array_get(char *buffer, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	struct kernel_param p = *kp;
	unsigned int n = arr->num ? *arr->num : arr->max;
	int off = 0;

	for (unsigned int i = 0; i < n; i++) {
		if (i)
			buffer[off - 1] = ',';
		p.arg = (char *)arr->elem + arr->elemsize * i;
		if (!kernel_param_locked(kp->mod))
			panic("param_array_get: %s read without the parameter lock\n", kp->name);
		int ret = arr->ops->get(buffer + off, &p);
		if (ret < 0)
			return ret;
		off += ret;
	}
	buffer[off] = '\0';
	return off;
}

static void param_array_free(void *arg)
{
	const struct kparam_array *arr = (const struct kparam_array *)arg;
	if (!arr->ops->free)
		return;
	unsigned int n = arr->num ? *arr->num : arr->max;
	for (unsigned int i = 0; i < n; i++)
		arr->ops->free((char *)arr->elem + arr->elemsize * i);
}

extern "C" const struct kernel_param_ops param_array_ops = {0, param_array_set, param_array_get, param_array_free};

extern "C" void module_destroy_params(const struct kernel_param *params, unsigned int num)
{
	for (unsigned int i = 0; i < num; i++)
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
}
