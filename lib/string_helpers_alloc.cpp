// The string helpers that allocate: printable copies of untrusted text,
// arrays of numbered names and integer lists read from user space.
#include <orvek/bug.h>
#include <orvek/cmdline.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/kasprintf.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/string_helpers.h>
#include <orvek/uaccess.h>

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	static const char esc[] = "\f\n\r\t\v\a\e\\\"";
	const unsigned int flags = ESCAPE_HEX;
	size_t slen, dlen;
	char *dst;

	if (!src)
		return nullptr;
	slen = strlen(src);

	dlen = (size_t)string_escape_mem(src, slen, nullptr, 0, flags, esc);
	dst = (char *)kmalloc(dlen + 1, gfp);
	if (!dst)
		return nullptr;

	WARN_ON_ONCE((size_t)string_escape_mem(src, slen, dst, dlen, flags, esc) != dlen);
	dst[dlen] = '\0';
	return dst;
}

char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n)
{
	char **names;
	size_t i;

	if (n == (size_t)-1)
		return nullptr;
	names = (char **)kcalloc(n + 1, sizeof(char *), gfp);
	if (!names)
		return nullptr;

	for (i = 0; i < n; i++) {
		names[i] = kasprintf(gfp, "%s-%zu", prefix, i);
		if (!names[i]) {
			kfree_strarray(names, i);
			return nullptr;
		}
	}
	return names;
}

void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}

int parse_int_array_user(const char *from, size_t count, int **array)
{
	int *ints, nints;
	char *buf;
	int ret = 0;

	buf = (char *)memdup_user_nul(from, count);
	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);

	get_options(buf, 0, &nints);
	if (!nints) {
		ret = -ENOENT;
		goto free_buf;
	}

	ints = (int *)kcalloc((size_t)nints + 1, sizeof(*ints), GFP_KERNEL);
	if (!ints) {
		ret = -ENOMEM;
		goto free_buf;
	}

	get_options(buf, nints + 1, ints);
	*array = ints;

free_buf:
	kfree(buf);
	return ret;
}
