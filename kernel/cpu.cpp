// The CPU hotplug state machine: a table of steps walked up when a CPU
// comes online and down when it goes, partly on the controlling CPU,
// partly on the CPU itself (atomic starting and dying steps, then its
// per-CPU hotplug thread), with rollback of a failed walk.
//
// Locking: cpu_add_remove_lock serialises whole up and down operations
// and the disable count; cpu_hotplug_lock is held for writing across one
// operation and for reading by anyone who needs the online set stable;
// cpuhp_state_mutex guards the step table. A CPU's record is written by
// the controller before it kicks the CPU's thread (full barrier, then
// should_run) and by that thread while the controller waits on done_up or
// done_down.
#include <orvek/bug.h>
#include <orvek/completion.h>
#include <orvek/cpu.h>
#include <orvek/cpuhotplug.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/kernel.h>
#include <orvek/kthread.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/rcutree.h>
#include <orvek/rwsem.h>
#include <orvek/sched.h>
#include <orvek/sched/hotplug.h>
#include <orvek/smp.h>
#include <orvek/smpboot.h>
#include <orvek/stop_machine.h>
#include <orvek/timer.h>
#include <orvek/hrtimer.h>
#include <orvek/clockchips.h>
#include <orvek/irqdesc.h>
#include <orvek/tick.h>
#include <orvek/workqueue.h>
#include <orvek/string.h>
#include <arch/topology.h>

struct cpuhp_cpu_state {
	enum cpuhp_state state;
	enum cpuhp_state target;
	enum cpuhp_state fail;
	struct task_struct *thread;
	bool should_run;
	bool rollback;
	bool single;
	bool bringup;
	struct hlist_node *node;
	struct hlist_node *last;
	enum cpuhp_state cb_state;
	int result;
	struct completion done_up;
	struct completion done_down;
};

static DEFINE_PER_CPU(struct cpuhp_cpu_state, cpuhp_state) = {CPUHP_OFFLINE, CPUHP_OFFLINE, CPUHP_INVALID};

// Injects one -EAGAIN at the given state of a CPU (test hook).
void cpuhp_set_fail(unsigned int cpu, int state)
{
	per_cpu(cpuhp_state, cpu).fail = (enum cpuhp_state)state;
}

int cpuhp_get_state(unsigned int cpu)
{
	return per_cpu(cpuhp_state, cpu).state;
}

int cpuhp_get_fail(unsigned int cpu)
{
	return per_cpu(cpuhp_state, cpu).fail;
}

struct cpuhp_step {
	const char *name;
	union {
		int (*single)(unsigned int cpu);
		int (*multi)(unsigned int cpu, struct hlist_node *node);
	} startup;
	union {
		int (*single)(unsigned int cpu);
		int (*multi)(unsigned int cpu, struct hlist_node *node);
	} teardown;
	struct hlist_head list;
	bool cant_stop;
	bool multi_instance;
};

static int bringup_cpu(unsigned int cpu);
static int finish_cpu(unsigned int cpu);
static int takedown_cpu(unsigned int cpu);

struct cpuhp_table {
	struct cpuhp_step s[CPUHP_ONLINE + 1];
};

static constexpr struct cpuhp_table make_cpuhp_table(void)
{
	struct cpuhp_table t = {};
	auto set = [&t](enum cpuhp_state st, const char *name, int (*up)(unsigned int), int (*down)(unsigned int),
			bool cant_stop) {
		t.s[st].name = name;
		t.s[st].startup.single = up;
		t.s[st].teardown.single = down;
		t.s[st].cant_stop = cant_stop;
	};
	set(CPUHP_OFFLINE, "offline", nullptr, nullptr, false);
	set(CPUHP_CREATE_THREADS, "threads:prepare", smpboot_create_threads, nullptr, true);
	set(CPUHP_HRTIMERS_PREPARE, "hrtimers:prepare", hrtimers_prepare_cpu, nullptr, false);
	set(CPUHP_SMPCFD_PREPARE, "smpcfd:prepare", smpcfd_prepare_cpu, smpcfd_dead_cpu, false);
	set(CPUHP_SLAB_PREPARE, "slab:prepare", nullptr, nullptr, false);
	set(CPUHP_RCUTREE_PREP, "RCU/tree:prepare", rcutree_prepare_cpu, rcutree_dead_cpu, false);
	set(CPUHP_TIMERS_PREPARE, "timers:prepare", timers_prepare_cpu, timers_dead_cpu, false);
	set(CPUHP_BRINGUP_CPU, "cpu:bringup", bringup_cpu, finish_cpu, true);
	set(CPUHP_AP_IDLE_DEAD, "idle:dead", nullptr, nullptr, false);
	set(CPUHP_AP_OFFLINE, "ap:offline", nullptr, nullptr, true);
	set(CPUHP_AP_SCHED_STARTING, "sched:starting", sched_cpu_starting, sched_cpu_dying, false);
	set(CPUHP_AP_RCUTREE_DYING, "RCU/tree:dying", nullptr, rcutree_dying_cpu, false);
	set(CPUHP_AP_SMPCFD_DYING, "smpcfd:dying", nullptr, smpcfd_dying_cpu, false);
	set(CPUHP_AP_HRTIMERS_DYING, "hrtimers:dying", hrtimers_cpu_starting, hrtimers_cpu_dying, false);
	set(CPUHP_AP_ONLINE, "ap:online", nullptr, nullptr, false);
	set(CPUHP_TEARDOWN_CPU, "cpu:teardown", nullptr, takedown_cpu, true);
	set(CPUHP_AP_SCHED_WAIT_EMPTY, "sched:waitempty", nullptr, sched_cpu_wait_empty, false);
	set(CPUHP_AP_SMPBOOT_THREADS, "smpboot/threads:online", smpboot_unpark_threads, smpboot_park_threads, false);
	set(CPUHP_AP_RCUTREE_ONLINE, "RCU/tree:online", rcutree_online_cpu, rcutree_offline_cpu, false);
	set(CPUHP_AP_ACTIVE, "sched:active", sched_cpu_activate, sched_cpu_deactivate, false);
	set(CPUHP_ONLINE, "online", nullptr, nullptr, false);
	return t;
}

