// What the two halves of shmem share: the page-cache side (shmem.cpp) and
// the tmpfs file system (shmem_fs.cpp).
#pragma once

#include <orvek/fs.h>
#include <orvek/mm.h>

struct dentry;
struct iattr;
struct mnt_idmap;
struct super_block;

extern const struct file_operations shmem_file_operations;

void shmem_recalc_inode(struct inode *inode);
void shmem_free_inode(struct super_block *sb);
extern "C" int shmem_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr);
extern "C" void shmem_evict_inode(struct inode *inode);
extern "C" long shmem_fallocate(struct file *file, int mode, loff_t offset, loff_t len);
extern "C" vm_fault_t shmem_fault(struct vm_fault *vmf);
