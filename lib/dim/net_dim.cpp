// The networking policy of interrupt moderation, driven by byte, packet and
// event rates.
#include <orvek/bug.h>
#include <orvek/dim.h>

#include "dim_internal.h"

namespace {
constexpr struct dim_cq_moder rx_profile[DIM_CQ_PERIOD_NUM_MODES][NET_DIM_PARAMS_NUM_PROFILES] = {
	// The timer starts at the event.
	{{1, 256, 0, 0}, {8, 256, 0, 0}, {64, 256, 0, 0}, {128, 256, 0, 0}, {256, 256, 0, 0}},
	// The timer restarts at each completion.
	{{2, 256, 0, 0}, {8, 128, 0, 0}, {16, 64, 0, 0}, {32, 64, 0, 0}, {64, 64, 0, 0}},
};

constexpr struct dim_cq_moder tx_profile[DIM_CQ_PERIOD_NUM_MODES][NET_DIM_PARAMS_NUM_PROFILES] = {
	{{1, 128, 0, 0}, {8, 128, 0, 0}, {32, 128, 0, 0}, {64, 128, 0, 0}, {128, 128, 0, 0}},
	{{5, 128, 0, 0}, {8, 64, 0, 0}, {16, 32, 0, 0}, {32, 32, 0, 0}, {64, 32, 0, 0}},
};

// A mode or index outside the tables would read past them: such a request
// gets the default profile of the first mode.
struct dim_cq_moder pick(const struct dim_cq_moder (*table)[NET_DIM_PARAMS_NUM_PROFILES], u8 mode, int ix)
{
	if (WARN_ON_ONCE(mode >= DIM_CQ_PERIOD_NUM_MODES || ix < 0 || ix >= NET_DIM_PARAMS_NUM_PROFILES)) {
		mode = DIM_CQ_PERIOD_MODE_START_FROM_EQE;
		ix = NET_DIM_DEF_PROFILE_EQE;
	}
	struct dim_cq_moder m = table[mode][ix];
	m.cq_period_mode = mode;
	return m;
}

int net_dim_step(struct dim *dim)
{
	if (dim->tired == NET_DIM_PARAMS_NUM_PROFILES * 2)
		return DIM_TOO_TIRED;

	switch (dim->tune_state) {
	case DIM_PARKING_ON_TOP:
	case DIM_PARKING_TIRED:
		break;
	case DIM_GOING_RIGHT:
		if (dim->profile_ix == NET_DIM_PARAMS_NUM_PROFILES - 1)
			return DIM_ON_EDGE;
		dim->profile_ix++;
		dim->steps_right++;
		break;
	case DIM_GOING_LEFT:
		if (dim->profile_ix == 0)
			return DIM_ON_EDGE;
		dim->profile_ix--;
		dim->steps_left++;
		break;
	}

	dim->tired++;
	return DIM_STEPPED;
}

void net_dim_exit_parking(struct dim *dim)
{
	dim->tune_state = dim->profile_ix ? DIM_GOING_LEFT : DIM_GOING_RIGHT;
	net_dim_step(dim);
}

int net_dim_stats_compare(const struct dim_stats *curr, const struct dim_stats *prev)
{
	if (!prev->bpms)
		return curr->bpms ? DIM_STATS_BETTER : DIM_STATS_SAME;
	if (dim_significant_diff(curr->bpms, prev->bpms))
		return curr->bpms > prev->bpms ? DIM_STATS_BETTER : DIM_STATS_WORSE;

	if (!prev->ppms)
		return curr->ppms ? DIM_STATS_BETTER : DIM_STATS_SAME;
	if (dim_significant_diff(curr->ppms, prev->ppms))
		return curr->ppms > prev->ppms ? DIM_STATS_BETTER : DIM_STATS_WORSE;

	// Fewer interrupts for the same traffic is better.
	if (!prev->epms)
		return DIM_STATS_SAME;
	if (dim_significant_diff(curr->epms, prev->epms))
		return curr->epms < prev->epms ? DIM_STATS_BETTER : DIM_STATS_WORSE;

	return DIM_STATS_SAME;
}

// Returns whether the profile index changed.
bool net_dim_decision(const struct dim_stats *curr_stats, struct dim *dim)
{
	int prev_state = dim->tune_state;
	int prev_ix = dim->profile_ix;

	switch (dim->tune_state) {
	case DIM_PARKING_ON_TOP:
		if (net_dim_stats_compare(curr_stats, &dim->prev_stats) != DIM_STATS_SAME)
			net_dim_exit_parking(dim);
		break;

	case DIM_PARKING_TIRED:
		dim->tired--;
		if (!dim->tired)
			net_dim_exit_parking(dim);
		break;

	case DIM_GOING_RIGHT:
	case DIM_GOING_LEFT:
		if (net_dim_stats_compare(curr_stats, &dim->prev_stats) != DIM_STATS_BETTER)
			dim_turn(dim);

		if (dim_on_top(dim)) {
			dim_park_on_top(dim);
			break;
		}

		switch (net_dim_step(dim)) {
		case DIM_ON_EDGE:
			dim_park_on_top(dim);
			break;
		case DIM_TOO_TIRED:
			dim_park_tired(dim);
			break;
		}
		break;
	}

	// A parked walk keeps comparing against the rates it parked on.
	if (prev_state != DIM_PARKING_ON_TOP || dim->tune_state != DIM_PARKING_ON_TOP)
		dim->prev_stats = *curr_stats;

	return dim->profile_ix != prev_ix;
}
} // namespace

