// Waiting for one bit of a word to clear, or for a variable to change,
// without a queue head of its own: a table of 256 shared heads is chosen
// by hashing the address, and the wake functions match the key.
#pragma once

#include <orvek/compiler.h>
#include <orvek/bitops.h>
#include <orvek/wait.h>

struct wait_bit_key {
	void *flags;		 // the word, or the variable
	int bit_nr;		 // -1 for a variable wait
	unsigned long timeout;	 // jiffies, for the timed actions
};

struct wait_bit_queue_entry {
	struct wait_bit_key key;
	struct wait_queue_entry wq_entry;
};

#define WAIT_TABLE_BITS 8
#define WAIT_TABLE_SIZE (1 << WAIT_TABLE_BITS)

// 0 to keep waiting, non-zero to stop with that error.
typedef int wait_bit_action_f(struct wait_bit_key *key, int mode);

__BEGIN_DECLS
void wait_bit_init(void);
struct wait_queue_head *bit_waitqueue(void *word, int bit);
struct wait_queue_head *__var_waitqueue(void *p);
int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key);
int var_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key);
int __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
		  wait_bit_action_f *action, unsigned int mode);
int __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
		       wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned int mode,
				    unsigned long timeout);
int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode);
void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit);
void wake_up_bit(void *word, int bit);
// Wakes the waiters of var. The caller orders its change of var before
// the call with a full barrier.
void wake_up_var(void *var);
void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags);
int bit_wait(struct wait_bit_key *key, int mode);
int bit_wait_io(struct wait_bit_key *key, int mode);
int bit_wait_timeout(struct wait_bit_key *key, int mode);
int bit_wait_io_timeout(struct wait_bit_key *key, int mode);
__END_DECLS

#define __WAIT_BIT_KEY_INITIALIZER(word, bit) {(void *)(word), (bit), 0}

#define DEFINE_WAIT_BIT(name, word, bit)                                                            \
	struct wait_bit_queue_entry name = {__WAIT_BIT_KEY_INITIALIZER(word, bit),                  \
					    {0, get_current(), wake_bit_function,                   \
					     LIST_HEAD_INIT((name).wq_entry.entry)}}

// Sleeps until bit of *word is clear. 0, or the action's error (-EINTR
// from an interruptible sleep with a signal pending).
static inline int wait_on_bit(unsigned long *word, int bit, unsigned mode)
{
	if (!test_bit_acquire(bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait, mode);
}

static inline int wait_on_bit_io(unsigned long *word, int bit, unsigned mode)
{
	if (!test_bit_acquire(bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait_io, mode);
}

static inline int wait_on_bit_timeout(unsigned long *word, int bit, unsigned mode, unsigned long timeout)
{
	if (!test_bit_acquire(bit, word))
		return 0;
	return out_of_line_wait_on_bit_timeout(word, bit, bit_wait_timeout, mode, timeout);
}

static inline int wait_on_bit_action(unsigned long *word, int bit, wait_bit_action_f *action, unsigned mode)
{
	if (!test_bit_acquire(bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, action, mode);
}

// Sleeps until it sets bit of *word itself; 0 once it owns the bit.
static inline int wait_on_bit_lock(unsigned long *word, int bit, unsigned mode)
{
	if (!test_and_set_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait, mode);
}

static inline int wait_on_bit_lock_io(unsigned long *word, int bit, unsigned mode)
{
	if (!test_and_set_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait_io, mode);
}

// Clears bit and wakes its waiters.
static inline void clear_and_wake_up_bit(int bit, void *word)
{
	clear_bit_unlock(bit, (unsigned long *)word);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(word, bit);
}

#define ___wait_var_event(var, condition, state, exclusive, ret, cmd)                              \
	({                                                                                         \
		struct wait_queue_head *__wq_head = __var_waitqueue((void *)(var));                \
		struct wait_bit_queue_entry __wbq_entry;                                           \
		long __ret = ret;                                                                  \
		init_wait_var_entry(&__wbq_entry, (void *)(var), (exclusive) ? WQF_EXCLUSIVE : 0); \
		for (;;) {                                                                         \
			long __int = prepare_to_wait_event(__wq_head, &__wbq_entry.wq_entry, state); \
			if (condition)                                                             \
				break;                                                             \
			if (___wait_is_interruptible(state) && __int) {                            \
				__ret = __int;                                                     \
				break;                                                             \
			}                                                                          \
			cmd;                                                                       \
		}                                                                                  \
		finish_wait(__wq_head, &__wbq_entry.wq_entry);                                     \
		__ret;                                                                             \
	})

// Sleeps uninterruptibly until condition holds, woken by wake_up_var(var).
#define wait_var_event(var, condition)                                                       \
	do {                                                                                 \
		if (condition)                                                               \
			break;                                                               \
		(void)___wait_var_event(var, condition, TASK_UNINTERRUPTIBLE, 0, 0, schedule()); \
	} while (0)

#define wait_var_event_killable(var, condition)                                                     \
	({                                                                                          \
		int __ret = 0;                                                                      \
		if (!(condition))                                                                   \
			__ret = (int)___wait_var_event(var, condition, TASK_KILLABLE, 0, 0, schedule()); \
		__ret;                                                                              \
	})

#define wait_var_event_interruptible(var, condition)                                                     \
	({                                                                                               \
		int __ret = 0;                                                                           \
		if (!(condition))                                                                        \
			__ret = (int)___wait_var_event(var, condition, TASK_INTERRUPTIBLE, 0, 0, schedule()); \
		__ret;                                                                                   \
	})

#define wait_var_event_timeout(var, condition, timeout)                                          \
	({                                                                                       \
		long __ret = timeout;                                                            \
		if (!___wait_cond_timeout(condition))                                            \
			__ret = ___wait_var_event(var, ___wait_cond_timeout(condition),          \
						  TASK_UNINTERRUPTIBLE, 0, timeout,              \
						  __ret = schedule_timeout(__ret));              \
		__ret;                                                                           \
	})
