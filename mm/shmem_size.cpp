// The size option of tmpfs: bytes, with binary suffixes, or a share of RAM.
#include <orvek/cmdline.h>
#include <orvek/shmem_fs.h>

extern "C" bool shmem_parse_size(const char *str, unsigned long ram_pages, unsigned long long *bytes)
{
	char *rest;
	unsigned long long size = memparse(str, &rest);

	if (*rest == '%') {
		size <<= PAGE_SHIFT;
		size *= ram_pages;
		size /= 100;
		rest++;
	}
	if (*rest)
		return false;
	*bytes = size;
	return true;
}
