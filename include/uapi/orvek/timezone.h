// The system timezone as settimeofday and gettimeofday pass it.
#pragma once

struct timezone {
	int tz_minuteswest;
	int tz_dsttime;
};
static_assert(sizeof(struct timezone) == 8);
static_assert(__builtin_offsetof(struct timezone, tz_dsttime) == 4);
