// Alarm timers: the POSIX clocks CLOCK_REALTIME_ALARM and
// CLOCK_BOOTTIME_ALARM, which exist only with a real-time clock that can
// wake the system. The wake-up RTC is chosen when the RTC class registers
// its devices with this service; until the RTC class exists none is, and
// the alarm clocks answer as a machine without one.

#include <orvek/errno.h>
#include <orvek/posix-timers.h>
#include <orvek/spinlock.h>
#include <orvek/timekeeping.h>

struct rtc_device;

// Set once, by the RTC class's add-device callback; never cleared.
static struct rtc_device *rtcdev;
static DEFINE_SPINLOCK(rtcdev_lock);

extern "C" struct rtc_device *alarmtimer_get_rtcdev(void)
{
	unsigned long flags;
	struct rtc_device *ret;

	spin_lock_irqsave(&rtcdev_lock, flags);
	ret = rtcdev;
	spin_unlock_irqrestore(&rtcdev_lock, flags);
	return ret;
}

static int alarm_clock_getres(const clockid_t, struct timespec64 *tp)
{
	if (!alarmtimer_get_rtcdev())
		return -EINVAL;
	tp->tv_sec = 0;
	tp->tv_nsec = hrtimer_resolution;
	return 0;
}

static int alarm_clock_get_timespec(clockid_t which_clock, struct timespec64 *tp)
{
	if (!alarmtimer_get_rtcdev())
		return -EINVAL;
	if (which_clock == CLOCK_REALTIME_ALARM)
		ktime_get_real_ts64(tp);
	else
		ktime_get_boottime_ts64(tp);
	return 0;
}

static ktime_t alarm_clock_get_ktime(clockid_t which_clock)
{
	return which_clock == CLOCK_REALTIME_ALARM ? ktime_get_real() : ktime_get_boottime();
}

// Without a wake-up device the alarm clocks offer neither timers nor
// sleeps, and none can be chosen before the RTC class exists.
static int alarm_timer_create(struct k_itimer *)
{
	return -EOPNOTSUPP;
}

static int alarm_timer_nsleep(const clockid_t, int, const struct timespec64 *)
{
	return -EOPNOTSUPP;
}

const struct k_clock alarm_clock = {
	.clock_getres = alarm_clock_getres,
	.clock_get_timespec = alarm_clock_get_timespec,
	.clock_get_ktime = alarm_clock_get_ktime,
	.timer_create = alarm_timer_create,
	.nsleep = alarm_timer_nsleep,
};
