// Waiting for the grace periods of several RCU flavours at once.
#pragma once

#include <orvek/completion.h>
#include <orvek/compiler.h>
#include <orvek/rcupdate.h>

// A flavour is named by its call-rcu function.
typedef void (*call_rcu_func_t)(struct rcu_head *head, rcu_callback_t func);

struct rcu_synchronize {
	struct rcu_head head;
	struct completion completion;
};

__BEGIN_DECLS
// Completes the rcu_synchronize that holds head.
void wakeme_after_rcu(struct rcu_head *head);
// Posts one callback per distinct flavour, then waits for all of them, so
// the wait is that of the slowest flavour rather than the sum.
void __wait_rcu_gp(bool checktiny, unsigned int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array);
__END_DECLS

#define _wait_rcu_gp(checktiny, ...)                                                         \
	do {                                                                                 \
		call_rcu_func_t __crcu_array[] = {__VA_ARGS__};                              \
		struct rcu_synchronize __rs_array[sizeof(__crcu_array) / sizeof(__crcu_array[0])]; \
		__wait_rcu_gp(checktiny, sizeof(__crcu_array) / sizeof(__crcu_array[0]), __crcu_array, \
			      __rs_array);                                                   \
	} while (0)
#define wait_rcu_gp(...) _wait_rcu_gp(false, __VA_ARGS__)
