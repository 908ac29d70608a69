// Static keys: branches that are patched in or out of the code when the key
// changes, so that testing a rarely changed condition costs nothing.
// Until the code patcher exists a key test is a plain load of the count.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>

struct static_key {
	atomic_t enabled; // enable count; > 0 means enabled
};

struct static_key_true {
	struct static_key key;
};

struct static_key_false {
	struct static_key key;
};

#define STATIC_KEY_INIT_TRUE {.enabled = ATOMIC_INIT(1)}
#define STATIC_KEY_INIT_FALSE {.enabled = ATOMIC_INIT(0)}
#define DEFINE_STATIC_KEY_TRUE(name) struct static_key_true name = {STATIC_KEY_INIT_TRUE}
#define DEFINE_STATIC_KEY_FALSE(name) struct static_key_false name = {STATIC_KEY_INIT_FALSE}

__BEGIN_DECLS
// Switch a key and every branch that tests it; may sleep.
void static_key_enable(struct static_key *key);
void static_key_disable(struct static_key *key);
__END_DECLS

static inline int static_key_count(struct static_key *key)
{
	return atomic_read(&key->enabled);
}

#define static_key_enabled(x) (static_key_count(&(x)->key) > 0)
#define static_branch_likely(x) likely(static_key_enabled(x))
#define static_branch_unlikely(x) unlikely(static_key_enabled(x))
#define static_branch_enable(x) static_key_enable(&(x)->key)
#define static_branch_disable(x) static_key_disable(&(x)->key)


__BEGIN_DECLS
void jump_label_init(void);
__END_DECLS
