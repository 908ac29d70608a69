// Declarations shared by the superblock, mount and context code.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct super_block;
struct fs_context;
struct file_system_type;
struct spinlock;

extern struct spinlock sb_lock;

void put_super(struct super_block *sb);
bool trylock_super(struct super_block *sb);


__BEGIN_DECLS
void shmem_init(void);
extern struct file_system_type rootfs_fs_type;
__END_DECLS
