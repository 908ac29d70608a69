// fcntl commands and records of signal-driven I/O ownership.
#pragma once

#include <orvek/types.h>
#include <uapi/orvek/fcntl.h>

#define F_SET_IO_SIGNAL 10
#define F_GET_IO_SIGNAL 11
#define F_SET_OWNER_RECORD 15
#define F_GET_OWNER_RECORD 16
#define F_GET_OWNER_IDS 17

// Owner kinds of struct f_owner_ex.
#define OWNER_THREAD 0
#define OWNER_PROCESS 1
#define OWNER_GROUP 2

struct f_owner_ex {
	int type;
	int pid;
};
static_assert(sizeof(struct f_owner_ex) == 8);
static_assert(__builtin_offsetof(struct f_owner_ex, pid) == 4);
