// Device numbers and the root device.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((dev_t)(ma) << MINORBITS) | (mi))

// The portable 32-bit encoding: minor bits 0-7, major in bits 8-19,
// minor bits 8-19 in bits 20-31.
static inline u32 new_encode_dev(dev_t dev)
{
	unsigned major = MAJOR(dev);
	unsigned minor = MINOR(dev);
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffU) << 12);
}

enum {
	Root_NFS = MKDEV(0, 255),
	Root_CIFS = MKDEV(0, 254),
	Root_RAM0 = MKDEV(1, 0),
};

__BEGIN_DECLS
// The root device; after the root mount, the device of the mounted root.
extern dev_t ROOT_DEV;
extern int root_mountflags;
dev_t name_to_dev_t(const char *name);
__END_DECLS
