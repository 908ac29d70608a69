// The caller's credentials as the permission checks ask for them, and
// inert stand-ins of the services the timestamp code links against but
// these tables never reach.
#include <gtest/gtest.h>

#include "kernel_names.h"

#include <orvek/cred.h>
#include <orvek/fs.h>
#include <orvek/namei.h>
#include <orvek/sched.h>

#include "tables_doubles.h"

int sysctl_protected_fifos;
int sysctl_protected_regular;

namespace {
struct task_struct task;
struct cred caller_cred;
gid_t caller_group;
u64 caller_caps;
} // namespace

void tables::set_caller(uid_t fsuid, gid_t group, u64 caps)
{
	caller_cred.fsuid = KUIDT_INIT(fsuid);
	caller_group = group;
	caller_caps = caps;
	task.cred = &caller_cred;
}

extern "C" struct task_struct *get_current(void)
{
	return &task;
}
extern "C" int in_group_p(kgid_t grp)
{
	return __kgid_val(grp) == caller_group;
}
extern "C" bool capable(int cap)
{
	return caller_caps & (1ULL << cap);
}

#define UNREACHED(decl, ret)                                          \
	extern "C" decl                                               \
	{                                                             \
		ADD_FAILURE() << "unexpected call";                   \
		ret;                                                  \
	}
UNREACHED(void __mark_inode_dirty(struct inode *, int), return)
UNREACHED(void __mnt_drop_write(struct vfsmount *), return)
UNREACHED(int __mnt_want_write(struct vfsmount *), return 0)
UNREACHED(bool __percpu_down_read(struct percpu_rw_semaphore *, bool), return true)
UNREACHED(bool inode_maybe_inc_iversion(struct inode *, bool), return false)
UNREACHED(void ktime_get_coarse_real_ts64(struct timespec64 *), return)
UNREACHED(int notify_change(struct dentry *, struct iattr *, struct inode **), return 0)
UNREACHED(int rcuwait_wake_up(struct rcuwait *), return 0)
UNREACHED(int security_inode_need_killpriv(struct dentry *), return 0)
UNREACHED(int setattr_should_drop_suidgid(struct mnt_idmap *, struct inode *), return 0)
