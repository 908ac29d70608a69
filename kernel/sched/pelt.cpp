// Per-entity load tracking: decaying load, runnable and utilisation
// averages of fair entities and queues, the leaf-queue list and the
// estimated utilisation of tasks.
//
// Context: run-queue lock held, interrupts off, except the removed sums,
// which remove_entity_load_avg writes under cfs_rq->removed.lock.
#include "sched.h"

#include <orvek/string.h>

// ---- raw updates ----
extern "C" int __update_load_avg_blocked_se(u64 now, struct sched_entity *se)
{
	if (___update_load_sum(now, &se->avg, 0, 0, 0)) {
		___update_load_avg(&se->avg, scale_load_down(se->load.weight));
		return 1;
	}
	return 0;
}

extern "C" int __update_load_avg_se(u64 now, struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	unsigned long runnable = se->my_q ? se->runnable_weight : se->on_rq;
	if (___update_load_sum(now, &se->avg, !!se->on_rq, runnable, cfs_rq->curr == se)) {
		___update_load_avg(&se->avg, scale_load_down(se->load.weight));
		// A crossed period clears the "unchanged" mark of the estimate.
		se->avg.util_est.enqueued &= ~UTIL_AVG_UNCHANGED;
		return 1;
	}
	return 0;
}

extern "C" int __update_load_avg_cfs_rq(u64 now, struct cfs_rq *cfs_rq)
{
	if (___update_load_sum(now, &cfs_rq->avg, scale_load_down(cfs_rq->load.weight), cfs_rq->h_nr_running,
			       cfs_rq->curr != nullptr)) {
		___update_load_avg(&cfs_rq->avg, 1);
		return 1;
	}
	return 0;
}

extern "C" int update_rt_rq_load_avg(u64 now, struct rq *rq, int running)
{
	if (___update_load_sum(now, &rq->avg_rt, (unsigned long)running, (unsigned long)running, running)) {
		___update_load_avg(&rq->avg_rt, 1);
		return 1;
	}
	return 0;
}

extern "C" int update_dl_rq_load_avg(u64 now, struct rq *rq, int running)
{
	if (___update_load_sum(now, &rq->avg_dl, (unsigned long)running, (unsigned long)running, running)) {
		___update_load_avg(&rq->avg_dl, 1);
		return 1;
	}
	return 0;
}

// ---- queue-level helpers ----
static inline u64 cfs_rq_clock_pelt(struct cfs_rq *cfs_rq)
{
	return rq_clock_pelt(cfs_rq->rq) - cfs_rq->throttled_clock_pelt_time;
}

extern "C" void update_idle_cfs_rq_clock_pelt(struct cfs_rq *cfs_rq)
{
	// Bandwidth control keeps throttled_clock_pelt_time; until it exists
	// no queue is ever throttled.
	cfs_rq->throttled_pelt_idle = cfs_rq->throttled_clock_pelt_time;
}

#define sub_positive(ptr, val)                                         \
	do {                                                           \
		__typeof__(ptr) __p = (ptr);                           \
		__typeof__(*__p) __v = (val);                          \
		*__p = *__p > __v ? *__p - __v : 0;                    \
	} while (0)

static inline void cfs_se_util_change(struct sched_avg *avg)
{
	(void)avg;
}

extern "C" void enqueue_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	cfs_rq->avg.load_avg += se->avg.load_avg;
	cfs_rq->avg.load_sum += scale_load_down(se->load.weight) * se->avg.load_sum;
}

extern "C" void dequeue_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	sub_positive(&cfs_rq->avg.load_avg, se->avg.load_avg);
	sub_positive(&cfs_rq->avg.load_sum, scale_load_down(se->load.weight) * se->avg.load_sum);
	u64 floor = (u64)cfs_rq->avg.load_avg * PELT_MIN_DIVIDER;
	if (cfs_rq->avg.load_sum < floor)
		cfs_rq->avg.load_sum = floor;
}

static inline void add_tg_cfs_propagate(struct cfs_rq *cfs_rq, long runnable_sum)
{
	cfs_rq->propagate = 1;
	cfs_rq->prop_runnable_sum += runnable_sum;
}

static void cfs_rq_util_change(struct cfs_rq *cfs_rq, int flags)
{
	// The frequency governor's utilisation callback is called here for
	// root queues once it exists.
	(void)cfs_rq;
	(void)flags;
}

