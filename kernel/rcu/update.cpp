// Update-side services shared by every RCU flavour: whether synchronous
// waits are expedited, the end of boot, the rcupdate.* parameters and the
// boot-time announcement of settings that differ from their defaults.
//
// The switches are single words written at boot (or by a parameter write)
// and read without locks; rcu_expedited_nesting changes only atomically.
#include <orvek/atomic.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>

#include "tree.h"

extern "C" {

static int rcu_expedited;
static int rcu_normal;
static int rcu_normal_after_boot;
// The initial 1 is the boot-time request that rcu_end_inkernel_boot drops.
static atomic_t rcu_expedited_nesting = ATOMIC_INIT(1);
static bool rcu_boot_ended;

// Stall-warning settings read by the stall detectors.
int rcu_cpu_stall_ftrace_dump;
int rcu_cpu_stall_suppress;
int rcu_cpu_stall_timeout = 60;
int rcu_exp_cpu_stall_timeout;
int rcu_cpu_stall_suppress_at_boot;

// Tasks-RCU settings reported here at boot.
int rcu_task_stall_timeout = 600000;
int rcu_task_stall_info = 10000;
int rcu_task_stall_info_mult = 3;

// TEMPORARY: taken by the early option pass until the module-parameter
// tables of the parameter service exist.
#define RCUPDATE_PARAM_INT(name)                                   \
	static int __init rcupdate_param_##name(char *val)         \
	{                                                          \
		return val ? kstrtoint(val, 0, &name) : -EINVAL;   \
	}                                                          \
	early_param("rcupdate." #name, rcupdate_param_##name)

RCUPDATE_PARAM_INT(rcu_expedited);
RCUPDATE_PARAM_INT(rcu_normal);
RCUPDATE_PARAM_INT(rcu_normal_after_boot);
RCUPDATE_PARAM_INT(rcu_cpu_stall_ftrace_dump);
RCUPDATE_PARAM_INT(rcu_cpu_stall_suppress);
RCUPDATE_PARAM_INT(rcu_cpu_stall_timeout);
RCUPDATE_PARAM_INT(rcu_exp_cpu_stall_timeout);
RCUPDATE_PARAM_INT(rcu_cpu_stall_suppress_at_boot);
RCUPDATE_PARAM_INT(rcu_task_stall_timeout);
RCUPDATE_PARAM_INT(rcu_task_stall_info);
RCUPDATE_PARAM_INT(rcu_task_stall_info_mult);

// Expedited waits stay allowed while the scheduler starts with one task.
bool rcu_gp_is_normal(void)
{
	return READ_ONCE(rcu_normal) && rcu_scheduler_active != RCU_SCHEDULER_INIT;
}

bool rcu_gp_is_expedited(void)
{
	return rcu_expedited || atomic_read(&rcu_expedited_nesting);
}

void rcu_expedite_gp(void)
{
	atomic_inc(&rcu_expedited_nesting);
}

void rcu_unexpedite_gp(void)
{
	atomic_dec(&rcu_expedited_nesting);
}

void rcu_end_inkernel_boot(void)
{
	rcu_unexpedite_gp();
	if (rcu_normal_after_boot)
		WRITE_ONCE(rcu_normal, 1);
	rcu_boot_ended = true;
}

bool rcu_inkernel_boot_has_ended(void)
{
	return rcu_boot_ended;
}


int rcu_set_runtime_mode(void)
{
	rcu_scheduler_active = RCU_SCHEDULER_RUNNING;
	kfree_rcu_scheduler_running();
	return 0;
}

void rcupdate_announce_bootup_oddness(void)
{
	if (rcu_normal)
		pr_info("rcu: \tNo expedited grace period (rcu_normal).\n");
	else if (rcu_normal_after_boot)
		pr_info("rcu: \tNo expedited grace period (rcu_normal_after_boot).\n");
	else if (rcu_expedited)
		pr_info("rcu: \tAll grace periods are expedited (rcu_expedited).\n");
	if (rcu_cpu_stall_suppress)
		pr_info("rcu: \tRCU CPU stall warnings suppressed (rcu_cpu_stall_suppress).\n");
	if (rcu_cpu_stall_timeout != 60)
		pr_info("rcu: \tRCU CPU stall warnings timeout set to %d (rcu_cpu_stall_timeout).\n",
			rcu_cpu_stall_timeout);
	if (rcu_task_stall_timeout != 600000)
		pr_info("rcu: \tTasks-RCU CPU stall warnings timeout set to %d (rcu_task_stall_timeout).\n",
			rcu_task_stall_timeout);
	int mult = rcu_task_stall_info_mult < 1 ? 1 : (rcu_task_stall_info_mult > 10 ? 10 : rcu_task_stall_info_mult);
	if (mult != rcu_task_stall_info_mult) {
		pr_info("rcu: \tTasks-RCU CPU stall info multiplier clamped to %d (rcu_task_stall_info_mult).\n", mult);
		WRITE_ONCE(rcu_task_stall_info_mult, mult);
	}
	pr_info("rcu: \tTrampoline variant of Tasks RCU enabled.\n");
	pr_info("rcu: \tRude variant of Tasks RCU enabled.\n");
	pr_info("rcu: \tTracing variant of Tasks RCU enabled.\n");
}

void wakeme_after_rcu(struct rcu_head *head)
{
	struct rcu_synchronize *rcu = container_of(head, struct rcu_synchronize, head);

	complete(&rcu->completion);
}

void __wait_rcu_gp(bool checktiny, unsigned int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array)
{
	unsigned int i;
	unsigned int j;

	for (i = 0; i < n; i++) {
		if (checktiny && crcu_array[i] == call_rcu) {
			might_sleep();
			continue;
		}
		for (j = 0; j < i; j++)
			if (crcu_array[j] == crcu_array[i])
				break;
		if (j == i) {
			rs_array[i].head.next = nullptr;
			rs_array[i].head.func = nullptr;
			init_completion(&rs_array[i].completion);
			(crcu_array[i])(&rs_array[i].head, wakeme_after_rcu);
		}
	}
	// All posted before the first wait, so the grace periods overlap.
	for (i = 0; i < n; i++) {
		if (checktiny && crcu_array[i] == call_rcu)
			continue;
		for (j = 0; j < i; j++)
			if (crcu_array[j] == crcu_array[i])
				break;
		if (j == i)
			wait_for_completion(&rs_array[i].completion);
	}
}

// Hooks of the RCU test facility, which is not built.
void rcu_early_boot_tests(void)
{
}

void rcu_test_sync_prims(void)
{
}

} // extern "C"

core_initcall(rcu_set_runtime_mode);