extern "C" struct dim_cq_moder net_dim_get_rx_moderation(u8 cq_period_mode, int ix)
{
	return pick(rx_profile, cq_period_mode, ix);
}

extern "C" struct dim_cq_moder net_dim_get_def_rx_moderation(u8 cq_period_mode)
{
	int ix = cq_period_mode == DIM_CQ_PERIOD_MODE_START_FROM_CQE ? NET_DIM_DEF_PROFILE_CQE
								     : NET_DIM_DEF_PROFILE_EQE;
	return net_dim_get_rx_moderation(cq_period_mode, ix);
}

extern "C" struct dim_cq_moder net_dim_get_tx_moderation(u8 cq_period_mode, int ix)
{
	return pick(tx_profile, cq_period_mode, ix);
}

extern "C" struct dim_cq_moder net_dim_get_def_tx_moderation(u8 cq_period_mode)
{
	int ix = cq_period_mode == DIM_CQ_PERIOD_MODE_START_FROM_CQE ? NET_DIM_DEF_PROFILE_CQE
								     : NET_DIM_DEF_PROFILE_EQE;
	return net_dim_get_tx_moderation(cq_period_mode, ix);
}

extern "C" void net_dim(struct dim *dim, struct dim_sample end_sample)
{
	struct dim_stats curr_stats;

	switch (dim->state) {
	case DIM_MEASURE_IN_PROGRESS: {
		u16 nevents = (u16)(end_sample.event_ctr - dim->start_sample.event_ctr);
		if (nevents < DIM_NEVENTS)
			break;
		if (!dim_calc_stats(&dim->start_sample, &end_sample, &curr_stats))
			break;
		if (net_dim_decision(&curr_stats, dim)) {
			dim->state = DIM_APPLY_NEW_PROFILE;
			schedule_work(&dim->work);
			break;
		}
		[[fallthrough]];
	}
	case DIM_START_MEASURE:
		dim_update_sample(end_sample.event_ctr, end_sample.pkt_ctr, end_sample.byte_ctr,
				  &dim->start_sample);
		dim->state = DIM_MEASURE_IN_PROGRESS;
		break;
	case DIM_APPLY_NEW_PROFILE:
		break;
	}
}
