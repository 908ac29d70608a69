// The allocating bitmap helpers: bitmap allocation (plain, per node and
// device-managed), parsing of user-space text and the windowed printers
// used by sysfs attributes that are read in pieces.
#include <orvek/bitmap.h>
#include <orvek/devres.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>

extern "C" {

unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return (unsigned long *)kmalloc_array(BITS_TO_LONGS(nbits), sizeof(unsigned long), flags);
}

unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

unsigned long *bitmap_alloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return (unsigned long *)__kmalloc_node(BITS_TO_LONGS(nbits) * sizeof(unsigned long), flags, node);
}

unsigned long *bitmap_zalloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return bitmap_alloc_node(nbits, flags | __GFP_ZERO, node);
}

void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}

} // extern "C"

static void devm_bitmap_free(void *data)
{
	bitmap_free((unsigned long *)data);
}

extern "C" {

unsigned long *devm_bitmap_alloc(struct device *dev, unsigned int nbits, gfp_t flags)
{
	unsigned long *bitmap = bitmap_alloc(nbits, flags);

	if (!bitmap)
		return nullptr;
	if (devm_add_action(dev, devm_bitmap_free, bitmap)) {
		bitmap_free(bitmap);
		return nullptr;
	}
	return bitmap;
}

unsigned long *devm_bitmap_zalloc(struct device *dev, unsigned int nbits, gfp_t flags)
{
	return devm_bitmap_alloc(dev, nbits, flags | __GFP_ZERO);
}

int bitmap_parse_user(const char *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = (char *)memdup_user_nul(ubuf, ulen);

	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	int ret = bitmap_parse(buf, ~0U, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

int bitmap_parselist_user(const char *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = (char *)memdup_user_nul(ubuf, ulen);

	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	int ret = bitmap_parselist(buf, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

} // extern "C"

// Formats the whole text, then copies the window [off, off + count) of it,
// its terminating NUL counted as part of the text.
static int print_window(const char *fmt, char *buf, const unsigned long *maskp, int nmaskbits, long long off,
			size_t count)
{
	if (off < 0)
		return -EINVAL;
	int len = snprintf(nullptr, 0, fmt, nmaskbits, maskp);
	char *text = (char *)kmalloc((size_t)len + 1, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	scnprintf(text, (size_t)len + 1, fmt, nmaskbits, maskp);

	size_t size = (size_t)len + 1;
	int copied = 0;
	if ((unsigned long long)off < size) {
		size_t n = min(count, size - (size_t)off);
		memcpy(buf, text + off, n);
		copied = (int)n;
	}
	kfree(text);
	return copied;
}

extern "C" {

int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, long long off, size_t count)
{
	return print_window("%*pb\n", buf, maskp, nmaskbits, off, count);
}

int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, long long off, size_t count)
{
	return print_window("%*pbl\n", buf, maskp, nmaskbits, off, count);
}

} // extern "C"
