// The user records of statfs(2), statfs64(2) and ustat(2).
#pragma once

#include <orvek/types.h>

struct statfs_fsid {
	int val[2];
};

// 64-bit callers; statfs64 has the same layout.
struct orvek_statfs {
	long f_type;
	long f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	struct statfs_fsid f_fsid;
	long f_namelen;
	long f_frsize;
	long f_flags;
	long f_spare[4];
};
static_assert(sizeof(struct orvek_statfs) == 120, "statfs record");

struct compat_statfs {
	u32 f_type;
	u32 f_bsize;
	u32 f_blocks;
	u32 f_bfree;
	u32 f_bavail;
	u32 f_files;
	u32 f_ffree;
	struct statfs_fsid f_fsid;
	u32 f_namelen;
	u32 f_frsize;
	u32 f_flags;
	u32 f_spare[4];
};
static_assert(sizeof(struct compat_statfs) == 64, "compat statfs record");

struct compat_statfs64 {
	u32 f_type;
	u32 f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	struct statfs_fsid f_fsid;
	u32 f_namelen;
	u32 f_frsize;
	u32 f_flags;
	u32 f_spare[4];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct compat_statfs64) == 84, "compat statfs64 record");

struct orvek_ustat {
	s32 f_tfree;
	u64 f_tinode;
	char f_fname[6];
	char f_fpack[6];
};
static_assert(sizeof(struct orvek_ustat) == 32, "ustat record");

struct compat_ustat {
	s32 f_tfree;
	u32 f_tinode;
	char f_fname[6];
	char f_fpack[6];
};
static_assert(sizeof(struct compat_ustat) == 20, "compat ustat record");
