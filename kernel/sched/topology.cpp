// Root domains: the state shared by the CPUs of one partition (real-time
// and deadline bookkeeping). A run queue holds one reference on its root
// domain; the last reference frees it after an RCU grace period.
//
// Context: rq_attach_root takes the run-queue lock with interrupts off.
#include <orvek/cpumask.h>
#include <orvek/rcupdate.h>
#include <orvek/slab.h>

#include "sched.h"

extern "C" {
// The root domain of CPUs attached to no partition of their own; its
// reference count starts at 1 and never drops to 0.
struct root_domain def_root_domain;
}

static void free_rootdomain(struct rcu_head *rcu)
{
	struct root_domain *rd = container_of(rcu, struct root_domain, rcu);

	cpupri_cleanup(&rd->cpupri);
	cpudl_cleanup(&rd->cpudl);
	free_cpumask_var(rd->dlo_mask);
	free_cpumask_var(rd->rto_mask);
	free_cpumask_var(rd->online);
	free_cpumask_var(rd->span);
	kfree(rd);
}

static int init_rootdomain(struct root_domain *rd)
{
	if (!zalloc_cpumask_var(&rd->span, GFP_KERNEL))
		goto out;
	if (!zalloc_cpumask_var(&rd->online, GFP_KERNEL))
		goto free_span;
	if (!zalloc_cpumask_var(&rd->dlo_mask, GFP_KERNEL))
		goto free_online;
	if (!zalloc_cpumask_var(&rd->rto_mask, GFP_KERNEL))
		goto free_dlo_mask;

	rd->rto_cpu = -1;
	raw_spin_lock_init(&rd->rto_lock);
	init_irq_work(&rd->rto_push_work, rto_push_irq_work_func);
	rd->visit_gen = 0;
	init_dl_bw(&rd->dl_bw);
	if (cpudl_init(&rd->cpudl) != 0)
		goto free_rto_mask;
	if (cpupri_init(&rd->cpupri) != 0)
		goto free_cpudl;
	return 0;

free_cpudl:
	cpudl_cleanup(&rd->cpudl);
free_rto_mask:
	free_cpumask_var(rd->rto_mask);
free_dlo_mask:
	free_cpumask_var(rd->dlo_mask);
free_online:
	free_cpumask_var(rd->online);
free_span:
	free_cpumask_var(rd->span);
out:
	return -ENOMEM;
}

extern "C" void init_defrootdomain(void)
{
	BUG_ON(init_rootdomain(&def_root_domain) != 0);
	atomic_set(&def_root_domain.refcount, 1);
}

extern "C" void set_rq_online(struct rq *rq)
{
	if (rq->online)
		return;
	const struct sched_class *klass;

	cpumask_set_cpu((unsigned int)rq->cpu, rq->rd->online);
	rq->online = 1;
	for_each_class(klass)
	{
		if (klass->rq_online)
			klass->rq_online(rq);
	}
}

extern "C" void set_rq_offline(struct rq *rq)
{
	if (!rq->online)
		return;
	const struct sched_class *klass;

	update_rq_clock(rq);
	for_each_class(klass)
	{
		if (klass->rq_offline)
			klass->rq_offline(rq);
	}
	cpumask_clear_cpu((unsigned int)rq->cpu, rq->rd->online);
	rq->online = 0;
}

// Moves rq to rd; an active CPU comes online in its new domain.
extern "C" void rq_attach_root(struct rq *rq, struct root_domain *rd)
{
	struct root_domain *old_rd = nullptr;
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	if (rq->rd) {
		old_rd = rq->rd;
		if (cpumask_test_cpu((unsigned int)rq->cpu, old_rd->online))
			set_rq_offline(rq);
		cpumask_clear_cpu((unsigned int)rq->cpu, old_rd->span);
		// The caller's reference keeps a domain at one reference alive.
		if (!atomic_dec_and_test(&old_rd->refcount))
			old_rd = nullptr;
	}
	atomic_inc(&rd->refcount);
	rq->rd = rd;
	cpumask_set_cpu((unsigned int)rq->cpu, rd->span);
	if (cpumask_test_cpu((unsigned int)rq->cpu, cpu_active_mask))
		set_rq_online(rq);
	rq_unlock_irqrestore(rq, &rf);

	if (old_rd)
		call_rcu(&old_rd->rcu, free_rootdomain);
}

extern "C" void sched_get_rd(struct root_domain *rd)
{
	atomic_inc(&rd->refcount);
}

extern "C" void sched_put_rd(struct root_domain *rd)
{
	if (!atomic_dec_and_test(&rd->refcount))
		return;
	call_rcu(&rd->rcu, free_rootdomain);
}
