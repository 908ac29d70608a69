// Cross-CPU function calls, the CPU-count boot options and SMP start-up.
// A request is a call-single descriptor (CSD) pushed onto the target's
// lock-free queue; an IPI goes out only when that queue was empty. The
// target runs its queue with interrupts disabled. Senders keep preemption
// disabled while they use per-CPU CSDs.
#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/irq_work.h>
#include <orvek/irqflags.h>
#include <orvek/kstrtox.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/topology.h>
#include <orvek/completion.h>
#include <orvek/workqueue.h>
#include <arch/x86_init.h>

extern "C" {
// One more than the highest possible CPU number; set at boot.
unsigned int nr_cpu_ids = NR_CPUS;
// How many CPUs smp_init brings up.
unsigned int setup_max_cpus = NR_CPUS;
}

struct call_function_data {
	call_single_data_t *pcpu;  // per-CPU: one CSD per target CPU
	cpumask_var_t cpumask;	   // targets of the current request
	cpumask_var_t cpumask_ipi; // targets whose queue was empty
};

static DEFINE_PER_CPU_ALIGNED(struct call_function_data, cfd_data);
static DEFINE_PER_CPU(struct llist_head, call_single_queue);
static DEFINE_PER_CPU(call_single_data_t, csd_data);

static void do_nothing(void *unused)
{
	(void)unused;
}

static __always_inline void csd_lock_wait(call_single_data_t *csd)
{
	while (__atomic_load_n(&csd->node.u_flags, __ATOMIC_ACQUIRE) & CSD_FLAG_LOCK)
		cpu_relax();
}

static __always_inline void csd_lock(call_single_data_t *csd)
{
	csd_lock_wait(csd);
	csd->node.u_flags |= CSD_FLAG_LOCK;
	smp_wmb();
}

static __always_inline void csd_unlock(call_single_data_t *csd)
{
	WARN_ON(!(csd->node.u_flags & CSD_FLAG_LOCK));
	__atomic_store_n(&csd->node.u_flags, 0u, __ATOMIC_RELEASE);
}

static bool cpu_valid_online(int cpu)
{
	return cpu >= 0 && (unsigned int)cpu < nr_cpu_ids && cpu_online((unsigned int)cpu);
}

// The CSD is locked. Runs it here, queues it for another CPU, or refuses
// an offline target.
static int generic_exec_single(int cpu, call_single_data_t *csd)
{
	if ((unsigned int)cpu == smp_processor_id()) {
		smp_call_func_t func = csd->func;
		void *info = csd->info;
		unsigned long flags;

		csd_unlock(csd);
		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
		return 0;
	}
	if (!cpu_valid_online(cpu)) {
		csd_unlock(csd);
		return -ENXIO;
	}
	__smp_call_single_queue(cpu, &csd->node.llist);
	return 0;
}

// Calls from the wrong context can deadlock against a CPU that waits for
// this one; say so once and go on.
static void check_call_context(bool check_irqs)
{
	if (check_irqs)
		WARN_ON_ONCE(cpu_online(smp_processor_id()) && irqs_disabled());
	WARN_ON_ONCE(!in_task());
}

