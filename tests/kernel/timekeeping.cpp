// The timekeeper as the boot leaves it: wall time read from the CMOS
// clock, and clocks that never run backwards.
#include <orvek/ktest.h>
#include <orvek/time64.h>
#include <orvek/timekeeping.h>

KTEST(timekeeping, wall_clock_from_cmos)
{
	// QEMU's CMOS clock starts at the host's time: some time this century.
	time64_t now = ktime_get_real_seconds();
	KT_EXPECT(now > 1577836800);  // 2020-01-01
	KT_EXPECT(now < 4102444800LL); // 2100-01-01
	struct timespec64 ts;
	ktime_get_real_ts64(&ts);
	KT_EXPECT(ts.tv_sec >= now);
	KT_EXPECT(ts.tv_nsec >= 0 && ts.tv_nsec < 1000000000L);
}

KTEST(timekeeping, clocks_consistent)
{
	ktime_t a = ktime_get(), b = ktime_get();
	KT_EXPECT(a >= 0);
	KT_EXPECT(b >= a);
	// Real time is monotonic time plus the boot instant.
	KT_EXPECT(ktime_get_real() >= ktime_get());
	KT_EXPECT(ktime_get_raw() >= 0);
}
