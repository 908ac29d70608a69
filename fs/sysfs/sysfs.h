// Shared inside sysfs.
#pragma once

#include <orvek/kernfs.h>
#include <orvek/spinlock.h>
#include <orvek/sysfs.h>

// Guards reads of another kobject's sd by link code against that
// kobject's directory being removed at the same time.
extern spinlock_t sysfs_symlink_target_lock;
extern struct kernfs_root *sysfs_root;