// Guarded by cpuhp_state_mutex (names, callbacks, instance lists).
static constinit struct cpuhp_table cpuhp_hp_states = make_cpuhp_table();
static DEFINE_MUTEX(cpuhp_state_mutex);

static DEFINE_MUTEX(cpu_add_remove_lock);
static DECLARE_RWSEM(cpu_hotplug_lock);
// Under cpu_add_remove_lock.
static int cpu_hotplug_disabled;
bool cpuhp_tasks_frozen;
struct cpumask cpus_booted_once_mask;
// CPUs on their way down; changed by the controller of the walk.
static struct cpumask cpu_dying_mask;
static unsigned int __boot_cpu_id;

static struct cpuhp_step *cpuhp_get_step(enum cpuhp_state state)
{
	return &cpuhp_hp_states.s[state];
}

static bool cpuhp_step_empty(bool bringup, struct cpuhp_step *step)
{
	return bringup ? !step->startup.single : !step->teardown.single;
}

extern "C" bool cpu_dying(unsigned int cpu)
{
	return cpumask_test_cpu(cpu, &cpu_dying_mask);
}

static void set_cpu_dying(unsigned int cpu, bool dying)
{
	if (dying)
		cpumask_set_cpu(cpu, &cpu_dying_mask);
	else
		cpumask_clear_cpu(cpu, &cpu_dying_mask);
}

static bool cpuhp_is_ap_state(enum cpuhp_state state)
{
	return state > CPUHP_BRINGUP_CPU && state != CPUHP_TEARDOWN_CPU;
}

static bool cpuhp_is_atomic_state(enum cpuhp_state state)
{
	return CPUHP_AP_IDLE_DEAD <= state && state < CPUHP_AP_ONLINE;
}

// ---- the hotplug lock ----

void cpus_read_lock(void)
{
	down_read(&cpu_hotplug_lock);
}

int cpus_read_trylock(void)
{
	return down_read_trylock(&cpu_hotplug_lock);
}

void cpus_read_unlock(void)
{
	up_read(&cpu_hotplug_lock);
}

void cpus_write_lock(void)
{
	down_write(&cpu_hotplug_lock);
}

void cpus_write_unlock(void)
{
	up_write(&cpu_hotplug_lock);
}

void cpu_maps_update_begin(void)
{
	mutex_lock(&cpu_add_remove_lock);
}

void cpu_maps_update_done(void)
{
	mutex_unlock(&cpu_add_remove_lock);
}

void cpu_hotplug_disable(void)
{
	cpu_maps_update_begin();
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
}

void cpu_hotplug_enable(void)
{
	cpu_maps_update_begin();
	if (WARN_ONCE(!cpu_hotplug_disabled, "Unbalanced cpu hotplug enable\n"))
		;
	else
		cpu_hotplug_disabled--;
	cpu_maps_update_done();
}

// ---- running steps ----

static int cpuhp_invoke_callback(unsigned int cpu, enum cpuhp_state state, bool bringup, struct hlist_node *node,
				 struct hlist_node **lastp)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	struct cpuhp_step *step = cpuhp_get_step(state);
	struct hlist_node *first;
	int ret, cnt;

	if (st->fail == state) {
		st->fail = CPUHP_INVALID;
		return -EAGAIN;
	}
	if (cpuhp_step_empty(bringup, step)) {
		WARN_ON_ONCE(1);
		return 0;
	}
	if (!step->multi_instance) {
		WARN_ON_ONCE(lastp && *lastp);
		int (*cb)(unsigned int) = bringup ? step->startup.single : step->teardown.single;
		return cb(cpu);
	}
	int (*cbm)(unsigned int, struct hlist_node *) = bringup ? step->startup.multi : step->teardown.multi;
	if (node) {
		WARN_ON_ONCE(lastp && *lastp);
		return cbm(cpu, node);
	}

	cnt = 0;
	hlist_for_each(node, &step->list) {
		if (lastp && node == *lastp)
			break;
		ret = cbm(cpu, node);
		if (ret) {
			if (!lastp)
				goto err;
			*lastp = node;
			return ret;
		}
		cnt++;
	}
	if (lastp)
		*lastp = nullptr;
	return 0;
