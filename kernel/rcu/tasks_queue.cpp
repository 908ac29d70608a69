// The adaptive shape of a tasks-RCU flavour's callback queues.
//
// A flavour starts with one queue (CPU 0's). More than rcu_task_contend_lim
// contended enqueues within one jiffy switch it to one queue per CPU. Once
// no more than rcu_task_collapse_lim callbacks are queued, enqueuing goes
// back to CPU 0's queue at once (stage 1); dequeuing stops looking at the
// other queues only after a normal grace period with no callbacks left on
// them (stage 2), which guarantees that every enqueuer that read the old
// shift, inside its RCU read-side section, has finished.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/jiffies.h>
#include <orvek/printk.h>
#include <orvek/rcutree.h>

#include "rcu.h"
#include "tasks.h"

extern "C" {

int rcu_task_enqueue_lim = -1;
int rcu_task_contend_lim = 100;
int rcu_task_collapse_lim = 10;

static int ilog2_ul(unsigned long x)
{
	return fls_long(x) - 1;
}

int rcu_tasks_queue_shift(unsigned int ncpus, int lim)
{
	int shift = ilog2_ul(ncpus / (unsigned int)lim);

	if ((int)((ncpus - 1) >> shift) >= lim)
		shift++;
	return shift;
}

void cblist_init_generic(struct rcu_tasks *rtp)
{
	unsigned int cpu;
	unsigned long flags;
	int lim;
	int shift;

	raw_spin_lock_irqsave(&rtp->cbs_gbl_lock, flags);
	if (rcu_task_enqueue_lim < 0) {
		rcu_task_enqueue_lim = 1;
		rtp->cb_adjust = true;
	} else if (rcu_task_enqueue_lim == 0) {
		rcu_task_enqueue_lim = 1;
	}
	lim = rcu_task_enqueue_lim;
	if (lim > (int)nr_cpu_ids)
		lim = (int)nr_cpu_ids;
	shift = rcu_tasks_queue_shift(nr_cpu_ids, lim);
	WRITE_ONCE(rtp->percpu_enqueue_shift, shift);
	WRITE_ONCE(rtp->percpu_dequeue_lim, lim);
	smp_store_release(&rtp->percpu_enqueue_lim, lim);
	for_each_possible_cpu(cpu) {
		struct rcu_tasks_percpu *rtpcp = per_cpu_ptr(rtp->rtpcpu, cpu);

		if (cpu)
			raw_spin_lock_init(&rtpcp->lock);
		if (rcu_segcblist_empty(&rtpcp->cblist))
			rcu_segcblist_init(&rtpcp->cblist);
		INIT_WORK(&rtpcp->rtp_work, rcu_tasks_invoke_cbs_wq);
		rtpcp->cpu = (int)cpu;
		rtpcp->rtpp = rtp;
		if (!rtpcp->rtp_blkd_tasks.next)
			INIT_LIST_HEAD(&rtpcp->rtp_blkd_tasks);
	}
	raw_spin_unlock_irqrestore(&rtp->cbs_gbl_lock, flags);

	if (rtp->cb_adjust)
		pr_info("rcu: %s: Setting adjustable number of callback queues.\n", __func__);
	pr_info("rcu: %s: Setting shift to %d and lim to %d.\n", __func__, shift, lim);
}

bool rcu_tasks_note_contention(struct rcu_tasks *rtp, struct rcu_tasks_percpu *rtpcp)
{
	unsigned long j = jiffies;

	if (rtpcp->rtp_jiffies != j) {
		rtpcp->rtp_jiffies = j;
		rtpcp->rtp_n_lock_retries = 0;
	}
	if (!rtp->cb_adjust)
		return false;
	return ++rtpcp->rtp_n_lock_retries > (unsigned long)rcu_task_contend_lim &&
	       READ_ONCE(rtp->percpu_enqueue_lim) != (int)nr_cpu_ids;
}

void rcu_tasks_widen_queues(struct rcu_tasks *rtp)
{
	unsigned long flags;
	bool switched = false;

	raw_spin_lock_irqsave(&rtp->cbs_gbl_lock, flags);
	if (rtp->percpu_enqueue_lim != (int)nr_cpu_ids) {
		WRITE_ONCE(rtp->percpu_enqueue_shift, 0);
		WRITE_ONCE(rtp->percpu_dequeue_lim, (int)nr_cpu_ids);
		smp_store_release(&rtp->percpu_enqueue_lim, (int)nr_cpu_ids);
		switched = true;
	}
	raw_spin_unlock_irqrestore(&rtp->cbs_gbl_lock, flags);
	if (switched)
		pr_info("rcu: Switching %s to per-CPU callback queuing.\n", rtp->name);
}

int rcu_tasks_need_gpcb(struct rcu_tasks *rtp)
{
	unsigned long flags;
	bool gpdone = poll_state_synchronize_rcu(rtp->percpu_dequeue_gpseq);
	long n;
	long ncbs = 0;
	long ncbsnz = 0;
	int needgpcb = 0;
	int dequeue_limit = smp_load_acquire(&rtp->percpu_dequeue_lim);

	for (int cpu = 0; cpu < dequeue_limit; cpu++) {
		if (!cpu_possible((unsigned int)cpu))
			continue;
		struct rcu_tasks_percpu *rtpcp = per_cpu_ptr(rtp->rtpcpu, cpu);

		if (!rcu_segcblist_n_cbs(&rtpcp->cblist))
			continue;
		raw_spin_lock_irqsave(&rtpcp->lock, flags);
		n = rcu_segcblist_n_cbs(&rtpcp->cblist);
		if (n) {
			ncbs += n;
			if (cpu > 0)
				ncbsnz += n;
		}
		rcu_segcblist_advance(&rtpcp->cblist, rcu_seq_current(&rtp->tasks_gp_seq));
		(void)rcu_segcblist_accelerate(&rtpcp->cblist, rcu_seq_snap(&rtp->tasks_gp_seq));
		if (rcu_segcblist_pend_cbs(&rtpcp->cblist))
			needgpcb |= 0x3;
		if (!rcu_segcblist_empty(&rtpcp->cblist))
			needgpcb |= 0x1;
		raw_spin_unlock_irqrestore(&rtpcp->lock, flags);
	}

	// Stage 1: enqueue on CPU 0's queue again.
	if (rtp->cb_adjust && ncbs <= rcu_task_collapse_lim) {
		bool started = false;

		raw_spin_lock_irqsave(&rtp->cbs_gbl_lock, flags);
		if (rtp->percpu_enqueue_lim > 1) {
			int ceil_log2 = nr_cpu_ids <= 1 ? 0 : fls_long(nr_cpu_ids - 1);

			WRITE_ONCE(rtp->percpu_enqueue_shift, ceil_log2);
			smp_store_release(&rtp->percpu_enqueue_lim, 1);
			rtp->percpu_dequeue_gpseq = get_state_synchronize_rcu();
			gpdone = false;
			started = true;
		}
		raw_spin_unlock_irqrestore(&rtp->cbs_gbl_lock, flags);
		if (started)
			pr_info("rcu: Starting switch %s to CPU-0 callback queuing.\n", rtp->name);
	}
	// Stage 2: a normal grace period later, dequeue from CPU 0's only.
	if (rtp->cb_adjust && !ncbsnz && gpdone) {
		bool completed = false;

		raw_spin_lock_irqsave(&rtp->cbs_gbl_lock, flags);
		if (rtp->percpu_enqueue_lim < rtp->percpu_dequeue_lim) {
			WRITE_ONCE(rtp->percpu_dequeue_lim, 1);
			completed = true;
		}
		if (rtp->percpu_dequeue_lim == 1) {
			for (unsigned int cpu = 1; cpu < nr_cpu_ids; cpu++) {
				if (!cpu_possible(cpu))
					continue;
				struct rcu_tasks_percpu *rtpcp = per_cpu_ptr(rtp->rtpcpu, cpu);

				WARN_ON_ONCE(rcu_segcblist_n_cbs(&rtpcp->cblist));
			}
		}
		raw_spin_unlock_irqrestore(&rtp->cbs_gbl_lock, flags);
		if (completed)
			pr_info("rcu: Completing switch %s to CPU-0 callback queuing.\n", rtp->name);
	}
	return needgpcb;
}

} // extern "C"
