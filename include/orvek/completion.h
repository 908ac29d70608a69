// Completions: one task waits until another signals that something is done.
#pragma once

#include <orvek/compiler.h>
#include <orvek/wait.h>

struct completion {
	unsigned int done;  // completions not yet consumed; guarded by wait.lock
	struct wait_queue_head wait;
};

static inline void init_completion(struct completion *x)
{
	x->done = 0;
	init_waitqueue_head(&x->wait);
}

__BEGIN_DECLS
void complete(struct completion *x);
void wait_for_completion(struct completion *x);
// 0 once completed, -ERESTARTSYS when a fatal signal ended the wait.
int wait_for_completion_killable(struct completion *x);
bool completion_done(struct completion *x);
__END_DECLS
