// Run-once sites: code that runs the first time its site is reached, by
// one caller, with no cost afterwards. Each site has a done flag and a
// static key that starts enabled; after the first run the key is disabled
// from a work item, which takes the test out of the site's code.
#pragma once

#include <orvek/compiler.h>
#include <orvek/jump_label.h>

struct module;
struct work_struct;

#ifndef THIS_MODULE
#define THIS_MODULE ((struct module *)0)
#endif

__BEGIN_DECLS
// True with once_lock held (flags saved) when the caller must run the code.
bool __do_once_start(bool *done, unsigned long *flags);
void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags, struct module *mod);
// The same with once_mutex, for code that may sleep.
bool __do_once_sleepable_start(bool *done);
void __do_once_sleepable_done(bool *done, struct static_key_true *once_key, struct module *mod);
// Queues the deferred disabling of once_key; once_deferred is its work.
void once_disable_jump(struct static_key_true *once_key, struct module *mod);
void once_deferred(struct work_struct *w);
__END_DECLS

// Calls func(args) once; evaluates to true for the caller that ran it.
#define DO_ONCE(func, ...)                                                                     \
	({                                                                                     \
		bool ___ret = false;                                                           \
		static bool __section(".data.once") ___done = false;                           \
		static DEFINE_STATIC_KEY_TRUE(___once_key);                                    \
		if (static_branch_unlikely(&___once_key)) {                                    \
			unsigned long ___flags;                                                \
			___ret = __do_once_start(&___done, &___flags);                         \
			if (unlikely(___ret)) {                                                \
				func(__VA_ARGS__);                                             \
				__do_once_done(&___done, &___once_key, &___flags, THIS_MODULE); \
			}                                                                      \
		}                                                                              \
		___ret;                                                                        \
	})

#define DO_ONCE_SLEEPABLE(func, ...)                                                           \
	({                                                                                     \
		bool ___ret = false;                                                           \
		static bool __section(".data.once") ___done = false;                           \
		static DEFINE_STATIC_KEY_TRUE(___once_key);                                    \
		if (static_branch_unlikely(&___once_key)) {                                    \
			___ret = __do_once_sleepable_start(&___done);                          \
			if (unlikely(___ret)) {                                                \
				func(__VA_ARGS__);                                             \
				__do_once_sleepable_done(&___done, &___once_key, THIS_MODULE); \
			}                                                                      \
		}                                                                              \
		___ret;                                                                        \
	})