err:
	// Undo the instances that succeeded, in list order.
	cbm = !bringup ? step->startup.multi : step->teardown.multi;
	if (!cbm)
		return ret;
	hlist_for_each(first, &step->list) {
		if (!cnt--)
			break;
		WARN_ON_ONCE(cbm(cpu, first));
	}
	return ret;
}

static bool cpuhp_next_state(bool bringup, enum cpuhp_state *state_to_run, struct cpuhp_cpu_state *st,
			     enum cpuhp_state target)
{
	if (bringup) {
		if (st->state >= target)
			return false;
		st->state = (enum cpuhp_state)(st->state + 1);
		*state_to_run = st->state;
	} else {
		if (st->state <= target)
			return false;
		*state_to_run = st->state;
		st->state = (enum cpuhp_state)(st->state - 1);
	}
	return true;
}

static int __cpuhp_invoke_callback_range(bool bringup, unsigned int cpu, struct cpuhp_cpu_state *st,
					 enum cpuhp_state target, bool nofail)
{
	enum cpuhp_state state;
	int ret = 0;

	while (cpuhp_next_state(bringup, &state, st, target)) {
		if (cpuhp_step_empty(bringup, cpuhp_get_step(state)))
			continue;
		int err = cpuhp_invoke_callback(cpu, state, bringup, nullptr, nullptr);
		if (!err)
			continue;
		if (nofail) {
			pr_warn("CPU %u %s state %s (%d) failed (%d)\n", cpu, bringup ? "UP" : "DOWN",
				cpuhp_get_step(st->state)->name, st->state, err);
			ret = -1;
		} else {
			ret = err;
			break;
		}
	}
	return ret;
}

static void cpuhp_reset_state(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state prev_state)
{
	bool bringup = !st->bringup;

	st->target = prev_state;
	if (st->rollback)
		return;
	st->rollback = true;
	if (!st->last) {
		if (st->bringup)
			st->state = (enum cpuhp_state)(st->state - 1);
		else
			st->state = (enum cpuhp_state)(st->state + 1);
	}
	st->bringup = bringup;
	if (cpu_dying(cpu) != !bringup)
		set_cpu_dying(cpu, !bringup);
}

static enum cpuhp_state cpuhp_set_state(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;
	bool bringup = st->state < target;

	st->rollback = false;
	st->last = nullptr;
	st->target = target;
	st->single = false;
	st->bringup = bringup;
	if (cpu_dying(cpu) != !bringup)
		set_cpu_dying(cpu, !bringup);
	return prev_state;
}

static void wait_for_ap_thread(struct cpuhp_cpu_state *st, bool bringup)
{
	wait_for_completion(bringup ? &st->done_up : &st->done_down);
}

static void complete_ap_thread(struct cpuhp_cpu_state *st, bool bringup)
{
	complete(bringup ? &st->done_up : &st->done_down);
}

static void __cpuhp_kick_ap(struct cpuhp_cpu_state *st)
{
	if (!st->single && st->state == st->target)
		return;
	st->result = 0;
	smp_mb();
	st->should_run = true;
	wake_up_process(st->thread);
	wait_for_ap_thread(st, st->bringup);
}

static int cpuhp_kick_ap(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = cpuhp_set_state(cpu, st, target);
	int ret;

	__cpuhp_kick_ap(st);
	ret = st->result;
	if (ret) {
		cpuhp_reset_state(cpu, st, prev_state);
		__cpuhp_kick_ap(st);
	}
	return ret;
}

// ---- the per-CPU hotplug thread ----

static int cpuhp_should_run(unsigned int cpu)
{
	return per_cpu(cpuhp_state, cpu).should_run;
}

static void cpuhp_thread_fun(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);
	bool bringup = st->bringup;
	enum cpuhp_state state;

	if (WARN_ON_ONCE(!st->should_run))
		return;
	smp_mb();

	if (st->single) {
		state = st->cb_state;
		st->should_run = false;
	} else {
		// Steps without a callback for this direction pass at once.
		do {
			st->should_run = cpuhp_next_state(bringup, &state, st, st->target);
		} while (st->should_run && cpuhp_step_empty(bringup, cpuhp_get_step(state)));
		if (!st->should_run)
			goto end;
	}

	WARN_ON_ONCE(!cpuhp_is_ap_state(state));
	if (cpuhp_is_atomic_state(state)) {
		local_irq_disable();
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
		local_irq_enable();
		WARN_ON_ONCE(st->result);
	} else {
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
	}
	if (st->result) {
		WARN_ON_ONCE(st->rollback);
		st->should_run = false;
	}
