// Futex internals shared by the key and queue code, wait and wake,
// priority inheritance, requeue and the exit-time cleanup.
//
// Lock order: a hash bucket's lock, then a PI state's pi_mutex.wait_lock
// (interrupts off), then a task's pi_lock. Two buckets are taken lower
// address first.
#pragma once

#include <arch/futex.h>
#include <arch/uaccess.h>
#include <arch/processor.h>
#include <orvek/atomic.h>
#include <orvek/futex.h>
#include <orvek/hrtimer.h>
#include <orvek/plist.h>
#include <orvek/rbtree.h>
#include <orvek/refcount.h>
#include <orvek/rtmutex.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>
#include <orvek/uaccess.h>

#include "word.h"

// Walks a bucket chain in priority order, safe against removal of pos.
#define futex_chain_for_each_safe(pos, n, hb) list_for_each_entry_safe(pos, n, &(hb)->chain.node_list, list.node_list)

struct mm_struct;

// Operation flags passed between the futex functions.
#define FLAGS_SHARED 0x01
#define FLAGS_CLOCKRT 0x02
#define FLAGS_HAS_TIMEOUT 0x04

// key.both.offset flag bits beside the word's offset in its page.
#define FUT_OFF_INODE 1
#define FUT_OFF_MMSHARED 2

// Names a futex word independently of the address it was reached by.
// Keys hold no reference: private keys live as long as the caller's
// address space, shared ones carry the never-reused inode sequence.
union futex_key {
	struct {
		u64 i_seq;
		unsigned long pgoff;
		unsigned int offset;
	} shared;
	struct {
		union {
			struct mm_struct *mm;
			u64 __tmp;
		};
		unsigned long address;
		unsigned int offset;
	} private_;
	struct {
		u64 ptr;
		unsigned long word;
		unsigned int offset;
	} both;
};

#define FUTEX_KEY_INIT {.both = {.ptr = 0ULL, .word = 0, .offset = 0}}

enum futex_access {
	FUTEX_READ,
	FUTEX_WRITE
};

struct futex_hash_bucket {
	// Tasks queued or about to queue; wakers skip the bucket at 0.
	atomic_t waiters;
	spinlock_t lock;
	struct plist_head chain __guarded_by(lock);
} __attribute__((aligned(64)));
static_assert(sizeof(struct futex_hash_bucket) == 64);

struct futex_pi_state {
	struct list_head list;	// on owner->pi_state_list; owner's pi_lock
	struct rt_mutex_base pi_mutex;
	// Changed under pi_mutex.wait_lock and the bucket lock; null once an
	// exiting owner gave the state up.
	struct task_struct *owner;
	refcount_t refcount;
	union futex_key key;
};

// One waiting task, on its stack from queueing until a waker, a timeout
// or a signal takes it off. lock_ptr is cleared (release) by the waker
// as the last touch, after which the waiter may return.
struct futex_q {
	struct plist_node list;
	struct task_struct *task;
	spinlock_t *lock_ptr;
	union futex_key key;
	struct futex_pi_state *pi_state;
	struct rt_mutex_waiter *rt_waiter;
	union futex_key *requeue_pi_key;
	u32 bitset;
	atomic_t requeue_state;
};

// Requeue-to-PI states of futex_q.requeue_state.
enum {
	Q_REQUEUE_PI_NONE = 0,
	Q_REQUEUE_PI_IGNORE,
	Q_REQUEUE_PI_IN_PROGRESS,
	Q_REQUEUE_PI_WAIT,
	Q_REQUEUE_PI_DONE,
	Q_REQUEUE_PI_LOCKED,
};

static inline void futex_q_init(struct futex_q *q)
{
	*q = {};
	q->bitset = FUTEX_BITSET_MATCH_ANY;
}

static inline bool futex_match(const union futex_key *a, const union futex_key *b)
{
	return a && b && a->both.word == b->both.word && a->both.ptr == b->both.ptr &&
	       a->both.offset == b->both.offset;
}

// The real-time mutex's owner and top waiter, read under its wait_lock.
static inline struct task_struct *futex_rt_owner(struct rt_mutex_base *lock)
{
	return (struct task_struct *)((unsigned long)READ_ONCE(lock->owner) & ~RT_MUTEX_HAS_WAITERS);
}

static inline struct rt_mutex_waiter *futex_rt_top_waiter(struct rt_mutex_base *lock) __no_thread_safety_analysis
{
	struct rb_node *leftmost = rb_first_cached(&lock->waiters);
	return leftmost ? rb_entry(leftmost, struct rt_mutex_waiter, tree.entry) : nullptr;
}

