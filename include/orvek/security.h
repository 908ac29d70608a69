// The security-module hooks. The common capability rules (commoncap) are
// the only module so far; the hooks of modules not built yet allow.
#pragma once

#include <orvek/capability.h>
#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/types.h>

struct cred;
struct timespec64;
struct timezone;
struct inode;
struct rlimit;
struct task_struct;
struct user_namespace;

// Which set-id call changes the ids (task_fix_setuid, task_fix_setgid).
#define LSM_SETID_ID 1
#define LSM_SETID_RE 2
#define LSM_SETID_RES 4
#define LSM_SETID_FS 8

__BEGIN_DECLS
int early_security_init(void);
int security_init(void);
int security_locked_down(int what);
// 0 when the caller may set the wall clock or the timezone, else -EPERM.
int security_settime64(const struct timespec64 *ts, const struct timezone *tz);
struct kernel_siginfo;
int security_task_kill(struct task_struct *p, struct kernel_siginfo *info, int sig, const struct cred *cred);

int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
int security_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
		    kernel_cap_t *permitted);
int security_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
		    const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
int security_prepare_creds(struct cred *new_cred, const struct cred *old, gfp_t gfp);
int security_cred_alloc_blank(struct cred *cred, gfp_t gfp);
void security_cred_free(struct cred *cred);
int security_kernel_act_as(struct cred *new_cred, u32 secid);
int security_kernel_create_files_as(struct cred *new_cred, struct inode *inode);
int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid);
int security_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags);
int security_task_fix_setgid(struct cred *new_cred, const struct cred *old, int flags);
int security_task_fix_setgroups(struct cred *new_cred, const struct cred *old);
int security_create_user_ns(const struct cred *cred);
// Scheduling requests: 0, or the module's refusal.
int security_task_setscheduler(struct task_struct *p);
int security_task_getscheduler(struct task_struct *p);
int security_task_setnice(struct task_struct *p, int nice);

// The common capability rules.
int cap_capable(const struct cred *cred, struct user_namespace *targ_ns, int cap, unsigned int opts);
int cap_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
	       kernel_cap_t *permitted);
int cap_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
	       const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
int cap_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags);
int security_task_setpgid(struct task_struct *p, int pgid);
int security_task_getpgid(struct task_struct *p);
int security_task_getsid(struct task_struct *p);
int security_task_prlimit(const struct cred *cred, const struct cred *tcred, unsigned int flags);
int security_task_setrlimit(struct task_struct *p, unsigned int resource, struct rlimit *new_rlim);
// Mappings below this address are refused.
extern unsigned long mmap_min_addr;
// -ENOSYS when no module claims the option.
int security_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);
__END_DECLS

// ---- commit charge of new mappings ----
struct mm_struct;
__BEGIN_DECLS
// 0 when pages more may be committed for mm, else -ENOMEM.
int security_vm_enough_memory_mm(struct mm_struct *mm, long pages);
// 0 when a mapping may start at addr, else the module's error.
int security_mmap_addr(unsigned long addr);
struct file;
// 0 when file may be mapped with prot and flags, else the module's error.
int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags);
__END_DECLS
