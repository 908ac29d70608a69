// Rate limiting of events (as a rule, log messages): at most burst events
// per interval jiffies; refused events are counted and summarised when the
// next window opens.
#pragma once

#include <orvek/compiler.h>
#include <orvek/jiffies.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

#define DEFAULT_RATELIMIT_INTERVAL (5 * HZ)
#define DEFAULT_RATELIMIT_BURST 10

// flags bit 0: the owner prints the summary when it releases the state.
#define RATELIMIT_MSG_ON_RELEASE (1UL << 0)

struct ratelimit_state {
	raw_spinlock_t lock; // guards the fields below; only ever tried
	int interval;        // jiffies per window; 0: no limiting
	int burst;           // events per window; 0: refuse all
	int printed;         // events allowed in this window
	int missed;          // events refused since the last summary
	unsigned long begin; // jiffies at the window's start; 0: not started
	unsigned long flags;
};

#define RATELIMIT_STATE_INIT_FLAGS(name, interval_init, burst_init, flags_init) \
	{                                                                       \
		.lock = __RAW_SPIN_LOCK_UNLOCKED(name.lock),                    \
		.interval = interval_init,                                      \
		.burst = burst_init,                                            \
		.flags = flags_init,                                            \
	}
#define RATELIMIT_STATE_INIT(name, interval_init, burst_init) \
	RATELIMIT_STATE_INIT_FLAGS(name, interval_init, burst_init, 0)
#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = RATELIMIT_STATE_INIT(name, interval_init, burst_init)

static inline void ratelimit_state_init(struct ratelimit_state *rs, int interval, int burst)
{
	*rs = {};
	raw_spin_lock_init(&rs->lock);
	rs->interval = interval;
	rs->burst = burst;
}

static inline void ratelimit_set_flags(struct ratelimit_state *rs, unsigned long flags)
{
	rs->flags = flags;
}

__BEGIN_DECLS
// 1 when the event may happen now, 0 when it is suppressed. func names the
// caller in the summary line.
int ___ratelimit(struct ratelimit_state *rs, const char *func);
__END_DECLS

#define __ratelimit(state) ___ratelimit(state, __func__)
