// Static keys whose last disable waits for a time-out, so that a key
// toggled often is not rewritten each time.
#pragma once

#include <orvek/jump_label.h>
#include <orvek/workqueue.h>

struct static_key_deferred {
	struct static_key key;
	unsigned long timeout;
	struct delayed_work work;
};

struct static_key_true_deferred {
	struct static_key_deferred key;
};

struct static_key_false_deferred {
	struct static_key_deferred key;
};

__BEGIN_DECLS
void jump_label_rate_limit(struct static_key_deferred *key, unsigned long rl);
void __static_key_slow_dec_deferred(struct static_key *key, struct delayed_work *work, unsigned long timeout);
void __static_key_deferred_flush(void *key, struct delayed_work *work);
void jump_label_update_timeout(struct work_struct *work);
__END_DECLS

#define static_key_slow_dec_deferred(x) __static_key_slow_dec_deferred(&(x)->key, &(x)->work, (x)->timeout)
#define static_branch_slow_dec_deferred(x) \
	__static_key_slow_dec_deferred(&(x)->key.key, &(x)->key.work, (x)->key.timeout)
#define static_key_deferred_flush(x) __static_key_deferred_flush((x), &(x)->work)
