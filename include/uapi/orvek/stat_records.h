// The user records of stat(2), its 32-bit forms and statx(2). Kept apart
// from the mode bits so that code built against a C library's own struct
// stat can still include those.
#pragma once

#include <orvek/types.h>

// The native record of stat(2) on x86-64.
struct stat {
	unsigned long st_dev;
	unsigned long st_ino;
	unsigned long st_nlink;
	unsigned int st_mode;
	unsigned int st_uid;
	unsigned int st_gid;
	unsigned int __pad0;
	unsigned long st_rdev;
	long st_size;
	long st_blksize;
	long st_blocks;
	unsigned long st_atime;
	unsigned long st_atime_nsec;
	unsigned long st_mtime;
	unsigned long st_mtime_nsec;
	unsigned long st_ctime;
	unsigned long st_ctime_nsec;
	long __unused[3];
};
static_assert(sizeof(struct stat) == 144, "native stat record");
static_assert(__builtin_offsetof(struct stat, st_rdev) == 40, "native stat record");
static_assert(__builtin_offsetof(struct stat, st_atime) == 72, "native stat record");

// The record of stat(2) for 32-bit callers.
struct compat_stat {
	u32 st_dev;
	u32 st_ino;
	u16 st_mode;
	u16 st_nlink;
	u16 st_uid;
	u16 st_gid;
	u32 st_rdev;
	u32 st_size;
	u32 st_blksize;
	u32 st_blocks;
	u32 st_atime;
	u32 st_atime_nsec;
	u32 st_mtime;
	u32 st_mtime_nsec;
	u32 st_ctime;
	u32 st_ctime_nsec;
	u32 __unused4;
	u32 __unused5;
};
static_assert(sizeof(struct compat_stat) == 64, "compat stat record");
static_assert(__builtin_offsetof(struct compat_stat, st_size) == 20, "compat stat record");

// The oldest 32-bit record.
struct __old_kernel_stat {
	u16 st_dev;
	u16 st_ino;
	u16 st_mode;
	u16 st_nlink;
	u16 st_uid;
	u16 st_gid;
	u16 st_rdev;
	u16 __pad;
	u32 st_size;
	u32 st_atime;
	u32 st_mtime;
	u32 st_ctime;
};
static_assert(sizeof(struct __old_kernel_stat) == 32, "old stat record");

struct statx_timestamp {
	s64 tv_sec;
	u32 tv_nsec;
	s32 __reserved;
};

struct statx {
	u32 stx_mask;
	u32 stx_blksize;
	u64 stx_attributes;
	u32 stx_nlink;
	u32 stx_uid;
	u32 stx_gid;
	u16 stx_mode;
	u16 __spare0[1];
	u64 stx_ino;
	u64 stx_size;
	u64 stx_blocks;
	u64 stx_attributes_mask;
	struct statx_timestamp stx_atime;
	struct statx_timestamp stx_btime;
	struct statx_timestamp stx_ctime;
	struct statx_timestamp stx_mtime;
	u32 stx_rdev_major;
	u32 stx_rdev_minor;
	u32 stx_dev_major;
	u32 stx_dev_minor;
	u64 stx_mnt_id;
	u32 stx_dio_mem_align;
	u32 stx_dio_offset_align;
	u64 __spare3[12];
};
static_assert(sizeof(struct statx) == 256, "statx record");
static_assert(__builtin_offsetof(struct statx, stx_rdev_major) == 128, "statx record");
static_assert(__builtin_offsetof(struct statx, stx_mnt_id) == 144, "statx record");
