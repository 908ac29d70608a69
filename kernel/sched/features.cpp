// The scheduler's feature switches: the word the debug file prints and
// the keys the hot paths test, both set from the defaults at build time.
#include "sched.h"

#include <orvek/errno.h>
#include <orvek/string.h>

#define SCHED_FEAT_KEY(name, on) {.enabled = ATOMIC_INIT(on)},

extern "C" {
u32 sysctl_sched_features = SCHED_FEAT_DEFAULTS;
const char *const sched_feat_names[__SCHED_FEAT_NR] = {
#define SCHED_FEAT_NAME_ENTRY(name, on) #name,
	SCHED_FEATURES(SCHED_FEAT_NAME_ENTRY)
#undef SCHED_FEAT_NAME_ENTRY
};
struct static_key sched_feat_keys[__SCHED_FEAT_NR] = {SCHED_FEATURES(SCHED_FEAT_KEY)};
}

static_assert(SCHED_FEAT_DEFAULTS == 0x077E163Bu);

extern "C" int sched_feat_set(const char *cmp)
{
	bool neg = false;
	if (!strncmp(cmp, "NO_", 3)) {
		neg = true;
		cmp += 3;
	}
	for (int i = 0; i < __SCHED_FEAT_NR; i++) {
		if (strcmp(cmp, sched_feat_names[i]))
			continue;
		if (neg) {
			sysctl_sched_features &= ~(1u << i);
			sched_key_set(&sched_feat_keys[i], false);
		} else {
			sysctl_sched_features |= (1u << i);
			sched_key_set(&sched_feat_keys[i], true);
		}
		return i;
	}
	return -EINVAL;
}
