// Core processing, callback invocation and rcu_barrier.
//
// Core processing runs on each CPU in RCU_SOFTIRQ, or in the CPU's
// "rcuc/%u" kthread when rcutree.use_softirq=0: it notices grace-period
// changes, reports the CPU's quiescent state, tags new callbacks and
// invokes the ready ones in bounded batches. Callbacks always run on the
// CPU that queued them.
//
// Context: batch bookkeeping with interrupts off on the owning CPU;
// invocation with interrupts on and bottom halves off. barrier_lock
// serialises entraining against rcu_barrier's per-CPU decisions and
// callback migration at CPU offline; barrier_mutex serialises barriers.
#include <orvek/bug.h>
#include <orvek/completion.h>
#include <orvek/cpumask.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/ktime.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/smpboot.h>

#include "tree.h"

extern "C" {

// rcuc kthread status values.
#define RCU_KTHREAD_RUNNING 1
#define RCU_KTHREAD_WAITING 2
#define RCU_KTHREAD_OFFCPU 3
#define RCU_KTHREAD_YIELDING 4

static struct completion barrier_completion;

static bool rcu_gp_in_progress(void)
{
	return rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq));
}

static bool rcu_rdp_cpu_online(struct rcu_data *rdp)
{
	return !!(rdp->grpmask & READ_ONCE(rdp->mynode->qsmaskinitnext));
}

// ---- Scheduling core processing ----

static void rcu_wake_cond(struct task_struct *t, unsigned int status)
{
	// Not while yielding, except that the idle task always wakes it.
	if (t && (status != RCU_KTHREAD_YIELDING || is_idle_task(current)))
		wake_up_process(t);
}

static void invoke_rcu_core_kthread(void)
{
	struct task_struct *t;
	unsigned long flags;
	struct rcu_data *rdp;

	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	WRITE_ONCE(rdp->rcu_cpu_has_work, 1);
	t = rdp->rcu_cpu_kthread_task;
	if (t && t != current)
		rcu_wake_cond(t, rdp->rcu_cpu_kthread_status);
	local_irq_restore(flags);
}

void invoke_rcu_core(void)
{
	if (!cpu_online(smp_processor_id()))
		return;
	if (use_softirq)
		raise_softirq(RCU_SOFTIRQ);
	else
		invoke_rcu_core_kthread();
}

// ---- Invoking callbacks ----

static void rcu_do_batch(struct rcu_data *rdp)
{
	long bl;
	long count = 0;
	int div;
	unsigned long flags;
	unsigned long jlimit_check = 0;
	long pending;
	struct rcu_cblist rcl = RCU_CBLIST_INITIALIZER(rcl);
	struct rcu_head *rhp;
	u64 tlimit = 0;

	if (!rcu_segcblist_ready_cbs(&rdp->cblist))
		return;

	local_irq_save(flags);
	WARN_ON_ONCE(cpu_is_offline(smp_processor_id()));
	pending = rcu_segcblist_n_cbs(&rdp->cblist);
	div = READ_ONCE(rcu_divisor);
	div = div < 0 ? 7 : div > (int)(sizeof(long) * 8 - 2) ? (int)(sizeof(long) * 8 - 2) : div;
	bl = rdp->blimit > (pending >> div) ? rdp->blimit : (pending >> div);
	if (in_serving_softirq() && unlikely(bl > 100)) {
		long rrn = READ_ONCE(rcu_resched_ns);

		rrn = rrn < NSEC_PER_MSEC ? NSEC_PER_MSEC : rrn > NSEC_PER_SEC ? NSEC_PER_SEC : rrn;
		tlimit = local_clock() + (u64)rrn;
		jlimit_check = 32;
	}
	rcu_segcblist_extract_done_cbs(&rdp->cblist, &rcl);
	local_irq_restore(flags);

	for (rhp = rcu_cblist_dequeue(&rcl); rhp; rhp = rcu_cblist_dequeue(&rcl)) {
		count++;
		// A head whose function reads NULL is reported and skipped,
		// but counted so that the length and rcu_barrier stay right.
		local_bh_disable();
		(void)rcu_invoke_callback(rhp);
		local_bh_enable();

		if (in_serving_softirq()) {
			if (count >= bl && (need_resched() || !is_idle_task(current)))
				break;
			if (unlikely(tlimit) && !(count % (long)jlimit_check) && local_clock() >= tlimit)
				break;
		} else {
			local_bh_enable();
			rcu_tasks_qs(current, false);
			cond_resched();
			local_bh_disable();
		}
	}

	local_irq_save(flags);
	rdp->n_cbs_invoked += (unsigned long)count;
	rcu_segcblist_insert_done_cbs(&rdp->cblist, &rcl);
	rcu_segcblist_add_len(&rdp->cblist, -count);

	count = rcu_segcblist_n_cbs(&rdp->cblist);
	if (rdp->blimit >= 10000 && count <= qlowmark)
		rdp->blimit = blimit;
	if (count == 0 && rdp->qlen_last_fqs_check != 0) {
		rdp->qlen_last_fqs_check = 0;
		rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
	} else if (count < rdp->qlen_last_fqs_check - qhimark) {
		rdp->qlen_last_fqs_check = count;
	}

	bool empty = rcu_segcblist_empty(&rdp->cblist);

	WARN_ON_ONCE(count == 0 && !empty);
	WARN_ON_ONCE(count != 0 && empty);
	WARN_ON_ONCE(count == 0 && rcu_segcblist_n_segment_cbs(&rdp->cblist) != 0);
	WARN_ON_ONCE(!empty && rcu_segcblist_n_segment_cbs(&rdp->cblist) == 0);
	local_irq_restore(flags);
}