static void update_tg_load_avg(struct cfs_rq *cfs_rq)
{
	// Only the root group exists, and its queues report nothing.
	(void)cfs_rq;
}

static int update_cfs_rq_load_avg(u64 now, struct cfs_rq *cfs_rq)
{
	struct sched_avg *sa = &cfs_rq->avg;
	int decayed = 0;

	if (cfs_rq->removed.nr) {
		unsigned long r_load, r_util, r_runnable;
		u32 divider = get_pelt_divider(&cfs_rq->avg);
		raw_spin_lock(&cfs_rq->removed.lock);
		r_load = cfs_rq->removed.load_avg;
		r_util = cfs_rq->removed.util_avg;
		r_runnable = cfs_rq->removed.runnable_avg;
		cfs_rq->removed.load_avg = 0;
		cfs_rq->removed.util_avg = 0;
		cfs_rq->removed.runnable_avg = 0;
		cfs_rq->removed.nr = 0;
		raw_spin_unlock(&cfs_rq->removed.lock);

		sub_positive(&sa->load_avg, r_load);
		sub_positive(&sa->load_sum, (u64)r_load * divider);
		if (sa->load_sum < (u64)sa->load_avg * PELT_MIN_DIVIDER)
			sa->load_sum = (u64)sa->load_avg * PELT_MIN_DIVIDER;
		sub_positive(&sa->util_avg, r_util);
		sub_positive(&sa->util_sum, (u32)(r_util * divider));
		if (sa->util_sum < (u32)(sa->util_avg * PELT_MIN_DIVIDER))
			sa->util_sum = (u32)(sa->util_avg * PELT_MIN_DIVIDER);
		sub_positive(&sa->runnable_avg, r_runnable);
		sub_positive(&sa->runnable_sum, (u64)r_runnable * divider);
		if (sa->runnable_sum < (u64)sa->runnable_avg * PELT_MIN_DIVIDER)
			sa->runnable_sum = (u64)sa->runnable_avg * PELT_MIN_DIVIDER;
		add_tg_cfs_propagate(cfs_rq, -(long)(((s64)r_runnable * divider) >> SCHED_FIXEDPOINT_SHIFT));
		decayed = 1;
	}
	decayed |= __update_load_avg_cfs_rq(now, cfs_rq);
	return decayed;
}

static void attach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	u32 divider = get_pelt_divider(&cfs_rq->avg);
	se->avg.last_update_time = cfs_rq->avg.last_update_time;
	se->avg.period_contrib = cfs_rq->avg.period_contrib;
	se->avg.util_sum = (u32)(se->avg.util_avg * divider);
	se->avg.runnable_sum = (u64)se->avg.runnable_avg * divider;
	se->avg.load_sum = (u64)se->avg.load_avg * divider;
	unsigned long w = scale_load_down(se->load.weight);
	if (w < se->avg.load_sum)
		se->avg.load_sum = se->avg.load_sum / w;
	else
		se->avg.load_sum = 1;
	enqueue_load_avg(cfs_rq, se);
	cfs_rq->avg.util_avg += se->avg.util_avg;
	cfs_rq->avg.util_sum += se->avg.util_sum;
	cfs_rq->avg.runnable_avg += se->avg.runnable_avg;
	cfs_rq->avg.runnable_sum += se->avg.runnable_sum;
	add_tg_cfs_propagate(cfs_rq, (long)se->avg.load_sum);
	cfs_rq_util_change(cfs_rq, 0);
}

static void detach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	dequeue_load_avg(cfs_rq, se);
	sub_positive(&cfs_rq->avg.util_avg, se->avg.util_avg);
	sub_positive(&cfs_rq->avg.util_sum, se->avg.util_sum);
	if (cfs_rq->avg.util_sum < (u32)(cfs_rq->avg.util_avg * PELT_MIN_DIVIDER))
		cfs_rq->avg.util_sum = (u32)(cfs_rq->avg.util_avg * PELT_MIN_DIVIDER);
	sub_positive(&cfs_rq->avg.runnable_avg, se->avg.runnable_avg);
	sub_positive(&cfs_rq->avg.runnable_sum, se->avg.runnable_sum);
	if (cfs_rq->avg.runnable_sum < (u64)cfs_rq->avg.runnable_avg * PELT_MIN_DIVIDER)
		cfs_rq->avg.runnable_sum = (u64)cfs_rq->avg.runnable_avg * PELT_MIN_DIVIDER;
	add_tg_cfs_propagate(cfs_rq, -(long)se->avg.load_sum);
	cfs_rq_util_change(cfs_rq, 0);
}

