// TEMPORARY: the unpacker (init/initramfs.cpp) needs the VFS, the slab
// allocator and asynchronous work, which do not exist yet; it is built
// but not linked. Until they land, the root-file-system stage and the wait
// for it are entry points that do nothing. This file goes when the
// unpacker enters the image.
#include <orvek/init.h>
#include <orvek/initrd.h>

static int __init populate_rootfs(void)
{
	return 0;
}
rootfs_initcall(populate_rootfs);

extern "C" void wait_for_initramfs(void)
{
}
