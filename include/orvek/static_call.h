// Static calls: an indirect call whose target changes rarely, compiled as a
// direct call to a per-call 5-byte trampoline that jumps to the current
// target; retargeting rewrites the trampoline (and any recorded call site)
// while other processors may be running it.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// A recorded call site: both fields relative to their own address; the
// key's bit 0 marks a tail jump, bit 1 a site in init code.
struct static_call_site {
	s32 addr;
	s32 key;
};

struct module;

struct static_call_mod {
	struct static_call_mod *next;
	struct module *mod;	// null for the kernel image
	struct static_call_site *sites;
};

// func is the current target. The word after it is, by bit 0, the key's
// first site in the image's table (set) or its list of per-image records.
struct static_call_key {
	void *func;
	union {
		unsigned long type;
		struct static_call_mod *mods;
		struct static_call_site *sites;
	};
};

struct static_call_tramp_key {
	s32 tramp;
	s32 key;
};

__BEGIN_DECLS
extern bool static_call_initialized;
int static_call_init(void);
void __static_call_update(struct static_call_key *key, void *tramp, void *func);
// 1 when [start, end] overlaps a recorded call site.
int static_call_text_reserved(void *start, void *end);
// A target for calls that should just return 0.
long __static_call_return0(void);
// Rewrites the trampoline (and the site, when given) to reach func, or
// to return at once when func is null; text_mutex held.
void arch_static_call_transform(void *site, void *tramp, void *func, bool tail);
__END_DECLS

#define STATIC_CALL_KEY(name) __SCK__##name
#define STATIC_CALL_TRAMP(name) __SCT__##name

#ifdef ORVEK_HOST_TEST
// Host builds have no patchable text: a static call is a function pointer.
#define DECLARE_STATIC_CALL(name, func) extern __typeof__(func) *STATIC_CALL_TRAMP(name)
#define DEFINE_STATIC_CALL(name, _func) __typeof__(_func) *STATIC_CALL_TRAMP(name) = (_func)
#define DEFINE_STATIC_CALL_NULL(name, _func) __typeof__(_func) *STATIC_CALL_TRAMP(name) = nullptr
#define static_call(name) (*STATIC_CALL_TRAMP(name))
#define static_call_update(name, func) (STATIC_CALL_TRAMP(name) = (func))
#define static_call_query(name) ((void *)STATIC_CALL_TRAMP(name))
#else
#include <arch/static_call.h>

#define DECLARE_STATIC_CALL(name, func)                         \
	extern struct static_call_key STATIC_CALL_KEY(name);    \
	extern "C" __typeof__(func) STATIC_CALL_TRAMP(name)

#define DEFINE_STATIC_CALL(name, _func)                                                      \
	DECLARE_STATIC_CALL(name, _func);                                                    \
	struct static_call_key STATIC_CALL_KEY(name) = {(void *)(_func), {.type = 1}}; \
	ARCH_DEFINE_STATIC_CALL_TRAMP(name, _func)

// A call with no target yet: the trampoline returns at once.
#define DEFINE_STATIC_CALL_NULL(name, _func)                                      \
	DECLARE_STATIC_CALL(name, _func);                                         \
	struct static_call_key STATIC_CALL_KEY(name) = {nullptr, {.type = 1}}; \
	ARCH_DEFINE_STATIC_CALL_NULL_TRAMP(name)

#define DEFINE_STATIC_CALL_RET0(name, _func)                                                       \
	DECLARE_STATIC_CALL(name, _func);                                                          \
	struct static_call_key STATIC_CALL_KEY(name) = {(void *)__static_call_return0, {.type = 1}}; \
	ARCH_DEFINE_STATIC_CALL_RET0_TRAMP(name)

#define static_call(name) (STATIC_CALL_TRAMP(name))
#define static_call_cond(name) (STATIC_CALL_TRAMP(name))
#define static_call_update(name, func)                                                    \
	({                                                                                  \
		__typeof__(&STATIC_CALL_TRAMP(name)) __F = (func);                          \
		__static_call_update(&STATIC_CALL_KEY(name), (void *)&STATIC_CALL_TRAMP(name), \
				     (void *)__F);                                           \
	})
#define static_call_query(name) (READ_ONCE(STATIC_CALL_KEY(name).func))
#endif