end:
	if (!st->should_run)
		complete_ap_thread(st, bringup);
}

static struct smp_hotplug_thread cpuhp_threads = {
	.store = &cpuhp_state.thread,
	.list = {},
	.thread_should_run = cpuhp_should_run,
	.thread_fn = cpuhp_thread_fun,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "cpuhp/%u",
};

void __init cpuhp_threads_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
		init_completion(&st->done_up);
		init_completion(&st->done_down);
	}
	BUG_ON(smpboot_register_percpu_thread(&cpuhp_threads));
	kthread_unpark(this_cpu_read(cpuhp_state.thread));
}

// ---- SMT control ----

// Written at boot by "nosmt" and the topology check, later under
// cpu_add_remove_lock.
enum cpuhp_smt_control cpu_smt_control = CPU_SMT_ENABLED;

bool cpu_smt_possible(void)
{
	return cpu_smt_control != CPU_SMT_FORCE_DISABLED && cpu_smt_control != CPU_SMT_NOT_SUPPORTED;
}

void cpu_smt_disable(bool force)
{
	if (!cpu_smt_possible())
		return;
	if (force) {
		pr_info("SMT: Force disabled\n");
		cpu_smt_control = CPU_SMT_FORCE_DISABLED;
	} else {
		pr_info("SMT: disabled\n");
		cpu_smt_control = CPU_SMT_DISABLED;
	}
}

void cpu_smt_check_topology(void)
{
	if (!topology_smt_supported())
		cpu_smt_control = CPU_SMT_NOT_SUPPORTED;
}

static int __init smt_cmdline_disable(char *str)
{
	cpu_smt_disable(str && !strcmp(str, "force"));
	return 0;
}
early_param("nosmt", smt_cmdline_disable);

// Fixed after boot.
static enum cpu_mitigations cpu_mitigations = CPU_MITIGATIONS_AUTO;

