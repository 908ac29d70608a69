// Completions: one side waits until the other signals that something is
// done; each complete() satisfies one wait.
#pragma once

#include <orvek/compiler.h>
#include <orvek/wait.h>

struct completion {
	unsigned int done;  // guarded by wait.lock
	struct wait_queue_head wait;
};

__BEGIN_DECLS
void complete(struct completion *x);
void wait_for_completion(struct completion *x);
__END_DECLS

static inline void init_completion(struct completion *x)
{
	x->done = 0;
	init_waitqueue_head(&x->wait);
}

static inline void reinit_completion(struct completion *x)
{
	x->done = 0;
}
