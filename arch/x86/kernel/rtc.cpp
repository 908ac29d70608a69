// The battery-backed CMOS clock: raw register access, the MC146818
// update-in-progress protocol and the wall-clock read used at boot.
//
// Locking: rtc_lock (irqsave) serialises every index-then-data access
// pair on ports 0x70/0x71.

#include <orvek/bcd.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/printk.h>
#include <orvek/spinlock.h>
#include <orvek/time64.h>
#include <orvek/timekeeping.h>

#include <arch/io.h>
#include <arch/timer.h>
#include <arch/x86_init.h>

#include <uapi/orvek/rtc.h>

#define RTC_SECONDS 0
#define RTC_MINUTES 2
#define RTC_HOURS 4
#define RTC_DAY_OF_MONTH 7
#define RTC_MONTH 8
#define RTC_YEAR 9
#define RTC_REG_A 10
#define RTC_REG_B 11
#define RTC_UIP 0x80

extern "C" {
DEFINE_SPINLOCK(rtc_lock);
}

extern "C" unsigned char rtc_cmos_read(unsigned char addr)
{
	outb(addr, 0x70);
	return inb(0x71);
}

extern "C" void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	outb(addr, 0x70);
	outb(val, 0x71);
}

static void rtc_wait_100us(void)
{
	udelay(100);
}

// Runs callback inside a window in which no update cycle can change the
// registers: seconds read first, UIP clear before and after, and the
// seconds unchanged across the callback. Each round is about 0.1 ms.
extern "C" bool mc146818_avoid_UIP(void (*callback)(unsigned char seconds, void *param), int timeout_ms,
				   void *param)
{
	unsigned long flags;

	if (timeout_ms <= 0)
		return false;
	for (long i = 0; i / 10 < timeout_ms; i++) {
		spin_lock_irqsave(&rtc_lock, flags);
		unsigned char seconds = rtc_cmos_read(RTC_SECONDS);
		if (rtc_cmos_read(RTC_REG_A) & RTC_UIP) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			rtc_wait_100us();
			continue;
		}
		if (seconds != rtc_cmos_read(RTC_SECONDS)) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			continue;
		}
		if (callback)
			callback(seconds, param);
		if (rtc_cmos_read(RTC_REG_A) & RTC_UIP) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			rtc_wait_100us();
			continue;
		}
		if (seconds != rtc_cmos_read(RTC_SECONDS)) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			continue;
		}
		spin_unlock_irqrestore(&rtc_lock, flags);
		if (i >= 1000)
			pr_warn("Reading current time from RTC took around %li ms\n", i / 10);
		return true;
	}
	return false;
}

struct mc146818_get_time_state {
	struct rtc_time *time;
	unsigned char century;
	unsigned char ctrl;
};

static void mc146818_get_time_callback(unsigned char seconds, void *param)
{
	struct mc146818_get_time_state *p = (struct mc146818_get_time_state *)param;

	p->time->tm_sec = seconds;
	p->time->tm_min = rtc_cmos_read(RTC_MINUTES);
	p->time->tm_hour = rtc_cmos_read(RTC_HOURS);
	p->time->tm_mday = rtc_cmos_read(RTC_DAY_OF_MONTH);
	p->time->tm_mon = rtc_cmos_read(RTC_MONTH);
	p->time->tm_year = rtc_cmos_read(RTC_YEAR);
	// The century register is read here once the ACPI FADT names one.
	p->century = 0;
	p->ctrl = rtc_cmos_read(RTC_REG_B);
}

extern "C" int mc146818_get_time(struct rtc_time *time, int timeout_ms)
{
	struct mc146818_get_time_state p = {time, 0, 0};

	if (!mc146818_avoid_UIP(mc146818_get_time_callback, timeout_ms, &p)) {
		*time = {};
		return -ETIMEDOUT;
	}
	time->tm_sec = _bcd2bin((u8)time->tm_sec);
	time->tm_min = _bcd2bin((u8)time->tm_min);
	time->tm_hour = _bcd2bin((u8)time->tm_hour);
	time->tm_mday = _bcd2bin((u8)time->tm_mday);
	time->tm_mon = _bcd2bin((u8)time->tm_mon);
	time->tm_year = _bcd2bin((u8)time->tm_year);
	unsigned int century = _bcd2bin(p.century);
	if (century > 19)
		time->tm_year += (int)(century - 19) * 100;
	// Two-digit years 00-69 are 2000-2069.
	if (time->tm_year <= 69)
		time->tm_year += 100;
	time->tm_mon -= 1;
	return 0;
}

extern "C" void mach_get_cmos_time(struct timespec64 *now)
{
	struct rtc_time tm;

	// The suspend-trace use of the RTC as storage is checked here once
	// it exists.
	if (mc146818_get_time(&tm, 1000)) {
		pr_err("Unable to read current time from RTC\n");
		now->tv_sec = now->tv_nsec = 0;
		return;
	}
	now->tv_sec = mktime64((unsigned int)tm.tm_year + 1900, (unsigned int)tm.tm_mon + 1, (unsigned int)tm.tm_mday,
			       (unsigned int)tm.tm_hour, (unsigned int)tm.tm_min, (unsigned int)tm.tm_sec);
	now->tv_nsec = 0;
}

extern "C" void read_persistent_clock64(struct timespec64 *ts)
{
	x86_platform.get_wallclock(ts);
}