static int __init mitigations_parse_cmdline(char *arg)
{
	if (!arg)
		return 0;
	if (!strcmp(arg, "off"))
		cpu_mitigations = CPU_MITIGATIONS_OFF;
	else if (!strcmp(arg, "auto"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO;
	else if (!strcmp(arg, "auto,nosmt"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO_NOSMT;
	else
		pr_crit("Unsupported mitigations=%s, system may still be vulnerable\n", arg);
	return 0;
}
early_param("mitigations", mitigations_parse_cmdline);

bool cpu_mitigations_off(void)
{
	return cpu_mitigations == CPU_MITIGATIONS_OFF;
}

bool cpu_mitigations_auto_nosmt(void)
{
	return cpu_mitigations == CPU_MITIGATIONS_AUTO_NOSMT;
}

// A secondary thread that never booted may come up once so that its
// start-up code runs; afterwards it stays down while SMT is off.
bool cpu_smt_allowed(unsigned int cpu)
{
	if (cpu_smt_control == CPU_SMT_ENABLED || cpu_smt_control == CPU_SMT_NOT_SUPPORTED ||
	    cpu_smt_control == CPU_SMT_NOT_IMPLEMENTED)
		return true;
	if (topology_is_primary_thread(cpu))
		return true;
	return !cpumask_test_cpu(cpu, &cpus_booted_once_mask);
}

// ---- bringing a CPU up ----

// On the new CPU, interrupts off: the atomic starting states.
void notify_cpu_starting(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	enum cpuhp_state target = st->target < CPUHP_AP_ONLINE ? st->target : CPUHP_AP_ONLINE;

	rcu_cpu_starting(cpu);
	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	__cpuhp_invoke_callback_range(true, cpu, st, target, true);
}

// The idle loop of a new CPU: unpark its stopper and tell the controller.
void cpuhp_online_idle(int state)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);

	if (state != CPUHP_AP_ONLINE_IDLE)
		return;
	stop_machine_unpark((int)smp_processor_id());
	st->state = CPUHP_AP_ONLINE_IDLE;
	complete_ap_thread(st, true);
}

static int bringup_wait_for_ap(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

	wait_for_ap_thread(st, true);
	if (WARN_ON_ONCE(!cpu_online(cpu)))
		return -ECANCELED;
	kthread_unpark(st->thread);
	// A secondary thread that may not stay up has now run its start-up
	// code once; the rollback takes it down again.
	if (!cpu_smt_allowed(cpu))
		return -ECANCELED;
	if (st->target <= CPUHP_AP_ONLINE_IDLE)
		return 0;
	return cpuhp_kick_ap(cpu, st, st->target);
}

static int bringup_cpu(unsigned int cpu)
{
	struct task_struct *idle = idle_thread_get(cpu);
	int ret = __cpu_up(cpu, idle);
	if (ret)
		return ret;
	return bringup_wait_for_ap(cpu);
}

static int finish_cpu(unsigned int cpu)
{
	(void)cpu;
	return 0;
}

static int cpuhp_up_callbacks(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;
	int ret = __cpuhp_invoke_callback_range(true, cpu, st, target, false);
	if (ret) {
		pr_debug("CPU UP failed (%d) CPU %u state %s (%d)\n", ret, cpu, cpuhp_get_step(st->state)->name,
			 st->state);
		cpuhp_reset_state(cpu, st, prev_state);
		WARN_ON(__cpuhp_invoke_callback_range(false, cpu, st, prev_state, false));
	}
	return ret;
}

static int _cpu_up(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	int ret = 0;

	cpus_write_lock();
	if (!cpu_present(cpu)) {
		ret = -EINVAL;
		goto out;
	}
	if (st->state >= target)
		goto out;
	if (st->state == CPUHP_OFFLINE) {
		struct task_struct *idle = idle_thread_get(cpu);
		if (IS_ERR(idle)) {
			ret = (int)PTR_ERR(idle);
			goto out;
		}
	}
	cpuhp_tasks_frozen = tasks_frozen;
	cpuhp_set_state(cpu, st, target);
	if (st->state > CPUHP_BRINGUP_CPU) {
		ret = cpuhp_kick_ap(cpu, st, target);
		goto out;
	}
	target = target < CPUHP_BRINGUP_CPU ? target : CPUHP_BRINGUP_CPU;
	ret = cpuhp_up_callbacks(cpu, st, target);
out:
	cpus_write_unlock();
	return ret;
}

static int cpu_up(unsigned int cpu, enum cpuhp_state target)
{
	int err = 0;

	if (!cpu_possible(cpu)) {
		pr_err("can't online cpu %d because it is not configured as may-hotadd at boot time\n", cpu);
		return -EINVAL;
	}
	cpu_maps_update_begin();
	if (cpu_hotplug_disabled) {
		err = -EBUSY;
		goto out;
	}
	if (!cpu_smt_allowed(cpu)) {
		err = -EPERM;
		goto out;
	}
	err = _cpu_up(cpu, 0, target);
out:
	cpu_maps_update_done();
	return err;
}

int add_cpu(unsigned int cpu)
{
	return cpu_up(cpu, CPUHP_ONLINE);
}

void bringup_nonboot_cpus(unsigned int setup_max_cpus)
{
	unsigned int cpu;

	for_each_present_cpu(cpu) {
		if (num_online_cpus() >= setup_max_cpus)
			break;
		if (!cpu_online(cpu))
			cpu_up(cpu, CPUHP_ONLINE);
	}
}

// ---- taking a CPU down ----

static int take_cpu_down(void *_param)
{
	(void)_param;
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);
	enum cpuhp_state target = st->target > CPUHP_AP_OFFLINE ? st->target : CPUHP_AP_OFFLINE;
	unsigned int cpu = smp_processor_id();

	int err = __cpu_disable();
	if (err < 0)
		return err;
	WARN_ON(st->state != (CPUHP_TEARDOWN_CPU - 1));
	__cpuhp_invoke_callback_range(false, cpu, st, target, true);
	tick_handover_do_timer();
	tick_offline_cpu(cpu);
	// The stopper leaves; the idle task takes over and reports the death.
	stop_machine_park((int)cpu);
	return 0;
}

static int takedown_cpu(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	int err;

	kthread_park(st->thread);
	irq_lock_sparse();
	err = stop_machine_cpuslocked(take_cpu_down, nullptr, cpumask_of(cpu));
	if (err) {
		irq_unlock_sparse();
		kthread_unpark(st->thread);
		return err;
	}
	BUG_ON(cpu_online(cpu));
	wait_for_ap_thread(st, false);
	BUG_ON(st->state != CPUHP_AP_IDLE_DEAD);
	irq_unlock_sparse();
	__cpu_die(cpu);
	tick_cleanup_dead_cpu((int)cpu);
	rcutree_migrate_callbacks((int)cpu);
	return 0;
}

static void cpuhp_complete_idle_dead(void *arg)
{
	struct cpuhp_cpu_state *st = (struct cpuhp_cpu_state *)arg;
	complete_ap_thread(st, false);
}

// The idle loop of a CPU going down, its last step before parking.
void cpuhp_report_idle_dead(void)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);

	BUG_ON(st->state != CPUHP_AP_OFFLINE);
	rcu_report_dead(smp_processor_id());
	st->state = CPUHP_AP_IDLE_DEAD;
	// RCU no longer watches this CPU: another one signals the controller.
	smp_call_function_single((int)cpumask_first(cpu_online_mask), cpuhp_complete_idle_dead, st, 0);
}

