// The global load average: every CPU folds its count of active tasks into
// calc_load_tasks once per sample window; the timekeeping CPU then decays
// avenrun[] by one period, catching up after tickless stretches.
//
// Context: calc_global_load_tick under the run-queue lock; calc_global_load
// on one CPU at a time (timekeeping); the folds are atomic additions.
#include "sched.h"

extern "C" {
atomic_long_t calc_load_tasks;
unsigned long calc_load_update;
unsigned long avenrun[3];
}
static atomic_long_t calc_load_nohz[2];
static int calc_load_idx;

extern "C" void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		loads[i] = (avenrun[i] + offset) << shift;
}

extern "C" long calc_load_fold_active(struct rq *this_rq, long adjust)
{
	long nr_active = (long)this_rq->nr_running - adjust;
	nr_active += (long)this_rq->nr_uninterruptible;
	long delta = 0;
	if (nr_active != this_rq->calc_load_active) {
		delta = nr_active - this_rq->calc_load_active;
		this_rq->calc_load_active = nr_active;
	}
	return delta;
}

static int calc_load_write_idx(void)
{
	int idx = calc_load_idx;
	smp_rmb();
	if (!time_before(jiffies, READ_ONCE(calc_load_update)))
		idx++;
	return idx & 1;
}

static int calc_load_read_idx(void)
{
	return calc_load_idx & 1;
}

static void calc_load_nohz_fold(struct rq *rq)
{
	long delta = calc_load_fold_active(rq, 0);
	if (delta)
		atomic_long_add(delta, &calc_load_nohz[calc_load_write_idx()]);
}

extern "C" void calc_load_nohz_start(void)
{
	calc_load_nohz_fold(this_rq());
}

extern "C" void calc_load_nohz_remote(struct rq *rq)
{
	calc_load_nohz_fold(rq);
}

extern "C" void calc_load_nohz_stop(void)
{
	struct rq *this_rq = this_rq();
	this_rq->calc_load_update = READ_ONCE(calc_load_update);
	if (time_before(jiffies, this_rq->calc_load_update))
		return;
	if (time_before(jiffies, this_rq->calc_load_update + 10))
		this_rq->calc_load_update += LOAD_FREQ;
}

static long calc_load_nohz_read(void)
{
	int idx = calc_load_read_idx();
	long delta = 0;
	if (atomic_long_read(&calc_load_nohz[idx]))
		delta = atomic_long_xchg(&calc_load_nohz[idx], 0);
	return delta;
}

static unsigned long active_load(void)
{
	long active = atomic_long_read(&calc_load_tasks);
	return active > 0 ? (unsigned long)active * FIXED_1 : 0;
}

static void calc_global_nohz(void)
{
	unsigned long sample_window = READ_ONCE(calc_load_update);
	if (!time_before(jiffies, sample_window + 10)) {
		unsigned int n = calc_load_missed_periods(jiffies, sample_window);
		unsigned long active = active_load();
		avenrun[0] = calc_load_n(avenrun[0], EXP_1, active, n);
		avenrun[1] = calc_load_n(avenrun[1], EXP_5, active, n);
		avenrun[2] = calc_load_n(avenrun[2], EXP_15, active, n);
		WRITE_ONCE(calc_load_update, sample_window + n * LOAD_FREQ);
	}
	smp_wmb();
	calc_load_idx++;
}

extern "C" void calc_global_load(void)
{
	unsigned long sample_window = READ_ONCE(calc_load_update);
	if (time_before(jiffies, sample_window + 10))
		return;
	long delta = calc_load_nohz_read();
	if (delta)
		atomic_long_add(delta, &calc_load_tasks);
	unsigned long active = active_load();
	avenrun[0] = calc_load(avenrun[0], EXP_1, active);
	avenrun[1] = calc_load(avenrun[1], EXP_5, active);
	avenrun[2] = calc_load(avenrun[2], EXP_15, active);
	WRITE_ONCE(calc_load_update, sample_window + LOAD_FREQ);
	calc_global_nohz();
}

extern "C" void calc_global_load_tick(struct rq *this_rq)
{
	if (time_before(jiffies, this_rq->calc_load_update))
		return;
	long delta = calc_load_fold_active(this_rq, 0);
	if (delta)
		atomic_long_add(delta, &calc_load_tasks);
	this_rq->calc_load_update += LOAD_FREQ;
}
