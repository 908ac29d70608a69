// /proc/bootconfig: the boot configuration's leaf keys with their values,
// flattened to text once at start-up while the parsed tree still exists.
#include "internal.h"

#include <orvek/bootconfig.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

extern "C" {

// Written once by the initcall, read-only afterwards; null when the text
// is empty.
static char *saved_boot_config;

static int boot_config_proc_show(struct seq_file *m, void *v)
{
	(void)v;
	if (saved_boot_config)
		seq_puts(m, saved_boot_config);
	return 0;
}

// Formats into [dst, end) and returns the full length; with dst null only
// measures. The position stays an offset so no pointer passes the end.
static int __init copy_xbc_key_value_list(char *dst, size_t size)
{
	char *key = (char *)kzalloc(XBC_KEYLEN_MAX, GFP_KERNEL);
	if (!key)
		return -ENOMEM;

	size_t len = 0;
	int ret = 0;
	struct xbc_node *leaf;
	const char *val;
	xbc_node_for_each_key_value(nullptr, leaf, val) {
		ret = xbc_node_compose_key(leaf, key, XBC_KEYLEN_MAX);
		if (ret < 0)
			break;
		ret = snprintf(dst ? dst + len : nullptr, len < size ? size - len : 0, "%s = ", key);
		if (ret < 0)
			break;
		len += (size_t)ret;
		struct xbc_node *vnode = xbc_node_get_child(leaf);
		if (!vnode) {
			ret = snprintf(dst ? dst + len : nullptr, len < size ? size - len : 0, "\"\"\n");
			if (ret < 0)
				break;
			len += (size_t)ret;
			continue;
		}
		xbc_array_for_each_value(vnode, val) {
			char q = strchr(val, '"') ? '\'' : '"';
			ret = snprintf(dst ? dst + len : nullptr, len < size ? size - len : 0, "%c%s%c%s", q, val, q,
				       xbc_node_is_array(vnode) ? ", " : "\n");
			if (ret < 0)
				break;
			len += (size_t)ret;
		}
		if (ret < 0)
			break;
	}
	kfree(key);
	return ret < 0 ? ret : (int)len;
}

static int __init proc_boot_config_init(void)
{
	int len = copy_xbc_key_value_list(nullptr, 0);
	if (len < 0)
		return len;

	if (len > 0) {
		saved_boot_config = (char *)kzalloc((size_t)len + 1, GFP_KERNEL);
		if (!saved_boot_config)
			return -ENOMEM;
		len = copy_xbc_key_value_list(saved_boot_config, (size_t)len + 1);
		if (len < 0) {
			kfree(saved_boot_config);
			saved_boot_config = nullptr;
			return len;
		}
	}
	proc_create_single("bootconfig", 0, nullptr, boot_config_proc_show);
	return 0;
}
fs_initcall(proc_boot_config_init);

} // extern "C"