extern "C" void update_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	u64 now = cfs_rq_clock_pelt(cfs_rq);
	if (se->avg.last_update_time && !(flags & LA_SKIP_AGE))
		__update_load_avg_se(now, cfs_rq, se);
	int decayed = update_cfs_rq_load_avg(now, cfs_rq);
	// Propagation between group levels: only the root level exists.
	if (!se->avg.last_update_time && (flags & LA_ATTACH)) {
		attach_entity_load_avg(cfs_rq, se);
		update_tg_load_avg(cfs_rq);
	} else if (flags & LA_DETACH) {
		detach_entity_load_avg(cfs_rq, se);
		update_tg_load_avg(cfs_rq);
	} else if (decayed) {
		cfs_rq_util_change(cfs_rq, 0);
		if (flags & LA_UPDATE_GROUP)
			update_tg_load_avg(cfs_rq);
	}
}

static void sync_entity_load_avg(struct sched_entity *se)
{
	__update_load_avg_blocked_se(READ_ONCE(se->cfs_rq->avg.last_update_time), se);
}

extern "C" void remove_entity_load_avg(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = se->cfs_rq;
	unsigned long flags;
	if (!cfs_rq)
		return;
	sync_entity_load_avg(se);
	raw_spin_lock_irqsave(&cfs_rq->removed.lock, flags);
	++cfs_rq->removed.nr;
	cfs_rq->removed.util_avg += se->avg.util_avg;
	cfs_rq->removed.load_avg += se->avg.load_avg;
	cfs_rq->removed.runnable_avg += se->avg.runnable_avg;
	raw_spin_unlock_irqrestore(&cfs_rq->removed.lock, flags);
}

extern "C" void attach_entity_cfs_rq(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = se->cfs_rq;
	update_load_avg(cfs_rq, se, sched_feat(ATTACH_AGE_LOAD) ? 0 : LA_SKIP_AGE);
	attach_entity_load_avg(cfs_rq, se);
	update_tg_load_avg(cfs_rq);
}

extern "C" void detach_entity_cfs_rq(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = se->cfs_rq;
	if (!se->avg.last_update_time)
		return;
	update_load_avg(cfs_rq, se, 0);
	detach_entity_load_avg(cfs_rq, se);
	update_tg_load_avg(cfs_rq);
}

extern "C" void set_task_rq_fair(struct sched_entity *se, struct cfs_rq *prev, struct cfs_rq *next)
{
	if (!sched_feat(ATTACH_AGE_LOAD) || !se->avg.last_update_time || !prev || prev == next)
		return;
	__update_load_avg_blocked_se(READ_ONCE(prev->avg.last_update_time), se);
	se->avg.last_update_time = READ_ONCE(next->avg.last_update_time);
}

// ---- new tasks ----
extern "C" void init_entity_runnable_average(struct sched_entity *se)
{
	struct sched_avg *sa = &se->avg;
	memset(sa, 0, sizeof(*sa));
	if (!se->my_q)
		sa->load_avg = scale_load_down(se->load.weight);
}

extern "C" void post_init_entity_util_avg(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = se->cfs_rq;
	struct sched_avg *sa = &se->avg;
	if (p->sched_class != &fair_sched_class) {
		se->avg.last_update_time = cfs_rq_clock_pelt(cfs_rq);
		return;
	}
	long cap = ((long)SCHED_CAPACITY_SCALE - (long)cfs_rq->avg.util_avg) / 2;
	if (cap > 0) {
		if (cfs_rq->avg.util_avg != 0) {
			unsigned long v = cfs_rq->avg.util_avg * se->load.weight / (cfs_rq->avg.load_avg + 1);
			sa->util_avg = v < (unsigned long)cap ? v : (unsigned long)cap;
		} else {
			sa->util_avg = (unsigned long)cap;
		}
	}
	sa->runnable_avg = sa->util_avg;
}

