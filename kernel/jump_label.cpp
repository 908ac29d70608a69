// Static keys: counting a key's users and rewriting its test sites when the
// count crosses between 0 and 1. The image's jump table is sorted by key so
// that a key's sites are one run, and each key points at its first entry.
#include <orvek/bug.h>
#include <orvek/cpu.h>
#include <orvek/extable.h>
#include <orvek/jump_label.h>
#include <orvek/jump_label_ratelimit.h>
#include <orvek/kernel.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/sort.h>

extern "C" struct jump_entry __start___jump_table[], __stop___jump_table[];
extern "C" char __init_begin[], __init_end[];

static DEFINE_MUTEX(jump_label_mutex);
bool static_key_initialized;

#define STATIC_KEY_CHECK_USE(key)                                                                \
	WARN(!static_key_initialized, "%s(): static key '%pS' used before call to jump_label_init()", \
	     __func__, (key))

extern "C" void jump_label_lock(void)
{
	mutex_lock(&jump_label_mutex);
}

extern "C" void jump_label_unlock(void)
{
	mutex_unlock(&jump_label_mutex);
}

static int jump_label_cmp(const void *a, const void *b)
{
	const struct jump_entry *jea = (const struct jump_entry *)a, *jeb = (const struct jump_entry *)b;
	unsigned long ka = (unsigned long)jump_entry_key(jea), kb = (unsigned long)jump_entry_key(jeb);

	if (ka != kb)
		return ka < kb ? -1 : 1;
	unsigned long ca = jump_entry_code(jea), cb = jump_entry_code(jeb);
	return ca < cb ? -1 : ca > cb;
}

// Moving an entry changes the base of its relative fields: shift them by
// the distance so that both entries keep their absolute targets.
static void jump_label_swap(void *a, void *b, int)
{
	struct jump_entry *jea = (struct jump_entry *)a, *jeb = (struct jump_entry *)b;
	long delta = (unsigned long)a - (unsigned long)b;
	struct jump_entry tmp = *jea;

	jea->code = jeb->code - (s32)delta;
	jea->target = jeb->target - (s32)delta;
	jea->key = jeb->key - delta;
	jeb->code = tmp.code + (s32)delta;
	jeb->target = tmp.target + (s32)delta;
	jeb->key = tmp.key + delta;
}

static void jump_label_sort_entries(struct jump_entry *start, struct jump_entry *stop)
{
	sort(start, stop - start, sizeof(*start), jump_label_cmp, jump_label_swap);
}

static struct jump_entry *static_key_entries(struct static_key *key)
{
	WARN_ON_ONCE(key->type & JUMP_TYPE_LINKED);
	return (struct jump_entry *)(key->type & ~JUMP_TYPE_MASK);
}

static bool static_key_type(struct static_key *key)
{
	return key->type & JUMP_TYPE_TRUE;
}

static bool static_key_linked(struct static_key *key)
{
	return key->type & JUMP_TYPE_LINKED;
}

static void static_key_set_entries(struct static_key *key, struct jump_entry *entries)
{
	unsigned long type = key->type & JUMP_TYPE_MASK;

	WARN_ON_ONCE((unsigned long)entries & JUMP_TYPE_MASK);
	key->entries = entries;
	key->type |= type;
}

static enum jump_label_type jump_label_type(struct jump_entry *entry)
{
	bool enabled = static_key_enabled(jump_entry_key(entry)) ;

	return (enum jump_label_type)(enabled ^ jump_entry_is_branch(entry));
}

extern "C" enum jump_label_type jump_label_init_type(struct jump_entry *entry)
{
	return (enum jump_label_type)(static_key_type(jump_entry_key(entry)) ^ jump_entry_is_branch(entry));
}

static bool jump_label_can_update(struct jump_entry *entry, bool init)
{
	if (!init && jump_entry_is_init(entry))
		return false;
	if (!kernel_text_address(jump_entry_code(entry))) {
		// A discarded init site is expected; anything else is not.
		WARN_ONCE(!jump_entry_is_init(entry), "can't patch jump_label at %pS", (void *)jump_entry_code(entry));
		return false;
	}
	return true;
}

static void __jump_label_update(struct static_key *key, struct jump_entry *entry, struct jump_entry *stop, bool init)
{
	for (; entry < stop && jump_entry_key(entry) == key; entry++) {
		if (!jump_label_can_update(entry, init))
			continue;
		if (!arch_jump_label_transform_queue(entry, jump_label_type(entry))) {
			arch_jump_label_transform_apply();
			BUG_ON(!arch_jump_label_transform_queue(entry, jump_label_type(entry)));
		}
	}
	arch_jump_label_transform_apply();
}

// Keys become linked only when a module tests a key defined elsewhere; no
// module is loaded in this kernel, so every key's sites are in the image.
static void jump_label_update(struct static_key *key)
{
	if (WARN_ON_ONCE(static_key_linked(key)))
		return;
	struct jump_entry *entry = static_key_entries(key);
	if (entry)
		__jump_label_update(key, entry, __stop___jump_table, system_state < SYSTEM_RUNNING);
}

extern "C" void jump_label_init(void)
{
	struct jump_entry *start = __start___jump_table, *stop = __stop___jump_table;
	struct static_key *key = nullptr;

	if (static_key_initialized)
		return;
	cpus_read_lock();
	jump_label_lock();
	jump_label_sort_entries(start, stop);
	for (struct jump_entry *iter = start; iter < stop; iter++) {
		unsigned long code = jump_entry_code(iter);
		jump_entry_set_init(iter, code >= (unsigned long)__init_begin && code < (unsigned long)__init_end);
		struct static_key *iterk = jump_entry_key(iter);
		if (iterk == key)
			continue;
		key = iterk;
		static_key_set_entries(key, iter);
	}
	static_key_initialized = true;
	jump_label_unlock();
	cpus_read_unlock();
}

