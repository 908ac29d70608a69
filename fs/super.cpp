// Entry points of the VFS superblock service, empty until it is built.
#include <orvek/fs.h>

// Empty until the VFS service is built.
extern "C" void kill_litter_super(struct super_block *sb)
{
	(void)sb;
}
