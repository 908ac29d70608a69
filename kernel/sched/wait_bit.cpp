// Bit and variable waits over a fixed table of 256 shared queue heads.
// Unrelated words can share a head; the wake functions compare the key,
// so a wake-up reaches only the waiters of its own word and bit.
#include <orvek/bitops.h>
#include <orvek/cache.h>
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/sched.h>
#include <orvek/wait_bit.h>

static constexpr u64 WAIT_HASH_MUL = 0x61C8864680B583EBULL;

// Each head's own lock guards its list. Initialised statically, so that
// wake_up_bit and wake_up_var are safe from the first instruction; the
// scheduler's start-up re-initialises it through wait_bit_init while no
// task can wait yet.
extern struct wait_queue_head bit_wait_table[WAIT_TABLE_SIZE];
#define BWQ1(i) __WAIT_QUEUE_HEAD_INITIALIZER(bit_wait_table[i])
#define BWQ4(i) BWQ1(i), BWQ1(i + 1), BWQ1(i + 2), BWQ1(i + 3)
#define BWQ16(i) BWQ4(i), BWQ4(i + 4), BWQ4(i + 8), BWQ4(i + 12)
#define BWQ64(i) BWQ16(i), BWQ16(i + 16), BWQ16(i + 32), BWQ16(i + 48)
constinit struct wait_queue_head bit_wait_table[WAIT_TABLE_SIZE] __cacheline_aligned = {
	BWQ64(0), BWQ64(64), BWQ64(128), BWQ64(192)};
#undef BWQ64
#undef BWQ16
#undef BWQ4
#undef BWQ1

static inline unsigned int wait_table_index(u64 val)
{
	return (unsigned int)((val * WAIT_HASH_MUL) >> (64 - WAIT_TABLE_BITS));
}

extern "C" struct wait_queue_head *bit_waitqueue(void *word, int bit)
{
	u64 val = ((u64)(unsigned long)word << 6) | (u64)(unsigned int)bit;
	return &bit_wait_table[wait_table_index(val)];
}

extern "C" struct wait_queue_head *__var_waitqueue(void *p)
{
	return &bit_wait_table[wait_table_index((u64)(unsigned long)p)];
}

extern "C" int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *arg)
{
	struct wait_bit_key *key = (struct wait_bit_key *)arg;
	struct wait_bit_queue_entry *wait_bit = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (wait_bit->key.flags != key->flags || wait_bit->key.bit_nr != key->bit_nr ||
	    test_bit(key->bit_nr, (unsigned long *)key->flags))
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

extern "C" int var_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *arg)
{
	struct wait_bit_key *key = (struct wait_bit_key *)arg;
	struct wait_bit_queue_entry *wbq_entry = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (wbq_entry->key.flags != key->flags || wbq_entry->key.bit_nr != key->bit_nr)
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

extern "C" int __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
			     wait_bit_action_f *action, unsigned mode)
{
	int ret = 0;
	unsigned long *word = (unsigned long *)wbq_entry->key.flags;
	int bit = wbq_entry->key.bit_nr;

	do {
		prepare_to_wait(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (test_bit(bit, word))
			ret = (*action)(&wbq_entry->key, (int)mode);
	} while (test_bit_acquire(bit, word) && !ret);

	finish_wait(wq_head, &wbq_entry->wq_entry);
	return ret;
}

extern "C" int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned mode)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	DEFINE_WAIT_BIT(wq_entry, word, bit);
	return __wait_on_bit(wq_head, &wq_entry, action, mode);
}

extern "C" int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned mode,
					       unsigned long timeout)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	DEFINE_WAIT_BIT(wq_entry, word, bit);
	wq_entry.key.timeout = jiffies + timeout;
	return __wait_on_bit(wq_head, &wq_entry, action, mode);
}

extern "C" int __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
				  wait_bit_action_f *action, unsigned mode)
{
	unsigned long *word = (unsigned long *)wbq_entry->key.flags;
	int bit = wbq_entry->key.bit_nr;
	int ret = 0;

	for (;;) {
		prepare_to_wait_exclusive(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (test_bit(bit, word)) {
			ret = action(&wbq_entry->key, (int)mode);
			// A failed action must not keep an exclusive entry
			// queued: it would swallow the wake-up of another
			// waiter. finish_wait at once.
			if (ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
		}
		if (!test_and_set_bit(bit, word)) {
			// The bit was released meanwhile: the caller owns it,
			// even if the action failed.
			if (!ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
			return 0;
		} else if (ret) {
			return ret;
		}
	}
}

extern "C" int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned mode)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	DEFINE_WAIT_BIT(wq_entry, word, bit);
	return __wait_on_bit_lock(wq_head, &wq_entry, action, mode);
}

extern "C" void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit)
{
	struct wait_bit_key key = __WAIT_BIT_KEY_INITIALIZER(word, bit);

	if (waitqueue_active(wq_head))
		__wake_up(wq_head, TASK_NORMAL, 1, &key);
}

extern "C" void wake_up_bit(void *word, int bit)
{
	__wake_up_bit(bit_waitqueue(word, bit), word, bit);
}

extern "C" void wake_up_var(void *var)
{
	__wake_up_bit(__var_waitqueue(var), var, -1);
}

extern "C" void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags)
{
	*wbq_entry = {};
	wbq_entry->key.flags = var;
	wbq_entry->key.bit_nr = -1;
	wbq_entry->wq_entry.flags = (unsigned int)flags;
	wbq_entry->wq_entry.priv = current;
	wbq_entry->wq_entry.func = var_wake_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

extern "C" int bit_wait(struct wait_bit_key *word, int mode)
{
	(void)word;
	schedule();
	if (signal_pending_state(mode, current))
		return -EINTR;
	return 0;
}

extern "C" int bit_wait_io(struct wait_bit_key *word, int mode)
{
	(void)word;
	io_schedule();
	if (signal_pending_state(mode, current))
		return -EINTR;
	return 0;
}

extern "C" int bit_wait_timeout(struct wait_bit_key *word, int mode)
{
	unsigned long now = READ_ONCE(jiffies);

	if (time_after_eq(now, word->timeout))
		return -EAGAIN;
	schedule_timeout((long)(word->timeout - now));
	if (signal_pending_state(mode, current))
		return -EINTR;
	return 0;
}

extern "C" int bit_wait_io_timeout(struct wait_bit_key *word, int mode)
{
	unsigned long now = READ_ONCE(jiffies);

	if (time_after_eq(now, word->timeout))
		return -EAGAIN;
	io_schedule_timeout((long)(word->timeout - now));
	if (signal_pending_state(mode, current))
		return -EINTR;
	return 0;
}

extern "C" void wait_bit_init(void)
{
	for (int i = 0; i < WAIT_TABLE_SIZE; i++)
		init_waitqueue_head(bit_wait_table + i);
}
