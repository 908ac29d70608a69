// The RAM disk's location, the RAM-disk boot options, and the bootconfig
// block that a boot loader may append to the RAM disk.
#include <orvek/bootconfig.h>
#include <orvek/cmdline.h>
#include <orvek/init.h>
#include <orvek/initrd.h>
#include <orvek/printk.h>
#include <orvek/string.h>

extern "C" {
unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;
phys_addr_t phys_initrd_start;
unsigned long phys_initrd_size;
}

// "initrd=start,size" and "initrdmem=": only a value with both parts sets
// the physical RAM disk. A bare word gives no value and is ignored.
static int __init early_initrdmem(char *p)
{
	if (!p)
		return 0;
	char *endp;
	phys_addr_t start = memparse(p, &endp);
	if (*endp == ',') {
		unsigned long size = memparse(endp + 1, nullptr);
		phys_initrd_start = start;
		phys_initrd_size = size;
	}
	return 0;
}
early_param("initrdmem", early_initrdmem);

static int __init early_initrd(char *p)
{
	return early_initrdmem(p);
}
early_param("initrd", early_initrd);

// A valid block is cut off the RAM disk: the unpacker must never see it,
// whether or not "bootconfig" is on the command line.
extern "C" const char *bootconfig_find(unsigned long start, unsigned long *end, size_t *size)
{
	u32 sz;
	const char *data = xbc_find_initrd_blob((const char *)start, (const char *)*end, &sz);
	if (!data)
		return nullptr;
	*end = (unsigned long)data;
	*size = sz;
	return data;
}

extern "C" const char *get_boot_config_from_initrd(size_t *size)
{
	if (!initrd_end)
		return nullptr;
	return bootconfig_find(initrd_start, &initrd_end, size);
}
