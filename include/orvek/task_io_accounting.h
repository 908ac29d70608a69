// Per-task counts of bytes and calls through the read and write paths.
#pragma once

#include <orvek/types.h>

struct task_io_accounting {
	u64 rchar;	// bytes read
	u64 wchar;	// bytes written
	u64 syscr;	// read calls
	u64 syscw;	// write calls
};
