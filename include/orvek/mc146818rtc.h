// The CMOS clock's memory: byte access under rtc_lock.
#pragma once

#include <orvek/compiler.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

__BEGIN_DECLS
// Guards every index/data port sequence of the CMOS.
extern spinlock_t rtc_lock;
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);
__END_DECLS

// The platform's CMOS accessors; callers hold rtc_lock.
static inline unsigned char CMOS_READ(unsigned char addr)
{
	return rtc_cmos_read(addr);
}

static inline void CMOS_WRITE(unsigned char val, unsigned char addr)
{
	rtc_cmos_write(val, addr);
}
