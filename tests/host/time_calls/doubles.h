#pragma once

#include <orvek/time64.h>

struct settime_log {
	int security_result;
	bool no_capability; // capable() refuses
	int security_calls;
	int set_calls;
	int warp_calls;
	struct timespec64 last_set;
	struct timespec64 last_warp;
};
extern struct settime_log settime_log;