static int cpuhp_down_callbacks(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;
	int ret = __cpuhp_invoke_callback_range(false, cpu, st, target, false);
	if (ret) {
		pr_debug("CPU DOWN failed (%d) CPU %u state %s (%d)\n", ret, cpu, cpuhp_get_step(st->state)->name,
			 st->state);
		cpuhp_reset_state(cpu, st, prev_state);
		if (st->state < prev_state)
			WARN_ON(__cpuhp_invoke_callback_range(true, cpu, st, prev_state, false));
	}
	return ret;
}

static int _cpu_down(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	int prev_state, ret = 0;

	if (num_online_cpus() == 1)
		return -EBUSY;
	if (!cpu_present(cpu))
		return -EINVAL;

	cpus_write_lock();
	cpuhp_tasks_frozen = tasks_frozen;
	prev_state = cpuhp_set_state(cpu, st, target);
	if (st->state > CPUHP_TEARDOWN_CPU) {
		st->target = target > CPUHP_TEARDOWN_CPU ? target : CPUHP_TEARDOWN_CPU;
		ret = cpuhp_kick_ap(cpu, st, st->target);
		if (ret)
			goto out;
		if (st->state > CPUHP_TEARDOWN_CPU)
			goto out;
		st->target = target;
	}
	ret = cpuhp_down_callbacks(cpu, st, target);
	if (ret && st->state < prev_state) {
		if (st->state == CPUHP_TEARDOWN_CPU) {
			cpuhp_reset_state(cpu, st, (enum cpuhp_state)prev_state);
			__cpuhp_kick_ap(st);
		} else {
			WARN(1, "DEAD callback error for CPU%d", cpu);
		}
	}
out:
	cpus_write_unlock();
	return ret;
}

struct cpu_down_work {
	unsigned int cpu;
	enum cpuhp_state target;
};

static long __cpu_down_maps_locked(void *arg)
{
	struct cpu_down_work *work = (struct cpu_down_work *)arg;
	return _cpu_down(work->cpu, 0, work->target);
}

static int cpu_down_maps_locked(unsigned int cpu, enum cpuhp_state target)
{
	struct cpu_down_work work = {.cpu = cpu, .target = target};
	unsigned int other;

	if (cpu_hotplug_disabled)
		return -EBUSY;
	// The controller never runs on the CPU going down.
	for_each_cpu(other, cpu_online_mask) {
		if (other != cpu)
			return (int)work_on_cpu((int)other, __cpu_down_maps_locked, &work);
	}
	return -EBUSY;
}

static int cpu_down(unsigned int cpu, enum cpuhp_state target)
{
	cpu_maps_update_begin();
	int err = cpu_down_maps_locked(cpu, target);
	cpu_maps_update_done();
	return err;
}

int remove_cpu(unsigned int cpu)
{
	return cpu_down(cpu, CPUHP_OFFLINE);
}

// ---- SMT switching ----

int cpuhp_smt_disable(enum cpuhp_smt_control ctrlval)
{
	unsigned int cpu;
	int ret = 0;

	cpu_maps_update_begin();
	if (ctrlval != CPU_SMT_ENABLED) {
		for_each_online_cpu(cpu) {
			if (topology_is_primary_thread(cpu))
				continue;
			ret = cpu_down_maps_locked(cpu, CPUHP_OFFLINE);
			if (ret)
				break;
		}
	}
	if (!ret)
		cpu_smt_control = ctrlval;
	cpu_maps_update_done();
	return ret;
}

int cpuhp_smt_enable(void)
{
	unsigned int cpu;
	int ret = 0;

	cpu_maps_update_begin();
	cpu_smt_control = CPU_SMT_ENABLED;
	for_each_present_cpu(cpu) {
		if (cpu_online(cpu))
			continue;
		ret = _cpu_up(cpu, 0, CPUHP_ONLINE);
		if (ret)
			break;
	}
	cpu_maps_update_done();
	return ret;
}

// Before a restart or power-off without the orderly path: every CPU but
// one goes down and hotplug stays disabled.
void smp_shutdown_nonboot_cpus(unsigned int primary_cpu)
{
	unsigned int cpu;

	cpu_maps_update_begin();
	if (!cpu_online(primary_cpu))
		primary_cpu = cpumask_first(cpu_online_mask);
	for_each_online_cpu(cpu) {
		if (cpu == primary_cpu)
			continue;
		int error = cpu_down_maps_locked(cpu, CPUHP_OFFLINE);
		if (error) {
			pr_err("Failed to offline CPU%d - error=%d", cpu, error);
			break;
		}
	}
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
}

// ---- freeze and thaw of the secondary CPUs ----

// Under cpu_add_remove_lock.
static struct cpumask frozen_cpus;

