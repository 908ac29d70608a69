// Event counters behind "[eventfd]" descriptors: user programs add to and
// take the 64-bit counter through the descriptor, kernel producers add to
// it through eventfd_signal, kernel consumers hold the context by
// reference.
#pragma once

#include <orvek/compiler.h>
#include <orvek/poll.h>
#include <orvek/types.h>
#include <orvek/wait.h>

struct eventfd_ctx;
struct file;

__BEGIN_DECLS
// Adds n (the counter stops at 2^64 - 1) and wakes readers with POLLIN
// plus mask; returns the amount added. Callable from interrupt context.
// Called from a wake-up callback that an eventfd operation of the same
// task runs, it adds nothing and returns 0: such callers test
// eventfd_signal_allowed() first and defer their signal.
u64 eventfd_signal_mask(struct eventfd_ctx *ctx, u64 n, __poll_t mask);
u64 eventfd_signal(struct eventfd_ctx *ctx, u64 n);
bool eventfd_signal_allowed(void);
// Caller holds ctx's wait-queue lock: takes 1 in semaphore mode with a
// non-zero counter, else the whole counter.
void eventfd_ctx_do_read(struct eventfd_ctx *ctx, u64 *cnt);
int eventfd_ctx_remove_wait_queue(struct eventfd_ctx *ctx, wait_queue_entry_t *wait, u64 *cnt);
struct file *eventfd_fget(int fd);
struct eventfd_ctx *eventfd_ctx_fdget(int fd);
struct eventfd_ctx *eventfd_ctx_fileget(struct file *file);
void eventfd_ctx_put(struct eventfd_ctx *ctx);
__END_DECLS
