// x86 timer and CMOS clock services.
#pragma once

#include <orvek/compiler.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

struct rtc_time;
struct timespec64;

__BEGIN_DECLS
// Serialises CMOS register access (index write, then data).
extern spinlock_t rtc_lock;
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);
bool mc146818_avoid_UIP(void (*callback)(unsigned char seconds, void *param), int timeout_ms, void *param);
int mc146818_get_time(struct rtc_time *time, int timeout_ms);
void mach_get_cmos_time(struct timespec64 *now);
__END_DECLS
