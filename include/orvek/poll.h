// Waiting on many files: the poll table a file's poll operation queues
// its wait queues on, and the wait entries of select and poll.
#pragma once

#include <orvek/compiler.h>
#include <orvek/ktime.h>
#include <orvek/types.h>
#include <orvek/wait.h>
#include <uapi/orvek/poll.h>

typedef unsigned int __poll_t;

// Inside the system only: the queue head is being freed, and the caller
// may busy-poll the device.
#define POLLFREE 0x4000
#define POLL_BUSY_LOOP 0x8000

// What a file without a poll operation reports.
#define DEFAULT_POLLMASK (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)

struct file;
struct poll_table_struct;

typedef void (*poll_queue_proc)(struct file *, wait_queue_head_t *, struct poll_table_struct *);

// _qproc is cleared once no more wait entries are wanted; _key holds the
// events the caller waits for (a keyed wake-up reaches it only when the
// key shares a bit with it).
typedef struct poll_table_struct {
	poll_queue_proc _qproc;
	__poll_t _key;
} poll_table;

static inline void poll_wait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
	if (p && p->_qproc && wait_address)
		p->_qproc(filp, wait_address, p);
}

static inline bool poll_does_not_wait(const poll_table *p)
{
	return p == nullptr || p->_qproc == nullptr;
}

static inline __poll_t poll_requested_events(const poll_table *p)
{
	return p ? p->_key : ~(__poll_t)0;
}

static inline void init_poll_funcptr(poll_table *pt, poll_queue_proc qproc)
{
	pt->_qproc = qproc;
	pt->_key = ~(__poll_t)0;
}


struct poll_table_entry {
	struct file *filp;
	__poll_t key;
	wait_queue_entry_t wait;
	wait_queue_head_t *wait_address;
};

#define N_INLINE_POLL_ENTRIES 9

struct poll_table_page;

// One select or poll call, on the caller's stack.
struct poll_wqueues {
	poll_table pt;
	struct poll_table_page *table;
	struct task_struct *polling_task;
	int triggered;		// set by pollwake, cleared before each sleep
	int error;
	int inline_index;
	struct poll_table_entry inline_entries[N_INLINE_POLL_ENTRIES];
};

__BEGIN_DECLS
// The file's readiness for the events of pt (all events when pt is null).
__poll_t vfs_poll(struct file *file, struct poll_table_struct *pt);
void poll_initwait(struct poll_wqueues *pwq);
void poll_freewait(struct poll_wqueues *pwq);
int poll_select_set_timeout(struct timespec64 *to, s64 sec, s64 nsec);
u64 select_estimate_accuracy(struct timespec64 *tv);
__END_DECLS

// The same event bits under their epoll names.
#define EPOLLIN ((__poll_t)POLLIN)
#define EPOLLPRI ((__poll_t)POLLPRI)
#define EPOLLOUT ((__poll_t)POLLOUT)
#define EPOLLERR ((__poll_t)POLLERR)
#define EPOLLHUP ((__poll_t)POLLHUP)
#define EPOLLRDNORM ((__poll_t)POLLRDNORM)
#define EPOLLWRNORM ((__poll_t)POLLWRNORM)