static void __flush_smp_call_function_queue(bool warn_cpu_offline)
{
	static bool warned;
	struct llist_head *head = this_cpu_ptr(&call_single_queue);
	struct llist_node *entry;
	call_single_data_t *csd;

	entry = llist_del_all(head);
	entry = llist_reverse_order(entry);

	if (unlikely(warn_cpu_offline && !cpu_online(smp_processor_id()) && !warned && entry)) {
		warned = true;
		WARN(1, "IPI on offline CPU %d\n", smp_processor_id());
		for (struct llist_node *node = entry; node; node = node->next) {
			struct __call_single_node *n = llist_entry(node, struct __call_single_node, llist);
			unsigned int type = n->u_flags & CSD_FLAG_TYPE_MASK;
			if (type == CSD_TYPE_SYNC || type == CSD_TYPE_ASYNC)
				pr_warn("smp: IPI callback %pS sent to offline CPU\n",
					(void *)container_of(n, call_single_data_t, node)->func);
			else if (type == CSD_TYPE_IRQ_WORK)
				pr_warn("smp: IPI callback %pS sent to offline CPU\n",
					(void *)container_of(n, struct irq_work, node)->func);
			else if (type == CSD_TYPE_TTWU)
				pr_warn("smp: IPI task-wakeup sent to offline CPU\n");
			else
				pr_warn("smp: IPI callback, unknown type %d, sent to offline CPU\n", type);
		}
	}

	// Synchronous calls first: their senders are spinning.
	struct llist_node **link = &entry, *node, *next;
	for (node = entry; node; node = next) {
		next = node->next;
		struct __call_single_node *n = llist_entry(node, struct __call_single_node, llist);
		if ((n->u_flags & CSD_FLAG_TYPE_MASK) == CSD_TYPE_SYNC) {
			csd = container_of(n, call_single_data_t, node);
			*link = next;
			csd->func(csd->info);
			csd_unlock(csd);
		} else {
			link = &node->next;
		}
	}

	// Then the rest; task wake-ups stay on the list for the scheduler.
	link = &entry;
	for (node = entry; node; node = next) {
		next = node->next;
		struct __call_single_node *n = llist_entry(node, struct __call_single_node, llist);
		unsigned int type = n->u_flags & CSD_FLAG_TYPE_MASK;
		if (type == CSD_TYPE_TTWU) {
			link = &node->next;
			continue;
		}
		*link = next;
		if (type == CSD_TYPE_ASYNC) {
			// Read before unlocking: the owner may reuse it at once.
			csd = container_of(n, call_single_data_t, node);
			smp_call_func_t func = csd->func;
			void *info = csd->info;
			csd_unlock(csd);
			func(info);
		} else if (type == CSD_TYPE_IRQ_WORK) {
			irq_work_single(container_of(n, struct irq_work, node));
		}
	}
	if (entry)
		sched_ttwu_pending(entry);
}

// Boot options. At parse time nr_cpu_ids is still NR_CPUS.
static int __init nosmp(char *str)
{
	(void)str;
	setup_max_cpus = 0;
	arch_disable_smp_support();
	return 0;
}
early_param("nosmp", nosmp);

static int __init nrcpus(char *str)
{
	unsigned int n;
	if (str && !kstrtouint(str, 0, &n) && n > 0 && n < nr_cpu_ids)
		nr_cpu_ids = n;
	return 0;
}
early_param("nr_cpus", nrcpus);

static int __init maxcpus(char *str)
{
	unsigned int n;
	if (str && !kstrtouint(str, 0, &n))
		setup_max_cpus = n;
	if (setup_max_cpus == 0)
		arch_disable_smp_support();
	return 0;
}
early_param("maxcpus", maxcpus);

extern "C" {

void __smp_call_single_queue(int cpu, struct llist_node *node)
{
	if (llist_add(node, per_cpu_ptr(&call_single_queue, (unsigned int)cpu)))
		send_call_function_single_ipi(cpu);
}

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	call_single_data_t csd_stack = {{{nullptr}, {CSD_FLAG_LOCK | CSD_TYPE_SYNC}, 0, 0}, nullptr, nullptr};
	call_single_data_t *csd;
	int err;

	preempt_disable();
	check_call_context(true);

	csd = &csd_stack;
	if (!wait) {
		csd = this_cpu_ptr(&csd_data);
		csd_lock(csd);
	}
	csd->func = func;
	csd->info = info;
	csd->node.src = (u16)smp_processor_id();
	csd->node.dst = (u16)cpu;

	err = generic_exec_single(cpu, csd);
	if (wait)
		csd_lock_wait(csd);
	preempt_enable();
	return err;
}

int smp_call_function_single_async(int cpu, call_single_data_t *csd)
{
	int err = 0;

	preempt_disable();
	if (csd->node.u_flags & CSD_FLAG_LOCK) {
		err = -EBUSY;
		goto out;
	}
	csd->node.u_flags = CSD_FLAG_LOCK;
	smp_wmb();
	err = generic_exec_single(cpu, csd);
out:
	preempt_enable();
	return err;
}

