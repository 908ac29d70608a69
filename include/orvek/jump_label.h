// Static keys: branches that are patched in or out of the code when the key
// changes, so that testing a rarely changed condition costs no load and no
// conditional branch. Each test site is a 2- or 5-byte no-op or jump with
// an entry in the image's jump table; changing a key between 0 and 1
// rewrites every site that tests it.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

// One test site. All three fields are relative to their own address; the
// key's low bits are flags: bit 0 the site jumps when the key is true
// (the branch bit), bit 1 the site lies in init code.
struct jump_entry {
	s32 code;
	s32 target;
	long key;
};

struct static_key_mod;

// enabled: 0 off, n > 0 on for n users, -1 while the first enable patches.
// The word after it holds in bit 0 the key's compile-time default (sites
// start as jumps with it) and in bit 1 whether the rest points to a list of
// per-image records rather than straight to the key's first jump entry.
struct static_key {
	atomic_t enabled;
	union {
		unsigned long type;
		struct jump_entry *entries;
		struct static_key_mod *next;
	};
};

struct static_key_true {
	struct static_key key;
};

struct static_key_false {
	struct static_key key;
};

#define JUMP_TYPE_FALSE 0UL
#define JUMP_TYPE_TRUE 1UL
#define JUMP_TYPE_LINKED 2UL
#define JUMP_TYPE_MASK 3UL

enum jump_label_type {
	JUMP_LABEL_NOP = 0,
	JUMP_LABEL_JMP,
};

#define STATIC_KEY_INIT_TRUE {ATOMIC_INIT(1), {.type = JUMP_TYPE_TRUE}}
#define STATIC_KEY_INIT_FALSE {ATOMIC_INIT(0), {.type = JUMP_TYPE_FALSE}}
#define STATIC_KEY_TRUE_INIT {.key = STATIC_KEY_INIT_TRUE}
#define STATIC_KEY_FALSE_INIT {.key = STATIC_KEY_INIT_FALSE}
#define DEFINE_STATIC_KEY_TRUE(name) struct static_key_true name = STATIC_KEY_TRUE_INIT
#define DEFINE_STATIC_KEY_FALSE(name) struct static_key_false name = STATIC_KEY_FALSE_INIT
#define DEFINE_STATIC_KEY_TRUE_RO(name) struct static_key_true name __read_mostly = STATIC_KEY_TRUE_INIT
#define DEFINE_STATIC_KEY_FALSE_RO(name) struct static_key_false name __read_mostly = STATIC_KEY_FALSE_INIT
#define DECLARE_STATIC_KEY_TRUE(name) extern struct static_key_true name
#define DECLARE_STATIC_KEY_FALSE(name) extern struct static_key_false name

__BEGIN_DECLS
extern bool static_key_initialized;

void jump_label_init(void);
void jump_label_lock(void);
void jump_label_unlock(void);
bool static_key_slow_inc(struct static_key *key);
bool static_key_slow_inc_cpuslocked(struct static_key *key);
bool static_key_fast_inc_not_disabled(struct static_key *key);
void static_key_slow_dec(struct static_key *key);
void static_key_slow_dec_cpuslocked(struct static_key *key);
// Switch a key used as a plain boolean and every branch that tests it;
// may sleep.
void static_key_enable(struct static_key *key);
void static_key_enable_cpuslocked(struct static_key *key);
void static_key_disable(struct static_key *key);
void static_key_disable_cpuslocked(struct static_key *key);
// 1 when [start, end] overlaps a test site.
int jump_label_text_reserved(void *start, void *end);
enum jump_label_type jump_label_init_type(struct jump_entry *entry);

// The architecture's site rewriting, batched.
bool arch_jump_label_transform_queue(struct jump_entry *entry, enum jump_label_type type);
void arch_jump_label_transform_apply(void);
int arch_jump_entry_size(struct jump_entry *entry);
__END_DECLS

static inline unsigned long jump_entry_code(const struct jump_entry *entry)
{
	return (unsigned long)&entry->code + entry->code;
}

static inline unsigned long jump_entry_target(const struct jump_entry *entry)
{
	return (unsigned long)&entry->target + entry->target;
}

static inline struct static_key *jump_entry_key(const struct jump_entry *entry)
{
	long offset = entry->key & ~3L;

	return (struct static_key *)((unsigned long)&entry->key + offset);
}

static inline bool jump_entry_is_branch(const struct jump_entry *entry)
{
	return (unsigned long)entry->key & 1UL;
}

static inline bool jump_entry_is_init(const struct jump_entry *entry)
{
	return (unsigned long)entry->key & 2UL;
}

static inline void jump_entry_set_init(struct jump_entry *entry, bool set)
{
	if (set)
		entry->key |= 2;
	else
		entry->key &= ~2L;
}

// -1 (the first enable in progress) already reads as enabled.
static inline int static_key_count(struct static_key *key)
{
	int n = atomic_read(&key->enabled);

	return n == -1 ? 1 : n;
}

// Every key type starts with its struct static_key.
static inline struct static_key *static_key_of(struct static_key *key)
{
	return key;
}

static inline struct static_key *static_key_of(struct static_key_true *key)
{
	return &key->key;
}

static inline struct static_key *static_key_of(struct static_key_false *key)
{
	return &key->key;
}

#define static_key_enabled(x) (static_key_count(static_key_of(x)) > 0)
#define static_branch_enable(x) static_key_enable(&(x)->key)
#define static_branch_disable(x) static_key_disable(&(x)->key)
#define static_branch_inc(x) static_key_slow_inc(&(x)->key)
#define static_branch_dec(x) static_key_slow_dec(&(x)->key)
#define static_branch_enable_cpuslocked(x) static_key_enable_cpuslocked(&(x)->key)
#define static_branch_disable_cpuslocked(x) static_key_disable_cpuslocked(&(x)->key)

#ifdef ORVEK_HOST_TEST
// Host builds have no patchable text: a test is a load of the count.
#define static_branch_likely(x) likely(static_key_enabled(x))
#define static_branch_unlikely(x) unlikely(static_key_enabled(x))
#else
#include <arch/jump_label.h>

// A site is a jump exactly when (key enabled) XOR (branch bit); each form
// below picks the branch bit that makes the compiled instruction match the
// key's default, so no site needs patching at start-up.
static __always_inline bool static_branch_likely_test(struct static_key_true *x)
{
	return !arch_static_branch(&x->key, true);
}

static __always_inline bool static_branch_likely_test(struct static_key_false *x)
{
	return !arch_static_branch_jump(&x->key, true);
}

static __always_inline bool static_branch_unlikely_test(struct static_key_true *x)
{
	return arch_static_branch_jump(&x->key, false);
}

static __always_inline bool static_branch_unlikely_test(struct static_key_false *x)
{
	return arch_static_branch(&x->key, false);
}

#define static_branch_likely(x) likely(static_branch_likely_test(x))
#define static_branch_unlikely(x) unlikely(static_branch_unlikely_test(x))
#endif
