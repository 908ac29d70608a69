// Resource limits and usage of thread groups, and the process calls that
// read and change them (kernel/sys.cpp). The limits live in the thread
// group's signal_struct under the group leader's task lock.
#pragma once

#include <orvek/compiler.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/types.h>
#include <uapi/orvek/resource.h>
#include <uapi/orvek/sysinfo.h>
#include <uapi/orvek/times.h>

struct cred;
struct mm_struct;
struct new_utsname;

// The 32-bit forms of the records.
struct compat_old_timeval {
	s32 tv_sec;
	s32 tv_usec;
};

struct compat_rusage {
	struct compat_old_timeval ru_utime;
	struct compat_old_timeval ru_stime;
	s32 ru_maxrss, ru_ixrss, ru_idrss, ru_isrss, ru_minflt, ru_majflt, ru_nswap;
	s32 ru_inblock, ru_oublock, ru_msgsnd, ru_msgrcv, ru_nsignals, ru_nvcsw, ru_nivcsw;
};
static_assert(sizeof(struct compat_rusage) == 72, "struct compat_rusage size");
static_assert(__builtin_offsetof(struct compat_rusage, ru_maxrss) == 16, "compat ru_maxrss offset");

struct compat_rlimit {
	u32 rlim_cur;
	u32 rlim_max;
};
static_assert(sizeof(struct compat_rlimit) == 8, "struct compat_rlimit size");
#define COMPAT_RLIM_INFINITY 0xffffffffU
#define COMPAT_RLIM_OLD_INFINITY 0x7fffffffU

struct compat_tms {
	s32 tms_utime, tms_stime, tms_cutime, tms_cstime;
};
static_assert(sizeof(struct compat_tms) == 16, "struct compat_tms size");

struct compat_sysinfo {
	s32 uptime;
	u32 loads[3];
	u32 totalram, freeram, sharedram, bufferram, totalswap, freeswap;
	u16 procs;
	u16 pad;
	u32 totalhigh, freehigh, mem_unit;
	char _f[8];
};
static_assert(sizeof(struct compat_sysinfo) == 64, "struct compat_sysinfo size");
static_assert(__builtin_offsetof(struct compat_sysinfo, procs) == 40, "compat procs offset");
static_assert(__builtin_offsetof(struct compat_sysinfo, totalhigh) == 44, "compat totalhigh offset");
static_assert(__builtin_offsetof(struct compat_sysinfo, mem_unit) == 52, "compat mem_unit offset");

// The limits a new thread group starts with (the boot task's).
#define INIT_RLIMITS                                                                  \
	{                                                                             \
		[RLIMIT_CPU] = {RLIM_INFINITY, RLIM_INFINITY},                        \
		[RLIMIT_FSIZE] = {RLIM_INFINITY, RLIM_INFINITY},                      \
		[RLIMIT_DATA] = {RLIM_INFINITY, RLIM_INFINITY},                       \
		[RLIMIT_STACK] = {8 * 1024 * 1024, RLIM_INFINITY},                    \
		[RLIMIT_CORE] = {0, RLIM_INFINITY},                                   \
		[RLIMIT_RSS] = {RLIM_INFINITY, RLIM_INFINITY},                        \
		[RLIMIT_NPROC] = {0, 0},                                              \
		[RLIMIT_NOFILE] = {1024, 4096},                                       \
		[RLIMIT_MEMLOCK] = {8 * 1024 * 1024, 8 * 1024 * 1024},                \
		[RLIMIT_AS] = {RLIM_INFINITY, RLIM_INFINITY},                         \
		[RLIMIT_LOCKS] = {RLIM_INFINITY, RLIM_INFINITY},                      \
		[RLIMIT_SIGPENDING] = {0, 0},                                         \
		[RLIMIT_MSGQUEUE] = {819200, 819200},                                 \
		[RLIMIT_NICE] = {0, 0},                                               \
		[RLIMIT_RTPRIO] = {0, 0},                                             \
		[RLIMIT_RTTIME] = {RLIM_INFINITY, RLIM_INFINITY},                     \
	}

