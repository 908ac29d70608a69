// SRCU internals shared with the host tests.
#pragma once

#include <orvek/jiffies.h>
#include <orvek/srcutree.h>

#include "rcu.h"

// Jiffies until the state machine should run again: 0 only while an
// expedited grace period is wanted and, if one is in progress, it began
// less than two jiffies ago and no more than max_nodelay_phase zero-delay
// decisions have been made in this phase. Never more than 10.
static inline unsigned long srcu_compute_delay(struct srcu_struct *ssp, unsigned long j,
					       unsigned long max_nodelay_phase)
{
	unsigned long gpstart;
	unsigned long jbase = 1;

	if (ULONG_CMP_LT(READ_ONCE(ssp->srcu_gp_seq), READ_ONCE(ssp->srcu_gp_seq_needed_exp)))
		jbase = 0;
	if (rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq))) {
		j -= 1;
		gpstart = READ_ONCE(ssp->srcu_gp_start);
		if (time_after(j, gpstart))
			jbase += j - gpstart;
		if (!jbase) {
			WRITE_ONCE(ssp->srcu_n_exp_nodelay, READ_ONCE(ssp->srcu_n_exp_nodelay) + 1);
			if (READ_ONCE(ssp->srcu_n_exp_nodelay) > max_nodelay_phase)
				jbase = 1;
		}
	}
	return jbase > 10 ? 10 : jbase;
}