extern "C" bool static_key_fast_inc_not_disabled(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	int v = atomic_read(&key->enabled);
	do {
		if (v <= 0 || v + 1 < 0)
			return false;
	} while (!atomic_try_cmpxchg(&key->enabled, &v, v + 1));
	return true;
}

extern "C" bool static_key_slow_inc_cpuslocked(struct static_key *key)
{
	if (static_key_fast_inc_not_disabled(key))
		return true;

	mutex_guard guard(&jump_label_mutex);
	if (atomic_read(&key->enabled) == 0) {
		// -1 makes concurrent fast increments fail while the sites are
		// rewritten, and reads as enabled for the rewrite itself.
		atomic_set(&key->enabled, -1);
		jump_label_update(key);
		// Whoever sees 1 also sees the rewritten text.
		atomic_set_release(&key->enabled, 1);
	} else if (WARN_ON_ONCE(!static_key_fast_inc_not_disabled(key))) {
		return false;
	}
	return true;
}

extern "C" bool static_key_slow_inc(struct static_key *key)
{
	cpus_read_lock();
	bool ret = static_key_slow_inc_cpuslocked(key);
	cpus_read_unlock();
	return ret;
}

extern "C" void static_key_enable_cpuslocked(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	if (atomic_read(&key->enabled) > 0) {
		WARN_ON_ONCE(atomic_read(&key->enabled) != 1);
		return;
	}
	jump_label_lock();
	if (atomic_read(&key->enabled) == 0) {
		atomic_set(&key->enabled, -1);
		jump_label_update(key);
		atomic_set_release(&key->enabled, 1);
	}
	jump_label_unlock();
}

extern "C" void static_key_enable(struct static_key *key)
{
	cpus_read_lock();
	static_key_enable_cpuslocked(key);
	cpus_read_unlock();
}

extern "C" void static_key_disable_cpuslocked(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	if (atomic_read(&key->enabled) != 1) {
		WARN_ON_ONCE(atomic_read(&key->enabled) != 0);
		return;
	}
	jump_label_lock();
	int one = 1;
	if (atomic_try_cmpxchg(&key->enabled, &one, 0))
		jump_label_update(key);
	jump_label_unlock();
}

extern "C" void static_key_disable(struct static_key *key)
{
	cpus_read_lock();
	static_key_disable_cpuslocked(key);
	cpus_read_unlock();
}

// Decrements without the mutex unless the count would reach 0; true when
// done. A count of 0 (more decrements than increments) is left alone.
static bool static_key_dec_not_one(struct static_key *key)
{
	int v = atomic_read(&key->enabled);

	do {
		// A decrement racing with the first enable.
		if (WARN_ON_ONCE(v < 0))
			return false;
		if (WARN_ON_ONCE(v == 0))
			return true;
		if (v <= 1)
			return false;
	} while (!atomic_try_cmpxchg(&key->enabled, &v, v - 1));
	return true;
}

static void __static_key_slow_dec_cpuslocked(struct static_key *key)
{
	if (static_key_dec_not_one(key))
		return;
	mutex_guard guard(&jump_label_mutex);
	int v = atomic_read(&key->enabled);
	if (WARN_ON_ONCE(v <= 0))
		return;
	if (atomic_dec_and_test(&key->enabled))
		jump_label_update(key);
}

extern "C" void static_key_slow_dec_cpuslocked(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	__static_key_slow_dec_cpuslocked(key);
}

extern "C" void static_key_slow_dec(struct static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	cpus_read_lock();
	__static_key_slow_dec_cpuslocked(key);
	cpus_read_unlock();
}

extern "C" void jump_label_update_timeout(struct work_struct *work)
{
	struct static_key_deferred *key = container_of(work, struct static_key_deferred, work.work);

	cpus_read_lock();
	__static_key_slow_dec_cpuslocked(&key->key);
	cpus_read_unlock();
}

extern "C" void __static_key_slow_dec_deferred(struct static_key *key, struct delayed_work *work,
					       unsigned long timeout)
{
	STATIC_KEY_CHECK_USE(key);
	if (static_key_dec_not_one(key))
		return;
	queue_delayed_work(system_wq, work, timeout);
}

extern "C" void __static_key_deferred_flush(void *key, struct delayed_work *work)
{
	STATIC_KEY_CHECK_USE(key);
	flush_delayed_work(work);
}

extern "C" void jump_label_rate_limit(struct static_key_deferred *key, unsigned long rl)
{
	STATIC_KEY_CHECK_USE(key);
	key->timeout = rl;
	INIT_DELAYED_WORK(&key->work, jump_label_update_timeout);
}

static int __jump_label_text_reserved(struct jump_entry *iter_start, struct jump_entry *iter_stop, void *start,
				      void *end, bool init)
{
	for (struct jump_entry *iter = iter_start; iter < iter_stop; iter++) {
		if (!init && jump_entry_is_init(iter))
			continue;
		unsigned long code = jump_entry_code(iter);
		if (code <= (unsigned long)end && code + arch_jump_entry_size(iter) > (unsigned long)start)
			return 1;
	}
	return 0;
}

// Module tables would be searched next; no module is loaded.
extern "C" int jump_label_text_reserved(void *start, void *end)
{
	return __jump_label_text_reserved(__start___jump_table, __stop___jump_table, start, end,
					  system_state < SYSTEM_RUNNING);
}
