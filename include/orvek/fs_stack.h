// Attribute copies between the inodes of a stacked file system and the
// file system below it.
#pragma once

#include <orvek/compiler.h>

struct inode;

__BEGIN_DECLS
void fsstack_copy_attr_all(struct inode *dest, const struct inode *src);
void fsstack_copy_inode_size(struct inode *dst, struct inode *src);
__END_DECLS