int freeze_secondary_cpus(int primary)
{
	unsigned int cpu;
	int error = 0;

	cpu_maps_update_begin();
	if (primary == -1) {
		primary = (int)cpumask_first(cpu_online_mask);
	} else if (!cpu_online((unsigned int)primary)) {
		primary = (int)cpumask_first(cpu_online_mask);
	}
	cpumask_clear(&frozen_cpus);
	pr_info("Disabling non-boot CPUs ...\n");
	for_each_online_cpu(cpu) {
		if ((int)cpu == primary)
			continue;
		error = _cpu_down(cpu, 1, CPUHP_OFFLINE);
		if (!error)
			cpumask_set_cpu(cpu, &frozen_cpus);
		else {
			pr_err("Error taking CPU%d down: %d\n", cpu, error);
			break;
		}
	}
	if (!error)
		BUG_ON(num_online_cpus() > 1);
	else
		pr_err("Non-boot CPUs are not disabled\n");
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
	return error;
}

void thaw_secondary_cpus(void)
{
	unsigned int cpu;

	cpu_maps_update_begin();
	if (WARN_ONCE(!cpu_hotplug_disabled, "Unbalanced cpu hotplug enable\n"))
		;
	else
		cpu_hotplug_disabled--;
	if (cpumask_empty(&frozen_cpus))
		goto out;
	pr_info("Enabling non-boot CPUs ...\n");
	arch_thaw_secondary_cpus_begin();
	for_each_cpu(cpu, &frozen_cpus) {
		int error = _cpu_up(cpu, 1, CPUHP_ONLINE);
		if (!error) {
			pr_info("CPU%d is up\n", cpu);
			continue;
		}
		pr_warn("Error taking CPU%d up: %d\n", cpu, error);
	}
	arch_thaw_secondary_cpus_end();
	cpumask_clear(&frozen_cpus);
out:
	cpu_maps_update_done();
}

// ---- registering states ----

static int cpuhp_reserve_state(enum cpuhp_state state)
{
	enum cpuhp_state i, end;

	switch (state) {
	case CPUHP_AP_ONLINE_DYN:
		end = CPUHP_AP_ONLINE_DYN_END;
		break;
	case CPUHP_BP_PREPARE_DYN:
		end = CPUHP_BP_PREPARE_DYN_END;
		break;
	default:
		return -EINVAL;
	}
	for (i = state; i <= end; i = (enum cpuhp_state)(i + 1)) {
		if (!cpuhp_get_step(i)->name)
			return i;
	}
	WARN(1, "No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

static int cpuhp_store_callbacks(enum cpuhp_state state, const char *name, int (*startup)(unsigned int),
				 int (*teardown)(unsigned int), bool multi_instance)
{
	struct cpuhp_step *sp;
	int ret = 0;

	if (state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN) {
		ret = cpuhp_reserve_state(state);
		if (ret < 0)
			return ret;
		state = (enum cpuhp_state)ret;
	}
	sp = cpuhp_get_step(state);
	if (name && sp->name)
		return -EBUSY;
	sp->startup.single = startup;
	sp->teardown.single = teardown;
	sp->name = name;
	sp->multi_instance = multi_instance;
	sp->list.first = nullptr;
	return ret;
}

static int cpuhp_issue_call(int cpu, enum cpuhp_state state, bool bringup, struct hlist_node *node)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	int ret;

	if (cpuhp_step_empty(bringup, sp))
		return 0;
	if (cpuhp_is_ap_state(state)) {
		struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
		if (!cpu_online((unsigned int)cpu))
			return 0;
		if (!st->thread)
			return cpuhp_invoke_callback((unsigned int)cpu, state, bringup, node, nullptr);
		st->rollback = false;
		st->last = nullptr;
		st->node = node;
		st->bringup = bringup;
		st->cb_state = state;
		st->single = true;
		__cpuhp_kick_ap(st);
		ret = st->result;
		if (ret && st->last) {
			st->rollback = true;
			st->bringup = !bringup;
			__cpuhp_kick_ap(st);
		}
		st->node = st->last = nullptr;
		return ret;
	}
	ret = cpuhp_invoke_callback((unsigned int)cpu, state, bringup, node, nullptr);
	BUG_ON(ret && !bringup);
	return ret;
}

static void cpuhp_rollback_install(int failedcpu, enum cpuhp_state state, struct hlist_node *node)
{
	unsigned int cpu;

	for_each_present_cpu(cpu) {
		if ((int)cpu >= failedcpu)
			break;
		if (per_cpu(cpuhp_state, cpu).state >= state)
			cpuhp_issue_call((int)cpu, state, false, node);
	}
}

int __cpuhp_setup_state_cpuslocked(enum cpuhp_state state, const char *name, bool invoke,
				   int (*startup)(unsigned int), int (*teardown)(unsigned int), bool multi_instance)
{
	unsigned int cpu;
	int ret = 0;
	bool dynstate;

	if (state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE || !name)
		return -EINVAL;

	mutex_lock(&cpuhp_state_mutex);
	ret = cpuhp_store_callbacks(state, name, startup, teardown, multi_instance);
	dynstate = state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN;
	if (ret > 0 && dynstate) {
		state = (enum cpuhp_state)ret;
		ret = 0;
	}
	if (ret || !invoke || !startup)
		goto out;

	for_each_present_cpu(cpu) {
		if (per_cpu(cpuhp_state, cpu).state < state)
			continue;
		ret = cpuhp_issue_call((int)cpu, state, true, nullptr);
		if (ret) {
			if (teardown)
				cpuhp_rollback_install((int)cpu, state, nullptr);
			cpuhp_store_callbacks(state, nullptr, nullptr, nullptr, false);
			goto out;
		}
	}
out:
	mutex_unlock(&cpuhp_state_mutex);
	if (!ret && dynstate)
		return state;
	return ret;
}

int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke, int (*startup)(unsigned int),
			int (*teardown)(unsigned int), bool multi_instance)
{
	cpus_read_lock();
	int ret = __cpuhp_setup_state_cpuslocked(state, name, invoke, startup, teardown, multi_instance);
	cpus_read_unlock();
	return ret;
}