extern "C" {
int get_futex_key(u32 __user *uaddr, bool fshared, union futex_key *key, enum futex_access rw);
struct futex_hash_bucket *futex_hash(union futex_key *key);
struct futex_hash_bucket *futex_q_lock(struct futex_q *q);
void futex_q_unlock(struct futex_hash_bucket *hb);
void __futex_queue(struct futex_q *q, struct futex_hash_bucket *hb);
void __futex_unqueue(struct futex_q *q);
int futex_unqueue(struct futex_q *q);
void futex_unqueue_pi(struct futex_q *q);
struct futex_q *futex_top_waiter(struct futex_hash_bucket *hb, union futex_key *key);
int futex_get_value_locked(u32 *dest, u32 __user *from);
int futex_cmpxchg_value_locked(u32 *curval, u32 __user *uaddr, u32 uval, u32 newval);
struct hrtimer_sleeper *futex_setup_timer(ktime_t *time, struct hrtimer_sleeper *timeout, int flags, u64 range_ns);
void futex_cancel_timer(struct hrtimer_sleeper *timeout);
void wait_for_owner_exiting(int ret, struct task_struct *exiting);
int fault_in_user_writeable(u32 __user *uaddr);
u64 futex_timer_slack(void);
bool futex_signal_pending(void);

int futex_wait_setup(u32 __user *uaddr, u32 val, unsigned int flags, struct futex_q *q,
		     struct futex_hash_bucket **hb);
void futex_wait_queue(struct futex_hash_bucket *hb, struct futex_q *q, struct hrtimer_sleeper *timeout);
void futex_wake_mark(struct wake_q_head *wake_q, struct futex_q *q);
int futex_wait(u32 __user *uaddr, unsigned int flags, u32 val, ktime_t *abs_time, u32 bitset);
int futex_wake(u32 __user *uaddr, unsigned int flags, int nr_wake, u32 bitset);
int futex_wake_op(u32 __user *uaddr1, unsigned int flags, u32 __user *uaddr2, int nr_wake, int nr_wake2, int op);

struct futex_vector {
	struct futex_waitv w;
	struct futex_q q;
};
int futex_wait_multiple(struct futex_vector *vs, unsigned int count, struct hrtimer_sleeper *to);

int refill_pi_state_cache(void);
void get_pi_state(struct futex_pi_state *pi_state);
void put_pi_state(struct futex_pi_state *pi_state);
void pi_state_update_owner(struct futex_pi_state *pi_state, struct task_struct *new_owner);
int futex_lock_pi_atomic(u32 __user *uaddr, struct futex_hash_bucket *hb, union futex_key *key,
			 struct futex_pi_state **ps, struct task_struct *task, struct task_struct **exiting,
			 int set_waiters);
int fixup_pi_owner(u32 __user *uaddr, struct futex_q *q, int locked);
int futex_lock_pi(u32 __user *uaddr, unsigned int flags, ktime_t *time, int trylock);
int futex_unlock_pi(u32 __user *uaddr, unsigned int flags);
// Hand-over of an unlock: pi_mutex.wait_lock held on entry, released on
// every result.
int wake_futex_pi(u32 __user *uaddr, u32 uval, struct futex_pi_state *pi_state);

int futex_requeue(u32 __user *uaddr1, unsigned int flags, u32 __user *uaddr2, int nr_wake, int nr_requeue,
		  u32 *cmpval, int requeue_pi);
int futex_wait_requeue_pi(u32 __user *uaddr, unsigned int flags, u32 val, ktime_t *abs_time, u32 bitset,
			  u32 __user *uaddr2);

// The table's size, for the suite that checks it scales with the CPUs.
unsigned long futex_hashsize(void);
}

static inline void futex_queue(struct futex_q *q, struct futex_hash_bucket *hb) __releases(hb->lock)
	__no_thread_safety_analysis
{
	__futex_queue(q, hb);
	spin_unlock(&hb->lock);
}

static inline void double_lock_hb(struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2)
	__no_thread_safety_analysis
{
	if (hb1 > hb2) {
		struct futex_hash_bucket *t = hb1;
		hb1 = hb2;
		hb2 = t;
	}
	spin_lock(&hb1->lock);
	if (hb1 != hb2)
		spin_lock(&hb2->lock);
}

static inline void double_unlock_hb(struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2)
	__no_thread_safety_analysis
{
	spin_unlock(&hb1->lock);
	if (hb1 != hb2)
		spin_unlock(&hb2->lock);
}

static inline void futex_hb_waiters_inc(struct futex_hash_bucket *hb)
{
	atomic_inc(&hb->waiters);
	smp_mb();
}

static inline void futex_hb_waiters_dec(struct futex_hash_bucket *hb)
{
	atomic_dec(&hb->waiters);
}

static inline int futex_hb_waiters_pending(struct futex_hash_bucket *hb)
{
	smp_mb();
	return atomic_read(&hb->waiters);
}
