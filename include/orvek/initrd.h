// The RAM disk the boot loader handed over, and the unpacking of the
// initial RAM file system.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// The archive built into the image: 512 bytes, NUL-padded.
struct builtin_initramfs {
	char data[512];
};

__BEGIN_DECLS
extern const struct builtin_initramfs builtin_initramfs;
// Direct-mapped bounds of the RAM disk; 0 when there is none. Set by the
// architecture set-up, cleared once the unpacker has released it.
extern unsigned long initrd_start, initrd_end;
// Non-zero skips the start routine's overwritten-RAM-disk check.
extern int initrd_below_start_ok;
// Physical RAM disk given by "initrd=" / "initrdmem=".
extern phys_addr_t phys_initrd_start;
extern unsigned long phys_initrd_size;
// Blocks until the RAM file system is fully unpacked.
void wait_for_initramfs(void);
// Unpacks one buffer of (possibly compressed, concatenated) cpio archives
// into the root; null on success, else the first error text.
char *unpack_to_rootfs(char *buf, unsigned long len);
// The bootconfig block at the end of the RAM disk, which is cut off it:
// its data and size, or null.
const char *get_boot_config_from_initrd(size_t *size);
// The same search over a given RAM disk: the data, its size and the new
// end of the RAM disk; null when there is no valid block (errors are
// logged).
const char *bootconfig_find(unsigned long start, unsigned long *end, size_t *size);
__END_DECLS