int cpuhp_setup_state_multi(enum cpuhp_state state, const char *name,
			    int (*startup)(unsigned int cpu, struct hlist_node *node),
			    int (*teardown)(unsigned int cpu, struct hlist_node *node))
{
	// The step keeps the callbacks in the union's multi-instance member.
	int ret = __cpuhp_setup_state(state, name, false, nullptr, nullptr, true);
	if (ret < 0)
		return ret;
	enum cpuhp_state st = ret > 0 ? (enum cpuhp_state)ret : state;
	mutex_lock(&cpuhp_state_mutex);
	cpuhp_get_step(st)->startup.multi = startup;
	cpuhp_get_step(st)->teardown.multi = teardown;
	mutex_unlock(&cpuhp_state_mutex);
	return ret;
}

int __cpuhp_state_add_instance_cpuslocked(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	unsigned int cpu;
	int ret = 0;

	if (!sp->multi_instance)
		return -EINVAL;
	mutex_lock(&cpuhp_state_mutex);
	if (!invoke || !sp->startup.multi)
		goto add_node;
	for_each_present_cpu(cpu) {
		if (per_cpu(cpuhp_state, cpu).state < state)
			continue;
		ret = cpuhp_issue_call((int)cpu, state, true, node);
		if (ret) {
			if (sp->teardown.multi)
				cpuhp_rollback_install((int)cpu, state, node);
			goto unlock;
		}
	}
add_node:
	hlist_add_head(node, &sp->list);
unlock:
	mutex_unlock(&cpuhp_state_mutex);
	return ret;
}

int __cpuhp_state_add_instance(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	cpus_read_lock();
	int ret = __cpuhp_state_add_instance_cpuslocked(state, node, invoke);
	cpus_read_unlock();
	return ret;
}

int __cpuhp_state_remove_instance(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	unsigned int cpu;

	BUG_ON(state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE);
	if (!sp->multi_instance)
		return -EINVAL;
	cpus_read_lock();
	mutex_lock(&cpuhp_state_mutex);
	if (invoke && sp->teardown.multi) {
		for_each_present_cpu(cpu) {
			if (per_cpu(cpuhp_state, cpu).state >= state)
				cpuhp_issue_call((int)cpu, state, false, node);
		}
	}
	hlist_del(node);
	mutex_unlock(&cpuhp_state_mutex);
	cpus_read_unlock();
	return 0;
}

void __cpuhp_remove_state_cpuslocked(enum cpuhp_state state, bool invoke)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	unsigned int cpu;

	BUG_ON(state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE);
	mutex_lock(&cpuhp_state_mutex);
	if (sp->multi_instance && !hlist_empty(&sp->list)) {
		WARN(1, "Error: Removing state %d which has instances left.\n", state);
		goto remove;
	}
	if (!invoke || cpuhp_step_empty(false, sp))
		goto remove;
	for_each_present_cpu(cpu) {
		if (per_cpu(cpuhp_state, cpu).state >= state)
			cpuhp_issue_call((int)cpu, state, false, nullptr);
	}
remove:
	cpuhp_store_callbacks(state, nullptr, nullptr, nullptr, false);
	mutex_unlock(&cpuhp_state_mutex);
}

void __cpuhp_remove_state(enum cpuhp_state state, bool invoke)
{
	cpus_read_lock();
	__cpuhp_remove_state_cpuslocked(state, invoke);
	cpus_read_unlock();
}

// ---- start-up ----

void boot_cpu_init(void)
{
	unsigned int cpu = smp_processor_id();
	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = cpu;
}

void boot_cpu_hotplug_init(void)
{
	cpumask_set_cpu(smp_processor_id(), &cpus_booted_once_mask);
	this_cpu_write(cpuhp_state.state, CPUHP_ONLINE);
}