int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait)
{
	unsigned int cpu;

	preempt_disable();
	cpu = smp_processor_id();
	if (!cpumask_test_cpu(cpu, mask)) {
		// One node here: the first online CPU of the mask.
		cpu = cpumask_first_and(mask, cpu_online_mask);
	}
	int ret = smp_call_function_single((int)cpu, func, info, wait);
	preempt_enable();
	return ret;
}

static void smp_call_function_many_cond(const struct cpumask *mask, smp_call_func_t func, void *info,
					unsigned int scf_flags, smp_cond_func_t cond_func)
{
	unsigned int cpu, this_cpu = smp_processor_id();
	bool wait = scf_flags & SCF_WAIT;
	bool run_remote = false, run_local = false;
	int nr_cpus = 0;
	unsigned int last_cpu = 0;

	check_call_context(false);

	if ((scf_flags & SCF_RUN_LOCAL) && cpumask_test_cpu(this_cpu, mask))
		run_local = true;

	cpu = cpumask_first_and(mask, cpu_online_mask);
	if (cpu == this_cpu)
		cpu = cpumask_next_and((int)cpu, mask, cpu_online_mask);
	if (cpu < nr_cpu_ids)
		run_remote = true;

	if (run_remote) {
		struct call_function_data *cfd = this_cpu_ptr(&cfd_data);

		cpumask_and(cfd->cpumask, mask, cpu_online_mask);
		__cpumask_clear_cpu(this_cpu, cfd->cpumask);
		cpumask_clear(cfd->cpumask_ipi);
		for_each_cpu(cpu, cfd->cpumask) {
			call_single_data_t *csd = per_cpu_ptr(cfd->pcpu, cpu);

			if (cond_func && !cond_func((int)cpu, info))
				continue;
			csd_lock(csd);
			if (wait)
				csd->node.u_flags |= CSD_TYPE_SYNC;
			csd->func = func;
			csd->info = info;
			csd->node.src = (u16)this_cpu;
			csd->node.dst = (u16)cpu;
			if (llist_add(&csd->node.llist, per_cpu_ptr(&call_single_queue, cpu))) {
				__cpumask_set_cpu(cpu, cfd->cpumask_ipi);
				nr_cpus++;
				last_cpu = cpu;
			}
		}
		if (nr_cpus == 1)
			send_call_function_single_ipi((int)last_cpu);
		else if (nr_cpus > 1)
			arch_send_call_function_ipi_mask(cfd->cpumask_ipi);
	}

	if (run_local && (!cond_func || cond_func((int)this_cpu, info))) {
		unsigned long flags;
		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
	}

	if (run_remote && wait) {
		struct call_function_data *cfd = this_cpu_ptr(&cfd_data);
		for_each_cpu(cpu, cfd->cpumask)
			csd_lock_wait(per_cpu_ptr(cfd->pcpu, cpu));
	}
}

void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	smp_call_function_many_cond(mask, func, info, wait ? SCF_WAIT : 0, nullptr);
}

void smp_call_function(smp_call_func_t func, void *info, int wait)
{
	preempt_disable();
	smp_call_function_many(cpu_online_mask, func, info, wait);
	preempt_enable();
}

void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const struct cpumask *mask)
{
	unsigned int scf_flags = SCF_RUN_LOCAL;
	if (wait)
		scf_flags |= SCF_WAIT;
	preempt_disable();
	smp_call_function_many_cond(mask, func, info, scf_flags, cond_func);
	preempt_enable();
}

void kick_all_cpus_sync(void)
{
	smp_mb();
	smp_call_function(do_nothing, nullptr, 1);
}

void wake_up_all_idle_cpus(void)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		preempt_disable();
		if (cpu != smp_processor_id() && cpu_online(cpu))
			wake_up_if_idle((int)cpu);
		preempt_enable();
	}
}

struct smp_call_on_cpu_struct {
	struct work_struct work;
	struct completion done;
	int (*func)(void *);
	void *data;
	int ret;
	int cpu; // the CPU to pin the virtual CPU to, or -1
};

