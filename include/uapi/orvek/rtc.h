// Real-time clock ABI: the broken-down time that RTC ioctls exchange.
#pragma once

// Fields as in struct tm: tm_mon from 0, tm_year since 1900.
struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;
	int tm_year;
	int tm_wday;
	int tm_yday;
	int tm_isdst;
};

#ifdef __cplusplus
static_assert(sizeof(struct rtc_time) == 36, "struct rtc_time layout");
static_assert(__builtin_offsetof(struct rtc_time, tm_year) == 20, "struct rtc_time layout");
static_assert(__builtin_offsetof(struct rtc_time, tm_isdst) == 32, "struct rtc_time layout");
#endif
