// The initial task: the boot processor runs on it from the first C code
// and it becomes that processor's idle task. Its thread group, signal
// handlers and PID are static too, so that everything a task points to
// exists before any allocator does.
#include <orvek/fdtable.h>
#include <orvek/fs_struct.h>
#include <orvek/mm.h>
#include <orvek/cred.h>
#include <orvek/nsproxy.h>
#include <orvek/pid.h>
#include <orvek/pid_namespace.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>

extern "C" {
extern struct task_struct init_task;

constinit struct signal_struct init_signals = {
	.sigcnt = REFCOUNT_INIT(1),
	.live = ATOMIC_INIT(1),
	.nr_threads = 1,
	.quick_threads = 1,
	.thread_head = {&init_task.thread_node, &init_task.thread_node},
	.wait_chldexit = __WAIT_QUEUE_HEAD_INITIALIZER(init_signals.wait_chldexit),
	.curr_target = &init_task,
	.shared_pending = {LIST_HEAD_INIT(init_signals.shared_pending.list), {{0}}},
	.multiprocess = {nullptr},
	.pids = {nullptr, &init_struct_pid, &init_struct_pid, &init_struct_pid},
	.exec_update_lock = __RWSEM_INITIALIZER(init_signals.exec_update_lock),
	.posix_timers = LIST_HEAD_INIT(init_signals.posix_timers),
	.prev_cputime = {0, 0, __RAW_SPIN_LOCK_UNLOCKED(init_signals.prev_cputime.lock)},
	.rlim = INIT_RLIMITS,
	.cred_guard_mutex = __MUTEX_INITIALIZER(init_signals.cred_guard_mutex),
};

constinit struct sighand_struct init_sighand = {
	.siglock = __SPIN_LOCK_UNLOCKED(init_sighand.siglock),
	.count = REFCOUNT_INIT(1),
	.signalfd_wqh = __WAIT_QUEUE_HEAD_INITIALIZER(init_sighand.signalfd_wqh),
	.action = {},
};

// The boot task's PID: number 0, never in the map, never freed. The boot
// task sits on its thread and group lists from the start.
constinit struct pid init_struct_pid = {
	.count = REFCOUNT_INIT(1),
	.level = 0,
	.lock = __SPIN_LOCK_UNLOCKED(init_struct_pid.lock),
	.tasks = {{&init_task.pid_links[PIDTYPE_PID]}, {&init_task.pid_links[PIDTYPE_TGID]},
		  {&init_task.pid_links[PIDTYPE_PGID]}, {&init_task.pid_links[PIDTYPE_SID]}},
	.inodes = {nullptr},
	.wait_pidfd = __WAIT_QUEUE_HEAD_INITIALIZER(init_struct_pid.wait_pidfd),
	.rcu = {},
	.numbers = {{0, &init_pid_ns}},
};

constinit struct task_struct init_task = {
	.stack = init_thread_union,
	.pid = 0,
	.comm = "swapper/0",
	.flags = PF_KTHREAD,
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.rcu_node_entry = LIST_HEAD_INIT(init_task.rcu_node_entry),
	.rcu_tasks_idle_cpu = -1,
	.rcu_tasks_holdout_list = LIST_HEAD_INIT(init_task.rcu_tasks_holdout_list),
	.trc_ipi_to_cpu = -1,
	.trc_holdout_list = LIST_HEAD_INIT(init_task.trc_holdout_list),
	.trc_blkd_node = LIST_HEAD_INIT(init_task.trc_blkd_node),
	.real_cred = &init_cred,
	.cred = &init_cred,
	.nsproxy = &init_nsproxy,
	.usage = REFCOUNT_INIT(2),
	.rcu_users = REFCOUNT_INIT(2),
	.stack_refcount = REFCOUNT_INIT(1),
	.tgid = 0,
	.exit_signal = 0,
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.group_leader = &init_task,
	.ptraced = LIST_HEAD_INIT(init_task.ptraced),
	.ptrace_entry = LIST_HEAD_INIT(init_task.ptrace_entry),
	.thread_pid = &init_struct_pid,
	.pid_links = {{nullptr, &init_struct_pid.tasks[PIDTYPE_PID].first},
		      {nullptr, &init_struct_pid.tasks[PIDTYPE_TGID].first},
		      {nullptr, &init_struct_pid.tasks[PIDTYPE_PGID].first},
		      {nullptr, &init_struct_pid.tasks[PIDTYPE_SID].first}},
	.thread_group = LIST_HEAD_INIT(init_task.thread_group),
	.thread_node = {&init_signals.thread_head, &init_signals.thread_head},
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.active_mm = &init_mm,
	.signal = &init_signals,
	.sighand = &init_sighand,
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	.pref_node_fork = -1,
	.pi_state_list = LIST_HEAD_INIT(init_task.pi_state_list),
	.futex_exit_mutex = __MUTEX_INITIALIZER(init_task.futex_exit_mutex),
	.timer_slack_ns = 50000,
	.default_timer_slack_ns = 50000,
	.pending = {LIST_HEAD_INIT(init_task.pending.list), {{0}}},
	.sas_ss_flags = SS_DISABLE,
	.restart_block = {.arch_data = 0, .fn = do_no_restart_syscall, .futex = {}},
	.fs = &init_fs,
	.files = &init_files,
};
}
