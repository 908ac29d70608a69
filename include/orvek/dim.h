// Dynamic interrupt moderation: tunes a queue's interrupt coalescing from
// the traffic the driver samples, walking a table of profiles toward more
// moderation (right) or less (left) and parking at a local optimum.
//
// No locks: one queue's samples come from one context at a time; the
// driver's work item, queued when profile_ix changes, applies the profile
// and then sets state back to DIM_START_MEASURE.
#pragma once

#include <orvek/compiler.h>
#include <orvek/ktime.h>
#include <orvek/types.h>
#include <orvek/workqueue.h>

// A measurement covers this many events.
#define DIM_NEVENTS 64
#define NET_DIM_PARAMS_NUM_PROFILES 5
#define NET_DIM_DEFAULT_RX_CQ_PKTS_FROM_EQE 256
#define NET_DIM_DEFAULT_TX_CQ_PKTS_FROM_EQE 128
#define NET_DIM_DEF_PROFILE_CQE 1
#define NET_DIM_DEF_PROFILE_EQE 1
#define RDMA_DIM_PARAMS_NUM_PROFILES 9

struct dim_cq_moder {
	u16 usec;
	u16 pkts;
	u16 comps;
	u8 cq_period_mode;
};

// Counters wrap; differences are taken modulo their width.
struct dim_sample {
	ktime_t time;
	u32 pkt_ctr;
	u32 byte_ctr;
	u16 event_ctr;
	u32 comp_ctr;
};

// Rates per millisecond.
struct dim_stats {
	int ppms;      // packets
	int bpms;      // bytes
	int epms;      // events
	int cpms;      // completions
	int cpe_ratio; // completions per event, times 100
};

struct dim {
	u8 state; // enum dim_state
	struct dim_stats prev_stats;
	struct dim_sample start_sample;
	struct dim_sample measuring_sample; // the RDMA policy's running sample
	struct work_struct work;
	void *priv;
	u8 profile_ix;
	u8 mode;       // enum dim_cq_period_mode
	u8 tune_state; // enum dim_tune_state
	u8 steps_right;
	u8 steps_left;
	u8 tired;
};

enum dim_cq_period_mode {
	DIM_CQ_PERIOD_MODE_START_FROM_EQE = 0x0,
	DIM_CQ_PERIOD_MODE_START_FROM_CQE = 0x1,
	DIM_CQ_PERIOD_NUM_MODES
};

enum dim_state {
	DIM_START_MEASURE,
	DIM_MEASURE_IN_PROGRESS,
	DIM_APPLY_NEW_PROFILE,
};

enum dim_tune_state {
	DIM_PARKING_ON_TOP,
	DIM_PARKING_TIRED,
	DIM_GOING_RIGHT,
	DIM_GOING_LEFT,
};

enum dim_stats_state {
	DIM_STATS_WORSE,
	DIM_STATS_SAME,
	DIM_STATS_BETTER,
};

enum dim_step_result {
	DIM_STEPPED,
	DIM_TOO_TIRED,
	DIM_ON_EDGE,
};

__BEGIN_DECLS
bool dim_on_top(struct dim *dim);
void dim_turn(struct dim *dim);
void dim_park_on_top(struct dim *dim);
void dim_park_tired(struct dim *dim);
bool dim_calc_stats(struct dim_sample *start, struct dim_sample *end, struct dim_stats *curr_stats);

struct dim_cq_moder net_dim_get_rx_moderation(u8 cq_period_mode, int ix);
struct dim_cq_moder net_dim_get_def_rx_moderation(u8 cq_period_mode);
struct dim_cq_moder net_dim_get_tx_moderation(u8 cq_period_mode, int ix);
struct dim_cq_moder net_dim_get_def_tx_moderation(u8 cq_period_mode);
void net_dim(struct dim *dim, struct dim_sample end_sample);

void rdma_dim(struct dim *dim, u64 completions);
__END_DECLS

static inline void dim_update_sample(u16 event_ctr, u64 packets, u64 bytes, struct dim_sample *s)
{
	s->time = ktime_get();
	s->pkt_ctr = (u32)packets;
	s->byte_ctr = (u32)bytes;
	s->event_ctr = event_ctr;
}

static inline void dim_update_sample_with_comps(u16 event_ctr, u64 packets, u64 bytes, u64 comps,
						struct dim_sample *s)
{
	dim_update_sample(event_ctr, packets, bytes, s);
	s->comp_ctr = (u32)comps;
}
