// Completions: a count of done events on a simple wait queue. complete()
// records one event and wakes the oldest waiter; complete_all() marks the
// completion done for every waiter until it is re-initialised.
#pragma once

#include <orvek/compiler.h>
#include <orvek/swait.h>

struct completion {
	// Events not yet consumed; UINT_MAX (COMPLETION_ALL) means done for
	// all waiters and is never changed but by re-initialisation.
	// Guarded by wait.lock, except the unlocked peeks of
	// try_wait_for_completion and completion_done.
	unsigned int done;
	struct swait_queue_head wait;
};

#define COMPLETION_ALL 0xFFFFFFFFu

#define COMPLETION_INITIALIZER(work) {0, __SWAITQUEUE_HEAD_INITIALIZER((work).wait)}
#define COMPLETION_INITIALIZER_ONSTACK(work) (*({ init_completion(&work); &work; }))
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)
#define DECLARE_COMPLETION_ONSTACK(work) struct completion work = COMPLETION_INITIALIZER_ONSTACK(work)

static inline void init_completion(struct completion *x)
{
	x->done = 0;
	init_swait_queue_head(&x->wait);
}

// For reuse: only done is reset; the caller makes sure nobody waits.
static inline void reinit_completion(struct completion *x)
{
	x->done = 0;
}

__BEGIN_DECLS
void complete(struct completion *x);
void complete_all(struct completion *x);
void wait_for_completion(struct completion *x);
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
void wait_for_completion_io(struct completion *x);
unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout);
int wait_for_completion_interruptible(struct completion *x);
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
int wait_for_completion_killable(struct completion *x);
long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout);
int wait_for_completion_state(struct completion *x, unsigned int state);
bool try_wait_for_completion(struct completion *x);
bool completion_done(struct completion *x);
__END_DECLS
