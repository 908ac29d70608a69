// Dynamic POSIX clocks: a clock id that encodes an open file descriptor
// of a driver's clock device. Only the clock-id side exists so far.

#include <orvek/errno.h>
#include <orvek/posix-timers.h>

// The clock behind a descriptor-encoded id. Open files come with the
// file-descriptor table and the character-device clocks with their
// drivers; until both exist no descriptor names a clock, which reads as
// an invalid clock id.
static int get_clock_desc(const clockid_t id)
{
	(void)clockid_to_fd(id);
	return -EINVAL;
}

static int pc_clock_adjtime(clockid_t id, struct __kernel_timex *)
{
	return get_clock_desc(id);
}

static int pc_clock_gettime(clockid_t id, struct timespec64 *)
{
	return get_clock_desc(id);
}

static int pc_clock_getres(clockid_t id, struct timespec64 *)
{
	return get_clock_desc(id);
}

static int pc_clock_settime(clockid_t id, const struct timespec64 *ts)
{
	// Strictly valid before the descriptor is even looked up.
	if (!timespec64_valid(ts) || ts->tv_sec >= KTIME_SEC_MAX)
		return -EINVAL;
	return get_clock_desc(id);
}

// No timers and no sleeping on these clocks.
const struct k_clock clock_posix_dynamic = {
	.clock_getres = pc_clock_getres,
	.clock_set = pc_clock_settime,
	.clock_get_timespec = pc_clock_gettime,
	.clock_adj = pc_clock_adjtime,
};
