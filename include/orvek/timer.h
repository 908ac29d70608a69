// Timers of the tick: a function called from the timer softirq once
// jiffies reaches expires.
#pragma once

#include <orvek/compiler.h>
#include <orvek/container_of.h>
#include <orvek/list.h>
#include <orvek/types.h>

struct timer_list {
	struct hlist_node entry;
	unsigned long expires;
	void (*function)(struct timer_list *timer);
	u32 flags;
};

#define TIMER_IRQSAFE 0x00200000

__BEGIN_DECLS
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, void *key);
// Arms the timer at expires if it is idle, or moves a pending timer
// earlier (never later); returns whether it was pending.
int timer_reduce(struct timer_list *timer, unsigned long expires);
// Deactivates the timer and waits for a running handler to finish.
int timer_delete_sync(struct timer_list *timer);
// Arms or moves the timer to expires; returns whether it was pending.
int mod_timer(struct timer_list *timer, unsigned long expires);
__END_DECLS

#define timer_setup(timer, callback, flags) init_timer_key((timer), (callback), (flags), #timer, nullptr)
#define from_timer(var, callback_timer, timer_fieldname) container_of(callback_timer, __typeof__(*var), timer_fieldname)
