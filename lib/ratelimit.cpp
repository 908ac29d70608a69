// Rate limiting. Callable from any context: the state's lock is only
// tried, never waited for, so a caller under scheduler or console locks
// cannot deadlock on it.
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>

extern "C" int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	// Owners may change these at run time; each call reads them once.
	int interval = READ_ONCE(rs->interval);
	int burst = READ_ONCE(rs->burst);
	unsigned long flags;
	int ret;

	if (!interval)
		return 1;

	// Somebody holding the lock is busy printing already: suppress this
	// event without counting it.
	local_irq_save(flags);
	if (!raw_spin_trylock(&rs->lock)) {
		local_irq_restore(flags);
		return 0;
	}

	unsigned long now = jiffies;
	if (!rs->begin)
		rs->begin = now;

	if (time_before(rs->begin + interval, now)) {
		if (rs->missed && !(rs->flags & RATELIMIT_MSG_ON_RELEASE)) {
			_printk_deferred(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->missed);
			rs->missed = 0;
		}
		rs->begin = now;
		rs->printed = 0;
	}
	if (burst && burst > rs->printed) {
		rs->printed++;
		ret = 1;
	} else {
		rs->missed++;
		ret = 0;
	}
	raw_spin_unlock(&rs->lock);
	local_irq_restore(flags);
	return ret;
}