// ---- leaf list ----
extern "C" bool list_add_leaf_cfs_rq(struct cfs_rq *cfs_rq)
{
	struct rq *rq = cfs_rq->rq;
	if (cfs_rq->on_list)
		return rq->tmp_alone_branch == &rq->leaf_cfs_rq_list;
	cfs_rq->on_list = 1;
	// Only root queues exist: they go at the tail.
	list_add_tail(&cfs_rq->leaf_cfs_rq_list, &rq->leaf_cfs_rq_list);
	rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
	return true;
}

// ---- estimated utilisation ----
extern "C" u32 task_util_est_value(struct task_struct *p)
{
	u32 enq = READ_ONCE(p->se.avg.util_est.enqueued) & ~UTIL_AVG_UNCHANGED;
	u32 ewma = READ_ONCE(p->se.avg.util_est.ewma);
	return ewma > enq ? ewma : enq;
}

extern "C" void util_est_update(struct cfs_rq *cfs_rq, struct task_struct *p, int task_sleep)
{
	(void)cfs_rq;
	if (!sched_feat(UTIL_EST) || !task_sleep)
		return;
	struct util_est ue = p->se.avg.util_est;
	if (ue.enqueued & UTIL_AVG_UNCHANGED)
		return;
	u32 last = ue.enqueued;
	u32 now = (u32)READ_ONCE(p->se.avg.util_avg);

	if (sched_feat(UTIL_EST_FASTUP) && ue.ewma < now) {
		ue.ewma = now;
		goto done;
	}
	{
		s32 d = (s32)(now - ue.ewma);
		if (d > -10 && d < 10) {
			s32 l = (s32)(last - now);
			if (l > -10 && l < 10)
				return;
			goto done;
		}
		if (now > (u32)SCHED_CAPACITY_SCALE)
			return;
		u32 ewma = ue.ewma << 2;
		ewma += (u32)d;
		ue.ewma = ewma >> 2;
	}
done:
	ue.enqueued = now | UTIL_AVG_UNCHANGED;
	p->se.avg.util_est = ue;
}

// ---- blocked averages ----
static bool cfs_rq_is_decayed(struct cfs_rq *cfs_rq)
{
	if (cfs_rq->load.weight)
		return false;
	if (cfs_rq->avg.load_sum || cfs_rq->avg.util_sum || cfs_rq->avg.runnable_sum)
		return false;
	WARN_ONCE(cfs_rq->avg.load_avg || cfs_rq->avg.util_avg || cfs_rq->avg.runnable_avg,
		  "sa->load_avg || sa->util_avg || sa->runnable_avg");
	return true;
}

// Decays the averages a CPU keeps for work that is no longer running: the
// idle paths call it, and the idle balancer on behalf of tickless CPUs.
extern "C" void update_blocked_averages(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;
	bool decayed = false, done = true;

	rq_lock_irqsave(rq, &rf);
	rq->last_blocked_load_update_tick = jiffies;
	update_rq_clock(rq);

	u64 now = rq_clock_pelt(rq);
	const struct sched_class *curr_class = rq->curr->sched_class;
	decayed |= update_rt_rq_load_avg(now, rq, curr_class == &rt_sched_class) != 0;
	decayed |= update_dl_rq_load_avg(now, rq, curr_class == &dl_sched_class) != 0;
	if (rq->avg_rt.util_avg || rq->avg_dl.util_avg)
		done = false;

	// Only root queues are on the leaf list until task groups exist, so
	// no child queue can sit before one that is removed here.
	struct cfs_rq *cfs_rq, *pos;
	list_for_each_entry_safe(cfs_rq, pos, &rq->leaf_cfs_rq_list, leaf_cfs_rq_list)
	{
		if (update_cfs_rq_load_avg(cfs_rq_clock_pelt(cfs_rq), cfs_rq)) {
			update_tg_load_avg(cfs_rq);
			if (cfs_rq->nr_running == 0)
				update_idle_cfs_rq_clock_pelt(cfs_rq);
			if (cfs_rq == &rq->cfs)
				decayed = true;
		}
		if (cfs_rq_is_decayed(cfs_rq)) {
			list_del(&cfs_rq->leaf_cfs_rq_list);
			cfs_rq->on_list = 0;
		}
		if (cfs_rq->avg.load_avg || cfs_rq->avg.util_avg)
			done = false;
	}
	if (done)
		rq->has_blocked_load = 0;
	if (decayed)
		cfs_rq_util_change(&rq->cfs, 0);
	rq_unlock_irqrestore(rq, &rf);
}
