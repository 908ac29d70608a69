// Windowed running minimum and maximum in constant time and space: the
// best value, the best after it and the best after that, each from a later
// part of the window. The caller serialises updates.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct minmax_sample {
	u32 t; // time, in the caller's unit
	u32 v; // value
};

struct minmax {
	struct minmax_sample s[3];
};

static inline u32 minmax_get(const struct minmax *m)
{
	return m->s[0].v;
}

static inline u32 minmax_reset(struct minmax *m, u32 t, u32 meas)
{
	struct minmax_sample val = {.t = t, .v = meas};

	m->s[2] = m->s[1] = m->s[0] = val;
	return m->s[0].v;
}

__BEGIN_DECLS
u32 minmax_running_max(struct minmax *m, u32 win, u32 t, u32 meas);
u32 minmax_running_min(struct minmax *m, u32 win, u32 t, u32 meas);
__END_DECLS
