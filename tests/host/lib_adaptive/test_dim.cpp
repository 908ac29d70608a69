// Dynamic interrupt moderation: rates, the networking walk with its parking
// and tiredness, the RDMA policy, and the profile tables.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "adaptive_test.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/dim.h>

namespace {

constexpr long long kMs = 1000000; // nanoseconds

std::atomic<int> work_runs{0};

// The driver's work item; the tests play the driver and move the state
// back to DIM_START_MEASURE themselves once the work has run.
void apply_profile(struct work_struct *)
{
	work_runs++;
}

class DimTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		dim = {};
		INIT_WORK(&dim.work, apply_profile);
		now = 1000 * kMs;
		events = 0;
		bytes = 0;
		packets = 0;
		test::set_ktime(now);
	}
	void TearDown() override { cancel_work_sync(&dim.work); }

	// Feeds one measurement: 64 events over 1 ms carrying the given bytes
	// and packets, then makes the next one start now.
	void measure(u32 nbytes, u32 npkts)
	{
		now += kMs;
		events += 64;
		bytes += nbytes;
		packets += npkts;
		test::set_ktime(now);
		struct dim_sample s = {now, packets, bytes, events, 0};
		net_dim(&dim, s);
	}
	// Waits for a queued profile change to be applied.
	void settle()
	{
		ASSERT_EQ(dim.state, DIM_APPLY_NEW_PROFILE);
		flush_work(&dim.work);
		dim.state = DIM_START_MEASURE;
		struct dim_sample s = {now, packets, bytes, events, 0};
		net_dim(&dim, s);
	}

	struct dim dim;
	long long now;
	u16 events;
	u32 bytes, packets;
};

TEST_F(DimTest, RatesOfAMeasurement)
{
	struct dim_sample start = {0, 0xfffffff0u, 100, 0, 10};
	struct dim_sample end = {3 * kMs + 999, 0x10u, 1100, 64, 310};
	struct dim_stats st;
	ASSERT_TRUE(dim_calc_stats(&start, &end, &st));
	// 3000 us: counters differ modulo 2^32; rates round up.
	EXPECT_EQ(st.ppms, 11);   // 32 packets
	EXPECT_EQ(st.bpms, 334);  // 1000 bytes
	EXPECT_EQ(st.epms, 22);   // 64 events
	EXPECT_EQ(st.cpms, 100);  // 300 completions
	EXPECT_EQ(st.cpe_ratio, 454);

	end.time = start.time + 999; // under a microsecond
	EXPECT_FALSE(dim_calc_stats(&start, &end, &st));
}

TEST_F(DimTest, NeedsSixtyFourEventsAndElapsedTime)
{
	struct dim_sample s = {now, 0, 0, 0, 0};
	net_dim(&dim, s);
	EXPECT_EQ(dim.state, DIM_MEASURE_IN_PROGRESS);
	dim.tune_state = DIM_GOING_RIGHT;

	s = {now + kMs, 1000, 100000, 63, 0};
	net_dim(&dim, s);
	EXPECT_EQ(dim.prev_stats.bpms, 0) << "63 events: nothing computed";

	// 64 events but no time: no decision and no restart.
	s = {now, 1000, 100000, 64, 0};
	net_dim(&dim, s);
	EXPECT_EQ(dim.prev_stats.bpms, 0);
	EXPECT_EQ(dim.state, DIM_MEASURE_IN_PROGRESS);
	EXPECT_EQ(dim.start_sample.event_ctr, 0);

	int runs = work_runs;
	s = {now + kMs, 1000, 100000, 64, 0};
	net_dim(&dim, s);
	EXPECT_EQ(dim.prev_stats.bpms, 100000);
	EXPECT_EQ(dim.profile_ix, 1);
	EXPECT_EQ(dim.state, DIM_APPLY_NEW_PROFILE);
	flush_work(&dim.work);
	EXPECT_EQ(work_runs, runs + 1);
	// Samples are ignored until the driver has applied the profile.
	s = {now + 3 * kMs, 5000, 900000, 200, 0};
	net_dim(&dim, s);
	EXPECT_EQ(dim.state, DIM_APPLY_NEW_PROFILE);
	EXPECT_EQ(dim.prev_stats.bpms, 100000);
}

