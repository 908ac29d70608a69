// Credentials: who a task is when it acts (cred) and when it is acted
// upon (real_cred). A set that another party can see is never changed:
// changes are made on a copy from prepare_creds and installed with
// commit_creds or dropped with abort_creds.
#pragma once

#include <orvek/atomic.h>
#include <orvek/capability.h>
#include <orvek/compiler.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/types.h>
#include <orvek/uidgid.h>

struct key;
struct inode;
struct task_struct;
struct user_struct;
struct user_namespace;
struct ucounts;

// Supplementary groups: sorted ascending once attached to a credential
// set, then never changed; shared by reference.
struct group_info {
	atomic_t usage;
	int ngroups;
	kgid_t gid[];
};

#define NGROUPS_MAX 65536

struct cred {
	atomic_long_t usage;
	kuid_t uid;
	kgid_t gid;
	kuid_t suid;
	kgid_t sgid;
	kuid_t euid;
	kgid_t egid;
	kuid_t fsuid;
	kgid_t fsgid;
	unsigned int securebits;
	kernel_cap_t cap_inheritable;
	kernel_cap_t cap_permitted;
	kernel_cap_t cap_effective;
	kernel_cap_t cap_bset;
	kernel_cap_t cap_ambient;
	unsigned char jit_keyring;
	struct key *session_keyring;   // each non-null key pointer holds a reference
	struct key *process_keyring;
	struct key *thread_keyring;
	struct key *request_key_auth;
	void *security;
	struct user_struct *user;      // holds a reference
	struct user_namespace *user_ns; // holds a reference
	struct ucounts *ucounts;       // of (user_ns, uid), holds a reference
	struct group_info *group_info; // holds a reference
	// non_rcu nonzero: never seen by RCU readers, freed at once at the
	// last put; otherwise the storage is the deferred free's callback.
	union {
		int non_rcu;
		struct rcu_head rcu;
	};
};

__BEGIN_DECLS
extern struct cred init_cred;
extern struct group_info init_groups;

void cred_init(void);
void __put_cred(struct cred *cred);
void exit_creds(struct task_struct *tsk);
[[nodiscard]] int copy_creds(struct task_struct *p, unsigned long clone_flags);
const struct cred *get_task_cred(struct task_struct *task);
[[nodiscard]] struct cred *cred_alloc_blank(void);
[[nodiscard]] struct cred *prepare_creds(void);
[[nodiscard]] struct cred *prepare_exec_creds(void);
int commit_creds(struct cred *new_cred);
void abort_creds(struct cred *new_cred);
const struct cred *override_creds(const struct cred *new_cred);
void revert_creds(const struct cred *old);
[[nodiscard]] struct cred *prepare_kernel_cred(struct task_struct *daemon);
int set_security_override(struct cred *new_cred, u32 secid);
int set_security_override_from_ctx(struct cred *new_cred, const char *secctx);
int set_create_files_as(struct cred *new_cred, struct inode *inode);
int cred_fscmp(const struct cred *a, const struct cred *b);
[[nodiscard]] int set_cred_ucounts(struct cred *new_cred);
// Whether subset's permitted capabilities gain nothing over set's.
bool cred_cap_issubset(const struct cred *set, const struct cred *subset);

[[nodiscard]] struct group_info *groups_alloc(int gidsetsize);
void groups_free(struct group_info *group_info);
void groups_sort(struct group_info *group_info);
int groups_search(const struct group_info *group_info, kgid_t grp);
void set_groups(struct cred *new_cred, struct group_info *group_info);
int set_current_groups(struct group_info *group_info);
bool may_setgroups(void);
int in_group_p(kgid_t grp);
int in_egroup_p(kgid_t grp);
int groups16_from_user(struct group_info *group_info, old_gid_t __user *grouplist);
int groups16_to_user(old_gid_t __user *grouplist, struct group_info *group_info);

// Bodies of the id-changing system calls, ids as the caller's user
// namespace numbers them; -1 means unchanged where the call allows it.
long __sys_setuid(uid_t uid);
long __sys_setgid(gid_t gid);
long __sys_setreuid(uid_t ruid, uid_t euid);
long __sys_setregid(gid_t rgid, gid_t egid);
long __sys_setresuid(uid_t ruid, uid_t euid, uid_t suid);
long __sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid);
long __sys_setfsuid(uid_t uid);
long __sys_setfsgid(gid_t gid);
__END_DECLS

static inline struct group_info *get_group_info(struct group_info *gi)
{
	atomic_inc(&gi->usage);
	return gi;
}

static inline void put_group_info(struct group_info *gi)
{
	if (atomic_dec_and_test(&gi->usage))
		groups_free(gi);
}

// A reference that lets the set be published: it may now reach RCU
// readers, so its free must wait for a grace period.
static inline const struct cred *get_cred(const struct cred *cred)
{
	struct cred *nc = (struct cred *)cred;
	if (!cred)
		return cred;
	nc->non_rcu = 0;
	atomic_long_inc(&nc->usage);
	return cred;
}

static inline struct cred *get_new_cred(struct cred *cred)
{
	atomic_long_inc(&cred->usage);
	return cred;
}

// Under RCU: a reference unless the set is already being freed.
static inline const struct cred *get_cred_rcu(const struct cred *cred)
{
	struct cred *nc = (struct cred *)cred;
	if (!cred)
		return nullptr;
	if (!atomic_long_inc_not_zero(&nc->usage))
		return nullptr;
	nc->non_rcu = 0;
	return cred;
}

static inline void put_cred(const struct cred *cred)
{
	struct cred *nc = (struct cred *)cred;
	if (cred && atomic_long_dec_and_test(&nc->usage))
		__put_cred(nc);
}

// The running task's subjective credentials; only the task itself
// replaces them, so it reads them without a lock.
#define current_cred() ((const struct cred *)current->cred)
#define current_user_ns() (current_cred()->user_ns)
#define current_uid() (current_cred()->uid)
#define current_gid() (current_cred()->gid)
#define current_euid() (current_cred()->euid)
#define current_egid() (current_cred()->egid)
#define current_suid() (current_cred()->suid)
#define current_sgid() (current_cred()->sgid)
#define current_fsuid() (current_cred()->fsuid)
#define current_fsgid() (current_cred()->fsgid)
#define current_cap() (current_cred()->cap_effective)
#define current_user() (current_cred()->user)
#define current_ucounts() (current_cred()->ucounts)

// Another task's objective credentials: the caller holds the RCU read lock.
static inline const struct cred *__task_cred(const struct task_struct *task)
{
	return rcu_dereference(task->real_cred);
}
#define task_cred_xxx(task, xxx) \
	({ \
		rcu_read_lock(); \
		auto ___val = __task_cred((task))->xxx; \
		rcu_read_unlock(); \
		___val; \
	})
#define task_uid(task) (task_cred_xxx((task), uid))
#define task_euid(task) (task_cred_xxx((task), euid))
#define task_ucounts(task) (task_cred_xxx((task), ucounts))
