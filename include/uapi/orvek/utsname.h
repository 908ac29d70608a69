// The system identification record returned by uname(2).
#pragma once

#define __NEW_UTS_LEN 64

struct new_utsname {
	char sysname[__NEW_UTS_LEN + 1];
	char nodename[__NEW_UTS_LEN + 1];
	char release[__NEW_UTS_LEN + 1];
	char version[__NEW_UTS_LEN + 1];
	char machine[__NEW_UTS_LEN + 1];
	char domainname[__NEW_UTS_LEN + 1];
};

#ifdef __cplusplus
static_assert(sizeof(struct new_utsname) == 390, "new_utsname size");
static_assert(__builtin_offsetof(struct new_utsname, sysname) == 0, "sysname offset");
static_assert(__builtin_offsetof(struct new_utsname, nodename) == 65, "nodename offset");
static_assert(__builtin_offsetof(struct new_utsname, release) == 130, "release offset");
static_assert(__builtin_offsetof(struct new_utsname, version) == 195, "version offset");
static_assert(__builtin_offsetof(struct new_utsname, machine) == 260, "machine offset");
static_assert(__builtin_offsetof(struct new_utsname, domainname) == 325, "domainname offset");
#else
_Static_assert(sizeof(struct new_utsname) == 390, "new_utsname size");
#endif

// The older records of the 32-bit uname calls: the first five fields, and
// the oldest one with 9-byte fields (8 characters and a zero).
#define __OLD_UTS_LEN 8

struct old_utsname {
	char sysname[__NEW_UTS_LEN + 1];
	char nodename[__NEW_UTS_LEN + 1];
	char release[__NEW_UTS_LEN + 1];
	char version[__NEW_UTS_LEN + 1];
	char machine[__NEW_UTS_LEN + 1];
};

struct oldold_utsname {
	char sysname[__OLD_UTS_LEN + 1];
	char nodename[__OLD_UTS_LEN + 1];
	char release[__OLD_UTS_LEN + 1];
	char version[__OLD_UTS_LEN + 1];
	char machine[__OLD_UTS_LEN + 1];
};

#ifdef __cplusplus
static_assert(sizeof(struct old_utsname) == 325, "old_utsname size");
static_assert(sizeof(struct oldold_utsname) == 45, "oldold_utsname size");
static_assert(__builtin_offsetof(struct oldold_utsname, machine) == 36, "oldold machine offset");
#endif