TEST_F(DimTest, WalkParksOnTheRightEdge)
{
	dim.tune_state = DIM_GOING_RIGHT;
	dim.profile_ix = 3;
	measure(0, 0);
	// Better traffic each time: step right to 4, then the edge parks.
	measure(10000, 10);
	EXPECT_EQ(dim.profile_ix, 4);
	settle();
	measure(20000, 20);
	EXPECT_EQ(dim.profile_ix, 4);
	EXPECT_EQ(dim.tune_state, DIM_PARKING_ON_TOP);
	EXPECT_EQ(dim.state, DIM_MEASURE_IN_PROGRESS) << "no profile change, no work";

	// Parked: the same traffic keeps it parked and keeps the old stats.
	measure(20000, 20);
	EXPECT_EQ(dim.tune_state, DIM_PARKING_ON_TOP);
	// Changed traffic leaves parking, going left from a non-zero index.
	measure(40000, 40);
	EXPECT_EQ(dim.tune_state, DIM_GOING_LEFT);
	EXPECT_EQ(dim.profile_ix, 3);
}

TEST_F(DimTest, LeftEdgeParksToo)
{
	dim.tune_state = DIM_GOING_LEFT;
	dim.profile_ix = 0;
	measure(0, 0);
	dim.prev_stats.bpms = 1000;
	measure(2000, 2);
	EXPECT_EQ(dim.profile_ix, 0);
	EXPECT_EQ(dim.tune_state, DIM_PARKING_ON_TOP);
}

TEST_F(DimTest, TenPercentIsNotSignificantElevenIs)
{
	dim.tune_state = DIM_GOING_RIGHT;
	dim.profile_ix = 2;
	dim.steps_right = 2;
	measure(0, 0);
	dim.prev_stats = {1000, 100000, 64, 0, 0};
	// Bytes +10 %: not significant; packets +50 %: better, step on.
	measure(110000, 1500);
	EXPECT_EQ(dim.profile_ix, 3);
	settle();

	dim.prev_stats = {1000, 100000, 64, 0, 0};
	dim.tune_state = DIM_GOING_RIGHT;
	dim.steps_left = 0;
	// Bytes -11 %: worse, turn left.
	measure(89000, 2000);
	EXPECT_EQ(dim.tune_state, DIM_GOING_LEFT);
	EXPECT_EQ(dim.profile_ix, 2);
}

TEST_F(DimTest, TooManyStepsParkTired)
{
	dim.tune_state = DIM_GOING_RIGHT;
	dim.profile_ix = 2;
	measure(0, 0);
	// Steady traffic is never better: the walk turns and steps each time,
	// between indices 2 and 3, until it has stepped ten times.
	int decisions = 0;
	while (dim.tune_state != DIM_PARKING_TIRED && decisions < 30) {
		measure(1000, 1);
		if (dim.state == DIM_APPLY_NEW_PROFILE)
			settle();
		dim.steps_left = dim.steps_right = 0; // never "on top"
		decisions++;
	}
	ASSERT_EQ(dim.tune_state, DIM_PARKING_TIRED);
	EXPECT_EQ(decisions, 11);
	EXPECT_EQ(dim.tired, 10);
	int ix = dim.profile_ix;
	for (int i = 0; i < 9; i++) {
		measure(1000, 1);
		EXPECT_EQ(dim.tune_state, DIM_PARKING_TIRED);
		EXPECT_EQ(dim.profile_ix, ix);
	}
	measure(1000, 1);
	EXPECT_NE(dim.tune_state, DIM_PARKING_TIRED);
	EXPECT_NE(dim.profile_ix, ix);
}

