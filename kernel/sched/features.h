// The scheduler's named heuristics: one bit of sysctl_sched_features and
// one static key each, kept equal.
#pragma once

#include <orvek/compiler.h>
#include <orvek/jump_label.h>
#include <orvek/types.h>

// X(name, default)
#define SCHED_FEATURES(X)                  \
	X(GENTLE_FAIR_SLEEPERS, 1)         \
	X(START_DEBIT, 1)                  \
	X(NEXT_BUDDY, 0)                   \
	X(LAST_BUDDY, 1)                   \
	X(CACHE_HOT_BUDDY, 1)              \
	X(WAKEUP_PREEMPTION, 1)            \
	X(HRTICK, 0)                       \
	X(HRTICK_DL, 0)                    \
	X(DOUBLE_TICK, 0)                  \
	X(NONTASK_CAPACITY, 1)             \
	X(TTWU_QUEUE, 1)                   \
	X(SIS_PROP, 0)                     \
	X(SIS_UTIL, 1)                     \
	X(WARN_DOUBLE_CLOCK, 0)            \
	X(RT_PUSH_IPI, 0)                  \
	X(RT_RUNTIME_SHARE, 0)             \
	X(LB_MIN, 0)                       \
	X(ATTACH_AGE_LOAD, 1)              \
	X(WA_IDLE, 1)                      \
	X(WA_WEIGHT, 1)                    \
	X(WA_BIAS, 1)                      \
	X(UTIL_EST, 1)                     \
	X(UTIL_EST_FASTUP, 1)              \
	X(LATENCY_WARN, 0)                 \
	X(NI_RANDOM, 1)                    \
	X(ALT_PERIOD, 1)                   \
	X(BASE_SLICE, 1)

#define SCHED_FEAT_ENUM(name, on) __SCHED_FEAT_##name,
enum { SCHED_FEATURES(SCHED_FEAT_ENUM) __SCHED_FEAT_NR };
#undef SCHED_FEAT_ENUM

#define SCHED_FEAT_BIT(name, on) ((on) ? (1u << __SCHED_FEAT_##name) : 0u) |
inline constexpr u32 SCHED_FEAT_DEFAULTS = SCHED_FEATURES(SCHED_FEAT_BIT) 0u;
#undef SCHED_FEAT_BIT

#define SCHED_FEAT_NAME(name, on) #name,
inline constexpr const char *sched_feat_names_init[__SCHED_FEAT_NR] = {SCHED_FEATURES(SCHED_FEAT_NAME)};
#undef SCHED_FEAT_NAME

__BEGIN_DECLS
extern u32 sysctl_sched_features;
extern const char *const sched_feat_names[__SCHED_FEAT_NR];
extern struct static_key sched_feat_keys[__SCHED_FEAT_NR];
// Switches one feature by name, or off with the prefix "NO_"; the index
// of the feature, or -EINVAL.
int sched_feat_set(const char *cmp);
__END_DECLS

#define sched_feat(x) (static_key_count(&sched_feat_keys[__SCHED_FEAT_##x]) > 0)