void rcu_core(void)
{
	unsigned long flags;
	struct rcu_data *rdp = raw_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;

	if (cpu_is_offline(smp_processor_id()))
		return;
	WARN_ON_ONCE(!rdp->beenonline);

	// A deferred quiescent state of the current task.
	if (!(preempt_count() & 0xff)) {
		rcu_preempt_deferred_qs(current);
	} else if (rcu_preempt_need_deferred_qs(current)) {
		set_tsk_need_resched(current);
		set_preempt_need_resched();
	}

	rcu_check_quiescent_state(rdp);

	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->cblist)) {
		local_irq_save(flags);
		if (!rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
			rcu_accelerate_cbs_unlocked(rnp, rdp);
		local_irq_restore(flags);
	}

	(void)rcu_jiffies_till_stall_check();

	if (rcu_segcblist_ready_cbs(&rdp->cblist) && likely(READ_ONCE(rcu_scheduler_fully_active))) {
		rcu_do_batch(rdp);
		if (rcu_segcblist_ready_cbs(&rdp->cblist))
			invoke_rcu_core();
	}
}

void rcu_core_si(struct softirq_action *h)
{
	(void)h;
	rcu_core();
}

// ---- rcuc kthreads ----

static void rcu_cpu_kthread_park(unsigned int cpu)
{
	per_cpu(rcu_data, cpu).rcu_cpu_kthread_status = RCU_KTHREAD_OFFCPU;
}

static int rcu_cpu_kthread_should_run(unsigned int cpu)
{
	(void)cpu;
	return __this_cpu_read(rcu_data.rcu_cpu_has_work);
}

static void rcu_cpu_kthread_setup(unsigned int cpu)
{
	WRITE_ONCE(per_cpu(rcu_data, cpu).rcuc_activity, jiffies);
}

static void rcu_cpu_kthread(unsigned int cpu)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	unsigned int *statusp = &rdp->rcu_cpu_kthread_status;
	char work;
	char *workp = &rdp->rcu_cpu_has_work;
	int spincnt;

	(void)cpu;
	for (spincnt = 0; spincnt < 10; spincnt++) {
		WRITE_ONCE(rdp->rcuc_activity, jiffies);
		local_bh_disable();
		*statusp = RCU_KTHREAD_RUNNING;
		local_irq_disable();
		work = *workp;
		WRITE_ONCE(*workp, 0);
		local_irq_enable();
		if (work)
			rcu_core();
		local_bh_enable();
		if (!READ_ONCE(*workp)) {
			*statusp = RCU_KTHREAD_WAITING;
			return;
		}
	}
	*statusp = RCU_KTHREAD_YIELDING;
	schedule_timeout_idle(2);
	*statusp = RCU_KTHREAD_WAITING;
	WRITE_ONCE(rdp->rcuc_activity, jiffies);
}

// The per-CPU thread service stores each thread straight into its CPU's
// rcu_cpu_kthread_task when it creates it, before the thread first runs:
// invoke_rcu_core must be able to wake a thread whose body has never run,
// or work flagged before that first run would wait for ever.
static struct smp_hotplug_thread rcu_cpu_thread_spec = {
	.store = &rcu_data.rcu_cpu_kthread_task,
	.list = {},
	.thread_should_run = rcu_cpu_kthread_should_run,
	.thread_fn = rcu_cpu_kthread,
	.create = nullptr,
	.setup = rcu_cpu_kthread_setup,
	.cleanup = nullptr,
	.park = rcu_cpu_kthread_park,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "rcuc/%u",
};