TEST_F(DimTest, ProfileTables)
{
	struct dim_cq_moder m = net_dim_get_def_rx_moderation(DIM_CQ_PERIOD_MODE_START_FROM_CQE);
	EXPECT_EQ(m.usec, 8);
	EXPECT_EQ(m.pkts, 128);
	EXPECT_EQ(m.cq_period_mode, 1);
	m = net_dim_get_def_tx_moderation(DIM_CQ_PERIOD_MODE_START_FROM_EQE);
	EXPECT_EQ(m.usec, 8);
	EXPECT_EQ(m.pkts, 128);
	EXPECT_EQ(m.cq_period_mode, 0);

	const u16 rx_eqe[5][2] = {{1, 256}, {8, 256}, {64, 256}, {128, 256}, {256, 256}};
	const u16 tx_cqe[5][2] = {{5, 128}, {8, 64}, {16, 32}, {32, 32}, {64, 32}};
	for (int i = 0; i < 5; i++) {
		m = net_dim_get_rx_moderation(0, i);
		EXPECT_EQ(m.usec, rx_eqe[i][0]);
		EXPECT_EQ(m.pkts, rx_eqe[i][1]);
		m = net_dim_get_tx_moderation(1, i);
		EXPECT_EQ(m.usec, tx_cqe[i][0]);
		EXPECT_EQ(m.pkts, tx_cqe[i][1]);
		EXPECT_EQ(m.comps, 0);
	}

	// Outside the tables: a warning and the default, never a stray read.
	host::printk_clear();
	m = net_dim_get_rx_moderation(2, 7);
	EXPECT_EQ(m.usec, 8);
	EXPECT_EQ(m.cq_period_mode, 0);
	m = net_dim_get_tx_moderation(0, -1);
	EXPECT_EQ(m.usec, 8);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
}

TEST_F(DimTest, RdmaSameResultResetsTheIndex)
{
	dim.tune_state = DIM_GOING_RIGHT;
	dim.profile_ix = 3;
	rdma_dim(&dim, 0); // starts the measurement
	EXPECT_EQ(dim.state, DIM_MEASURE_IN_PROGRESS);
	// 64 events, 100 completions per event... keep cpms and cpe at the
	// previous values: SAME, and cpe_ratio 100 <= 50 * 3 resets to 0.
	dim.prev_stats.cpms = 64;
	dim.prev_stats.cpe_ratio = 100;
	for (int i = 0; i < 63; i++)
		rdma_dim(&dim, 1);
	EXPECT_EQ(dim.profile_ix, 3);
	test::set_ktime(now + kMs);
	rdma_dim(&dim, 1);
	EXPECT_EQ(dim.prev_stats.cpms, 64);
	EXPECT_EQ(dim.prev_stats.cpe_ratio, 100);
	EXPECT_EQ(dim.profile_ix, 0);
	EXPECT_EQ(dim.state, DIM_APPLY_NEW_PROFILE);
	int runs = work_runs;
	flush_work(&dim.work);
	EXPECT_GE(work_runs, runs);
}

TEST_F(DimTest, RdmaTurnsAtTheEdge)
{
	dim.tune_state = DIM_GOING_RIGHT;
	dim.profile_ix = 8;
	rdma_dim(&dim, 0);
	dim.prev_stats.cpms = 10;
	dim.prev_stats.cpe_ratio = 100;
	for (int i = 0; i < 63; i++)
		rdma_dim(&dim, 10);
	test::set_ktime(now + kMs);
	rdma_dim(&dim, 10); // 640 per ms: better, but at the edge
	EXPECT_EQ(dim.profile_ix, 8);
	EXPECT_EQ(dim.tune_state, DIM_GOING_LEFT);
	EXPECT_EQ(dim.state, DIM_MEASURE_IN_PROGRESS);
}

} // namespace
