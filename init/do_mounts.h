// The root mount's steps, shared by the start routine and its tests.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
int do_mount_root(const char *name, const char *fs, const int flags, const void *data);
void mount_block_root(const char *name, int flags);
void mount_root(void);
int create_dev(const char *name, dev_t dev);
bool initrd_load(void);
__END_DECLS