// Task flags set through prctl.
#define PF_MCE_PROCESS 0x00000080   // the task has its own machine-check kill policy
#define PF_MEMALLOC_NOIO 0x00080000 // allocations must not start I/O
#define PF_LOCAL_THROTTLE 0x00100000 // writeback throttling only on its own dirtying
#define PF_MCE_EARLY 0x08000000	    // early kill on a machine check

// task_struct.atomic_flags bits.
#define PFA_NO_NEW_PRIVS 0

__BEGIN_DECLS
// The file layer's ceiling for RLIMIT_NOFILE.
extern unsigned int sysctl_nr_open;

// Reads and/or changes resource of tsk's group: new may be null, old
// receives the previous value when given. tsk is the caller, or held
// stable by tasklist_lock.
int do_prlimit(struct task_struct *tsk, unsigned int resource, struct rlimit *new_rlim, struct rlimit *old_rlim);
// prlimit64 on kernel copies: pid 0 is the caller; another process needs
// matching ids or CAP_SYS_RESOURCE in its user namespace.
long kernel_prlimit(pid_t pid, unsigned int resource, struct rlimit *new_rlim, struct rlimit *old_rlim);
// Usage of p (RUSAGE_THREAD only for the caller), its group, its reaped
// children or both.
void getrusage(struct task_struct *p, int who, struct rusage *r);
int put_compat_rusage(const struct rusage *r, struct compat_rusage __user *ru);
// The group's CPU time in ns, including its dead threads, and the same
// split scaled to the precise run time.
void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times);
void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);

// The caller's system information, memory in bytes when it fits.
void do_sysinfo(struct sysinfo *info);
int ksys_setsid(void);
int ksys_setpgid(pid_t pid, pid_t pgid);
long ksys_getpriority(int which, int who);
long ksys_setpriority(int which, int who, int niceval);
int set_one_prio(struct task_struct *p, int niceval, int error);
void flag_nproc_exceeded(struct cred *new_cred);
int propagate_has_child_subreaper(struct task_struct *p, void *data);
// Calls visitor on every process below parent (pre-order); a visitor
// that returns 0 skips that process's descendants. Under tasklist_lock.
void walk_process_tree(struct task_struct *top, int (*visitor)(struct task_struct *, void *), void *data);
// The caller's system-name record with its personality's overrides.
void uname_fill(struct new_utsname *name);
// Sets the host (UTS_PROC_HOSTNAME) or domain (UTS_PROC_DOMAINNAME) name
// of the caller's UTS namespace.
int uts_set_name(int which, const char *name, size_t len);
// PR_SET_MM and its helpers, on the caller's address space.
struct prctl_mm_map;
int prctl_set_mm(int opt, unsigned long addr, unsigned long arg4, unsigned long arg5);
int prctl_set_mm_map(int opt, const void __user *addr, unsigned long data_size);
int validate_prctl_map_addr(struct prctl_mm_map *prctl_map);
int prctl_set_auxv(struct mm_struct *mm, unsigned long addr, unsigned long len);
int prctl_set_mm_exe_file(struct mm_struct *mm, unsigned int fd);
long prctl_dispatch(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);
// Folds the usage of a reaped child into the waiting group (exit path).
void account_reaped_child(struct task_struct *p);
// Keeps the largest resident set of the address space tsk leaves.
void account_exit_maxrss(struct task_struct *tsk, struct mm_struct *mm);
// Folds a dying thread's usage into its group (exit path, under siglock).
void account_dead_thread(struct task_struct *tsk);
__END_DECLS


static inline unsigned long task_rlimit_max(const struct task_struct *tsk, unsigned int limit)
{
	return __atomic_load_n(&tsk->signal->rlim[limit].rlim_max, __ATOMIC_RELAXED);
}

static inline unsigned long rlimit(unsigned int limit)
{
	return task_rlimit(current, limit);
}

static inline unsigned long rlimit_max(unsigned int limit)
{
	return task_rlimit_max(current, limit);
}
