// The parts of interrupt moderation shared by both policies: the walk's
// turning and parking, and the rates of a measurement.
#include <orvek/dim.h>
#include <orvek/kernel.h>

extern "C" bool dim_on_top(struct dim *dim)
{
	switch (dim->tune_state) {
	case DIM_PARKING_ON_TOP:
	case DIM_PARKING_TIRED:
		return true;
	case DIM_GOING_RIGHT:
		// One step past a point already passed going left.
		return dim->steps_left > 1 && dim->steps_right == 1;
	default: // DIM_GOING_LEFT
		return dim->steps_right > 1 && dim->steps_left == 1;
	}
}

extern "C" void dim_turn(struct dim *dim)
{
	switch (dim->tune_state) {
	case DIM_GOING_RIGHT:
		dim->tune_state = DIM_GOING_LEFT;
		dim->steps_left = 0;
		break;
	case DIM_GOING_LEFT:
		dim->tune_state = DIM_GOING_RIGHT;
		dim->steps_right = 0;
		break;
	default:
		break;
	}
}

extern "C" void dim_park_on_top(struct dim *dim)
{
	dim->steps_right = 0;
	dim->steps_left = 0;
	dim->tired = 0;
	dim->tune_state = DIM_PARKING_ON_TOP;
}

extern "C" void dim_park_tired(struct dim *dim)
{
	dim->steps_right = 0;
	dim->steps_left = 0;
	dim->tune_state = DIM_PARKING_TIRED;
}

static inline int rate_per_ms(u64 count, u32 delta_us)
{
	return (int)DIV_ROUND_UP(count * USEC_PER_MSEC, (u64)delta_us);
}

extern "C" bool dim_calc_stats(struct dim_sample *start, struct dim_sample *end, struct dim_stats *curr_stats)
{
	u32 delta_us = (u32)ktime_us_delta(end->time, start->time);
	u32 npkts = end->pkt_ctr - start->pkt_ctr;
	u32 nbytes = end->byte_ctr - start->byte_ctr;
	u32 ncomps = end->comp_ctr - start->comp_ctr;

	if (!delta_us)
		return false;

	curr_stats->ppms = rate_per_ms(npkts, delta_us);
	curr_stats->bpms = rate_per_ms(nbytes, delta_us);
	curr_stats->epms = rate_per_ms(DIM_NEVENTS, delta_us);
	curr_stats->cpms = rate_per_ms(ncomps, delta_us);
	if (curr_stats->epms)
		curr_stats->cpe_ratio = (int)((u64)curr_stats->cpms * 100 / (u64)curr_stats->epms);
	else
		curr_stats->cpe_ratio = 0;
	return true;
}
