// The request record of openat2.
#pragma once

#include <uapi/orvek/fcntl.h>


struct open_how {
	unsigned long long flags;
	unsigned long long mode;
	unsigned long long resolve;
};

static_assert(sizeof(struct open_how) == 24, "version 0 of open_how is 24 bytes");
static_assert(__builtin_offsetof(struct open_how, mode) == 8, "open_how.mode at 8");
static_assert(__builtin_offsetof(struct open_how, resolve) == 16, "open_how.resolve at 16");

#define OPEN_HOW_SIZE_VER0 24
#define OPEN_HOW_SIZE_MAX 4096

#define RSLV_NO_XDEV 0x1
#define RSLV_NO_MAGICLINKS 0x2
#define RSLV_NO_SYMLINKS 0x4
#define RSLV_BENEATH 0x8
#define RSLV_IN_ROOT 0x10
#define RSLV_CACHED 0x20