static void smp_call_on_cpu_callback(struct work_struct *work)
{
	struct smp_call_on_cpu_struct *sscs = container_of(work, struct smp_call_on_cpu_struct, work);

	if (sscs->cpu >= 0)
		x86_platform.hyper.pin_vcpu(sscs->cpu);
	sscs->ret = sscs->func(sscs->data);
	if (sscs->cpu >= 0)
		x86_platform.hyper.pin_vcpu(-1);
	complete(&sscs->done);
}

// Runs func(par) in a worker bound to cpu, in process context, and waits
// for its result.
int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys)
{
	struct smp_call_on_cpu_struct sscs = {};

	init_completion(&sscs.done);
	sscs.func = func;
	sscs.data = par;
	sscs.cpu = phys ? (int)cpu : -1;
	INIT_WORK(&sscs.work, smp_call_on_cpu_callback);
	if (cpu >= nr_cpu_ids || !cpu_online(cpu))
		return -ENXIO;
	queue_work_on((int)cpu, system_wq, &sscs.work);
	wait_for_completion(&sscs.done);
	return sscs.ret;
}

void generic_smp_call_function_single_interrupt(void)
{
	__flush_smp_call_function_queue(true);
}

void flush_smp_call_function_queue(void)
{
	unsigned long flags;

	if (llist_empty(this_cpu_ptr(&call_single_queue)))
		return;
	local_irq_save(flags);
	__flush_smp_call_function_queue(true);
	if (local_softirq_pending())
		do_softirq();
	local_irq_restore(flags);
}

int smpcfd_prepare_cpu(unsigned int cpu)
{
	struct call_function_data *cfd = per_cpu_ptr(&cfd_data, cpu);

	if (!zalloc_cpumask_var_node(&cfd->cpumask, GFP_KERNEL, cpu_to_node(cpu)))
		return -ENOMEM;
	if (!zalloc_cpumask_var_node(&cfd->cpumask_ipi, GFP_KERNEL, cpu_to_node(cpu))) {
		free_cpumask_var(cfd->cpumask);
		return -ENOMEM;
	}
	cfd->pcpu = (call_single_data_t *)__alloc_percpu(sizeof(call_single_data_t), sizeof(call_single_data_t));
	if (!cfd->pcpu) {
		free_cpumask_var(cfd->cpumask);
		free_cpumask_var(cfd->cpumask_ipi);
		return -ENOMEM;
	}
	return 0;
}

int smpcfd_dead_cpu(unsigned int cpu)
{
	struct call_function_data *cfd = per_cpu_ptr(&cfd_data, cpu);

	free_cpumask_var(cfd->cpumask);
	free_cpumask_var(cfd->cpumask_ipi);
	free_percpu(cfd->pcpu);
	return 0;
}

// On the dying CPU: what was queued before it went offline still runs.
int smpcfd_dying_cpu(unsigned int cpu)
{
	(void)cpu;
	__flush_smp_call_function_queue(false);
	irq_work_run();
	return 0;
}

void __init call_function_init(void)
{
	unsigned int i;
	for_each_possible_cpu(i)
		init_llist_head(per_cpu_ptr(&call_single_queue, i));
	smpcfd_prepare_cpu(smp_processor_id());
}

void __init setup_nr_cpu_ids(void)
{
	nr_cpu_ids = (unsigned int)find_last_bit(cpumask_bits(cpu_possible_mask), NR_CPUS) + 1;
}

void __init smp_init(void)
{
	unsigned int num_nodes, num_cpus;

	idle_threads_init();
	cpuhp_threads_init();
	pr_info("smp: Bringing up secondary CPUs ...\n");
	bringup_nonboot_cpus(setup_max_cpus);
	num_nodes = num_online_nodes();
	num_cpus = num_online_cpus();
	pr_info("smp: Brought up %d node%s, %d CPU%s\n", num_nodes, num_nodes > 1 ? "s" : "", num_cpus,
		num_cpus > 1 ? "s" : "");
	smp_cpus_done(setup_max_cpus);
}

} // extern "C"