int rcu_spawn_core_kthreads(void)
{
	return smpboot_register_percpu_thread(&rcu_cpu_thread_spec);
}

// ---- rcu_barrier ----

static void rcu_barrier_callback(struct rcu_head *rhp)
{
	(void)rhp;
	if (atomic_dec_and_test(&rcu_state.barrier_cpu_count))
		complete(&barrier_completion);
}

// barrier_lock held: entrains rdp's barrier callback at most once per
// barrier.
void rcu_barrier_entrain(struct rcu_data *rdp)
{
	unsigned long gseq = READ_ONCE(rcu_state.barrier_sequence);
	unsigned long lseq = READ_ONCE(rdp->barrier_seq_snap);

	if (rcu_seq_state(lseq) || !rcu_seq_state(gseq) || rcu_seq_ctr(gseq) != rcu_seq_ctr(lseq))
		return;
	rdp->barrier_head.func = rcu_barrier_callback;
	if (rcu_segcblist_entrain(&rdp->cblist, &rdp->barrier_head))
		atomic_inc(&rcu_state.barrier_cpu_count);
	smp_store_release(&rdp->barrier_seq_snap, gseq);
}

static void rcu_barrier_handler(void *cpu_in)
{
	uintptr_t cpu = (uintptr_t)cpu_in;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

	WARN_ON_ONCE(cpu != (uintptr_t)rdp->cpu);
	WARN_ON_ONCE(cpu != smp_processor_id());
	raw_spin_lock(&rcu_state.barrier_lock);
	rcu_barrier_entrain(rdp);
	raw_spin_unlock(&rcu_state.barrier_lock);
}

void rcu_barrier(void)
{
	uintptr_t cpu;
	unsigned long flags;
	unsigned long gseq;
	struct rcu_data *rdp;
	unsigned long s = rcu_seq_snap(&rcu_state.barrier_sequence);

	mutex_lock(&rcu_state.barrier_mutex);
	if (rcu_seq_done(&rcu_state.barrier_sequence, s)) {
		smp_mb();  // another caller's barrier covered this one
		mutex_unlock(&rcu_state.barrier_mutex);
		return;
	}

	raw_spin_lock_irqsave(&rcu_state.barrier_lock, flags);
	rcu_seq_start(&rcu_state.barrier_sequence);
	gseq = rcu_state.barrier_sequence;
	init_completion(&barrier_completion);
	// 2, so that early callbacks cannot reach 0 before every CPU is covered.
	atomic_set(&rcu_state.barrier_cpu_count, 2);
	raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);

	for (cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible((unsigned int)cpu))
			continue;
	retry:
		rdp = per_cpu_ptr(&rcu_data, cpu);
		if (smp_load_acquire(&rdp->barrier_seq_snap) == gseq)
			continue;
		raw_spin_lock_irqsave(&rcu_state.barrier_lock, flags);
		if (!rcu_segcblist_n_cbs(&rdp->cblist)) {
			WRITE_ONCE(rdp->barrier_seq_snap, gseq);
			raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);
			continue;
		}
		if (!rcu_rdp_cpu_online(rdp)) {
			rcu_barrier_entrain(rdp);
			WARN_ON_ONCE(READ_ONCE(rdp->barrier_seq_snap) != gseq);
			raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);
			continue;
		}
		raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);
		if (smp_call_function_single((int)cpu, rcu_barrier_handler, (void *)cpu, 1)) {
			schedule_timeout_uninterruptible(1);
			goto retry;
		}
		WARN_ON_ONCE(READ_ONCE(rdp->barrier_seq_snap) != gseq);
	}

	if (atomic_sub_and_test(2, &rcu_state.barrier_cpu_count))
		complete(&barrier_completion);
	wait_for_completion(&barrier_completion);

	rcu_seq_end(&rcu_state.barrier_sequence);
	gseq = rcu_state.barrier_sequence;
	for (cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible((unsigned int)cpu))
			continue;
		WRITE_ONCE(per_cpu_ptr(&rcu_data, cpu)->barrier_seq_snap, gseq);
	}
	mutex_unlock(&rcu_state.barrier_mutex);
}

} // extern "C"
