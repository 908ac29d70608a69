// Dynamic queue limits: the limit rises when the queue ran dry while over
// it (the device was starved) and falls by the smallest slack seen over a
// hold time while the queue stayed busy with room to spare.
#include <orvek/bug.h>
#include <orvek/dynamic_queue_limits.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>

static inline unsigned int posdiff(unsigned int a, unsigned int b)
{
	return (int)(a - b) > 0 ? a - b : 0;
}

// a at or after b, modulo 2^32.
static inline bool after_eq(unsigned int a, unsigned int b)
{
	return (int)(a - b) >= 0;
}

extern "C" void dql_completed(struct dql *dql, unsigned int count)
{
	unsigned int inprogress, prev_inprogress, limit;
	unsigned int ovlimit, completed, num_queued;
	bool all_prev_completed;

	num_queued = READ_ONCE(dql->num_queued);

	// Completing more than was queued corrupts every later limit.
	BUG_ON(count > num_queued - dql->num_completed);

	completed = dql->num_completed + count;
	limit = dql->limit;
	ovlimit = posdiff(num_queued - dql->num_completed, limit);
	inprogress = num_queued - completed;
	prev_inprogress = dql->prev_num_queued - dql->num_completed;
	all_prev_completed = after_eq(completed, dql->prev_num_queued);

	if ((ovlimit && !inprogress) || (dql->prev_ovlimit && all_prev_completed)) {
		// Starved: the queue ran empty while over the limit. Raise the
		// limit by what was completed beyond the previous queueing plus
		// the previous excess.
		limit += posdiff(completed, dql->prev_num_queued) + dql->prev_ovlimit;
		dql->slack_start_time = jiffies;
		dql->lowest_slack = UINT_MAX;
	} else if (inprogress && prev_inprogress && !all_prev_completed) {
		// Busy through the whole interval: track the room the queue
		// never needed and give it back once per hold time.
		unsigned int slack, slack_last_objs;

		slack = posdiff(limit + dql->prev_ovlimit, 2 * count);
		slack_last_objs = dql->prev_ovlimit ? posdiff(dql->prev_last_obj_cnt, dql->prev_ovlimit) : 0;

		slack = max(slack, slack_last_objs);
		if (slack < dql->lowest_slack)
			dql->lowest_slack = slack;

		if (time_after(jiffies, dql->slack_start_time + dql->slack_hold_time)) {
			limit = posdiff(limit, dql->lowest_slack);
			dql->slack_start_time = jiffies;
			dql->lowest_slack = UINT_MAX;
		}
	}

	// The clamp keeps adj_limit = limit + completed away from a wrap.
	limit = limit >= dql->max_limit ? dql->max_limit : max(limit, dql->min_limit);

	if (limit != dql->limit) {
		dql->limit = limit;
		ovlimit = 0;
	}

	dql->adj_limit = limit + completed;
	dql->prev_ovlimit = ovlimit;
	dql->prev_last_obj_cnt = dql->last_obj_cnt;
	dql->num_completed = completed;
	dql->prev_num_queued = num_queued;
}

extern "C" void dql_reset(struct dql *dql)
{
	dql->limit = dql->min_limit;
	// The producer's bound must match the reset counters: a stale one
	// would let it queue up to an old limit (or garbage after init).
	dql->adj_limit = dql->min_limit;
	dql->num_queued = 0;
	dql->num_completed = 0;
	dql->last_obj_cnt = 0;
	dql->prev_num_queued = 0;
	dql->prev_last_obj_cnt = 0;
	dql->prev_ovlimit = 0;
	dql->lowest_slack = UINT_MAX;
	dql->slack_start_time = jiffies;
}

extern "C" void dql_init(struct dql *dql, unsigned int hold_time)
{
	dql->max_limit = DQL_MAX_LIMIT;
	dql->min_limit = 0;
	dql->slack_hold_time = hold_time;
	dql_reset(dql);
}
