// The identity system calls: each id argument is mapped through the
// caller's user namespace (-1 means unchanged where the call allows it),
// and a change is made on prepared credentials that the capability rules
// check and fix up before they are committed. The 16-bit forms of the
// 32-bit ABI narrow and widen the ids around the same bodies.
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/security.h>
#include <orvek/uaccess.h>
#include <orvek/ucount.h>
#include <orvek/user_namespace.h>
#include <arch/ptrace.h>

extern "C" {

// A new real uid gets its own user record.
static int set_user(struct cred *new_cred)
{
	struct user_struct *new_user = alloc_uid(new_cred->uid);
	if (!new_user)
		return -EAGAIN;
	free_uid(new_cred->user);
	new_cred->user = new_user;
	return 0;
}

// The process limit is not enforced when the ids change: a user over it
// is refused at the next program execution, which this flag asks for.
void flag_nproc_exceeded(struct cred *new_cred)
{
	if (new_cred->ucounts == current_ucounts())
		return;
	if (is_rlimit_overlimit(new_cred->ucounts, UCOUNT_RLIMIT_NPROC, rlimit(RLIMIT_NPROC)) &&
	    new_cred->user != &root_user)
		current->flags |= PF_NPROC_EXCEEDED;
	else
		current->flags &= ~PF_NPROC_EXCEEDED;
}

// Common tail of the uid calls: the capability fix-up, the counts of the
// new (namespace, uid) pair and the process-limit flag, then the commit.
static long finish_setuid(struct cred *new_cred, const struct cred *old, int flags)
{
	long retval = security_task_fix_setuid(new_cred, old, flags);
	if (retval < 0)
		goto error;
	retval = set_cred_ucounts(new_cred);
	if (retval < 0)
		goto error;
	flag_nproc_exceeded(new_cred);
	return commit_creds(new_cred);
error:
	abort_creds(new_cred);
	return retval;
}

static long finish_setgid(struct cred *new_cred, const struct cred *old, int flags)
{
	long retval = security_task_fix_setgid(new_cred, old, flags);
	if (retval < 0) {
		abort_creds(new_cred);
		return retval;
	}
	return commit_creds(new_cred);
}

long __sys_setuid(uid_t uid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_cred;
	long retval;
	kuid_t kuid = make_kuid(ns, uid);

	if (!uid_valid(kuid))
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	old = current_cred();

	retval = -EPERM;
	if (ns_capable_setid(old->user_ns, CAP_SETUID)) {
		new_cred->suid = new_cred->uid = kuid;
		if (!uid_eq(kuid, old->uid)) {
			retval = set_user(new_cred);
			if (retval < 0)
				goto error;
		}
	} else if (!uid_eq(kuid, old->uid) && !uid_eq(kuid, new_cred->suid)) {
		goto error;
	}
	new_cred->fsuid = new_cred->euid = kuid;
	return finish_setuid(new_cred, old, LSM_SETID_ID);
error:
	abort_creds(new_cred);
	return retval;
}

long __sys_setgid(gid_t gid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_cred;
	kgid_t kgid = make_kgid(ns, gid);

	if (!gid_valid(kgid))
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	old = current_cred();

	if (ns_capable_setid(old->user_ns, CAP_SETGID)) {
		new_cred->gid = new_cred->egid = new_cred->sgid = new_cred->fsgid = kgid;
	} else if (gid_eq(kgid, old->gid) || gid_eq(kgid, old->sgid)) {
		new_cred->egid = new_cred->fsgid = kgid;
	} else {
		abort_creds(new_cred);
		return -EPERM;
	}
	return finish_setgid(new_cred, old, LSM_SETID_ID);
}

long __sys_setreuid(uid_t ruid, uid_t euid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_cred;
	long retval;
	kuid_t kruid = make_kuid(ns, ruid), keuid = make_kuid(ns, euid);

	if (ruid != (uid_t)-1 && !uid_valid(kruid))
		return -EINVAL;
	if (euid != (uid_t)-1 && !uid_valid(keuid))
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	old = current_cred();

	retval = -EPERM;
	if (ruid != (uid_t)-1) {
		new_cred->uid = kruid;
		if (!uid_eq(old->uid, kruid) && !uid_eq(old->euid, kruid) &&
		    !ns_capable_setid(old->user_ns, CAP_SETUID))
			goto error;
	}
	if (euid != (uid_t)-1) {
		new_cred->euid = keuid;
		if (!uid_eq(old->uid, keuid) && !uid_eq(old->euid, keuid) && !uid_eq(old->suid, keuid) &&
		    !ns_capable_setid(old->user_ns, CAP_SETUID))
			goto error;
	}
	if (!uid_eq(new_cred->uid, old->uid)) {
		retval = set_user(new_cred);
		if (retval < 0)
			goto error;
	}
	if (ruid != (uid_t)-1 || (euid != (uid_t)-1 && !uid_eq(keuid, old->uid)))
		new_cred->suid = new_cred->euid;
	new_cred->fsuid = new_cred->euid;
	return finish_setuid(new_cred, old, LSM_SETID_RE);
error:
	abort_creds(new_cred);
	return retval;
}

long __sys_setregid(gid_t rgid, gid_t egid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_cred;
	kgid_t krgid = make_kgid(ns, rgid), kegid = make_kgid(ns, egid);

	if (rgid != (gid_t)-1 && !gid_valid(krgid))
		return -EINVAL;
	if (egid != (gid_t)-1 && !gid_valid(kegid))
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	old = current_cred();

	if (rgid != (gid_t)-1) {
		if (gid_eq(old->gid, krgid) || gid_eq(old->egid, krgid) ||
		    ns_capable_setid(old->user_ns, CAP_SETGID))
			new_cred->gid = krgid;
		else
			goto error;
	}
	if (egid != (gid_t)-1) {
		if (gid_eq(old->gid, kegid) || gid_eq(old->egid, kegid) || gid_eq(old->sgid, kegid) ||
		    ns_capable_setid(old->user_ns, CAP_SETGID))
			new_cred->egid = kegid;
		else
			goto error;
	}
	if (rgid != (gid_t)-1 || (egid != (gid_t)-1 && !gid_eq(kegid, old->gid)))
		new_cred->sgid = new_cred->egid;
	new_cred->fsgid = new_cred->egid;
	return finish_setgid(new_cred, old, LSM_SETID_RE);
error:
	abort_creds(new_cred);
	return -EPERM;
}

long __sys_setresuid(uid_t ruid, uid_t euid, uid_t suid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	struct cred *new_cred;
	long retval;
	kuid_t kruid = make_kuid(ns, ruid), keuid = make_kuid(ns, euid), ksuid = make_kuid(ns, suid);

	if ((ruid != (uid_t)-1 && !uid_valid(kruid)) || (euid != (uid_t)-1 && !uid_valid(keuid)) ||
	    (suid != (uid_t)-1 && !uid_valid(ksuid)))
		return -EINVAL;

	// Setting the ids to what they are needs no privilege and changes
	// nothing.
	if ((ruid == (uid_t)-1 || uid_eq(kruid, old->uid)) &&
	    (euid == (uid_t)-1 || (uid_eq(keuid, old->euid) && uid_eq(keuid, old->fsuid))) &&
	    (suid == (uid_t)-1 || uid_eq(ksuid, old->suid)))
		return 0;

	auto is_new = [old](uid_t id, kuid_t kid) {
		return id != (uid_t)-1 && !uid_eq(kid, old->uid) && !uid_eq(kid, old->euid) && !uid_eq(kid, old->suid);
	};
	if ((is_new(ruid, kruid) || is_new(euid, keuid) || is_new(suid, ksuid)) &&
	    !ns_capable_setid(old->user_ns, CAP_SETUID))
		return -EPERM;

	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (ruid != (uid_t)-1) {
		new_cred->uid = kruid;
		if (!uid_eq(kruid, old->uid)) {
			retval = set_user(new_cred);
			if (retval < 0) {
				abort_creds(new_cred);
				return retval;
			}
		}
	}
	if (euid != (uid_t)-1)
		new_cred->euid = keuid;
	if (suid != (uid_t)-1)
		new_cred->suid = ksuid;
	new_cred->fsuid = new_cred->euid;
	return finish_setuid(new_cred, old, LSM_SETID_RES);
}

long __sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kgid_t krgid = make_kgid(ns, rgid), kegid = make_kgid(ns, egid), ksgid = make_kgid(ns, sgid);

	if ((rgid != (gid_t)-1 && !gid_valid(krgid)) || (egid != (gid_t)-1 && !gid_valid(kegid)) ||
	    (sgid != (gid_t)-1 && !gid_valid(ksgid)))
		return -EINVAL;

	if ((rgid == (gid_t)-1 || gid_eq(krgid, old->gid)) &&
	    (egid == (gid_t)-1 || (gid_eq(kegid, old->egid) && gid_eq(kegid, old->fsgid))) &&
	    (sgid == (gid_t)-1 || gid_eq(ksgid, old->sgid)))
		return 0;

	auto is_new = [old](gid_t id, kgid_t kid) {
		return id != (gid_t)-1 && !gid_eq(kid, old->gid) && !gid_eq(kid, old->egid) && !gid_eq(kid, old->sgid);
	};
	if ((is_new(rgid, krgid) || is_new(egid, kegid) || is_new(sgid, ksgid)) &&
	    !ns_capable_setid(old->user_ns, CAP_SETGID))
		return -EPERM;

	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (rgid != (gid_t)-1)
		new_cred->gid = krgid;
	if (egid != (gid_t)-1)
		new_cred->egid = kegid;
	if (sgid != (gid_t)-1)
		new_cred->sgid = ksgid;
	new_cred->fsgid = new_cred->egid;
	return finish_setgid(new_cred, old, LSM_SETID_RES);
}

// Always the old file-system uid as the caller's namespace sees it; the
// change is made only when every check passes.
long __sys_setfsuid(uid_t uid)
{
	const struct cred *old = current_cred();
	const uid_t old_fsuid = from_kuid_munged(old->user_ns, old->fsuid);
	kuid_t kuid = make_kuid(old->user_ns, uid);
	struct cred *new_cred;

	if (!uid_valid(kuid))
		return old_fsuid;
	new_cred = prepare_creds();
	if (!new_cred)
		return old_fsuid;

	if ((uid_eq(kuid, old->uid) || uid_eq(kuid, old->euid) || uid_eq(kuid, old->suid) ||
	     uid_eq(kuid, old->fsuid) || ns_capable_setid(old->user_ns, CAP_SETUID)) &&
	    !uid_eq(kuid, old->fsuid)) {
		new_cred->fsuid = kuid;
		if (security_task_fix_setuid(new_cred, old, LSM_SETID_FS) == 0) {
			commit_creds(new_cred);
			return old_fsuid;
		}
	}
	abort_creds(new_cred);
	return old_fsuid;
}

long __sys_setfsgid(gid_t gid)
{
	const struct cred *old = current_cred();
	const gid_t old_fsgid = from_kgid_munged(old->user_ns, old->fsgid);
	kgid_t kgid = make_kgid(old->user_ns, gid);
	struct cred *new_cred;

	if (!gid_valid(kgid))
		return old_fsgid;
	new_cred = prepare_creds();
	if (!new_cred)
		return old_fsgid;

	if ((gid_eq(kgid, old->gid) || gid_eq(kgid, old->egid) || gid_eq(kgid, old->sgid) ||
	     gid_eq(kgid, old->fsgid) || ns_capable_setid(old->user_ns, CAP_SETGID)) &&
	    !gid_eq(kgid, old->fsgid)) {
		new_cred->fsgid = kgid;
		if (security_task_fix_setgid(new_cred, old, LSM_SETID_FS) == 0) {
			commit_creds(new_cred);
			return old_fsgid;
		}
	}
	abort_creds(new_cred);
	return old_fsgid;
}

static long do_getresuid(uid_t __user *ruidp, uid_t __user *euidp, uid_t __user *suidp)
{
	const struct cred *cred = current_cred();
	const uid_t ids[3] = {from_kuid_munged(cred->user_ns, cred->uid), from_kuid_munged(cred->user_ns, cred->euid),
			      from_kuid_munged(cred->user_ns, cred->suid)};
	uid_t __user *dst[3] = {ruidp, euidp, suidp};
	for (int i = 0; i < 3; i++)
		if (copy_to_user(dst[i], &ids[i], sizeof(ids[i])))
			return -EFAULT;
	return 0;
}

static long do_getresgid(gid_t __user *rgidp, gid_t __user *egidp, gid_t __user *sgidp)
{
	const struct cred *cred = current_cred();
	const gid_t ids[3] = {from_kgid_munged(cred->user_ns, cred->gid), from_kgid_munged(cred->user_ns, cred->egid),
			      from_kgid_munged(cred->user_ns, cred->sgid)};
	gid_t __user *dst[3] = {rgidp, egidp, sgidp};
	for (int i = 0; i < 3; i++)
		if (copy_to_user(dst[i], &ids[i], sizeof(ids[i])))
			return -EFAULT;
	return 0;
}

static long do_getresuid16(old_uid_t __user *ruidp, old_uid_t __user *euidp, old_uid_t __user *suidp)
{
	const struct cred *cred = current_cred();
	const old_uid_t ids[3] = {high2lowuid(from_kuid_munged(cred->user_ns, cred->uid)),
				  high2lowuid(from_kuid_munged(cred->user_ns, cred->euid)),
				  high2lowuid(from_kuid_munged(cred->user_ns, cred->suid))};
	old_uid_t __user *dst[3] = {ruidp, euidp, suidp};
	for (int i = 0; i < 3; i++)
		if (copy_to_user(dst[i], &ids[i], sizeof(ids[i])))
			return -EFAULT;
	return 0;
}

static long do_getresgid16(old_gid_t __user *rgidp, old_gid_t __user *egidp, old_gid_t __user *sgidp)
{
	const struct cred *cred = current_cred();
	const old_gid_t ids[3] = {high2lowgid(from_kgid_munged(cred->user_ns, cred->gid)),
				  high2lowgid(from_kgid_munged(cred->user_ns, cred->egid)),
				  high2lowgid(from_kgid_munged(cred->user_ns, cred->sgid))};
	old_gid_t __user *dst[3] = {rgidp, egidp, sgidp};
	for (int i = 0; i < 3; i++)
		if (copy_to_user(dst[i], &ids[i], sizeof(ids[i])))
			return -EFAULT;
	return 0;
}

static uid_t cur_uid(void) { return from_kuid_munged(current_user_ns(), current_uid()); }
static uid_t cur_euid(void) { return from_kuid_munged(current_user_ns(), current_euid()); }
static gid_t cur_gid(void) { return from_kgid_munged(current_user_ns(), current_gid()); }
static gid_t cur_egid(void) { return from_kgid_munged(current_user_ns(), current_egid()); }

// 64-bit entries: arguments in di, si, dx.
#define ARG64(n) (n == 0 ? regs->di : n == 1 ? regs->si : regs->dx)
// 32-bit entries: arguments in bx, cx, dx, each zero-extended from 32 bits.
#define ARG32(n) ((n == 0 ? regs->bx : n == 1 ? regs->cx : regs->dx) & 0xffffffffUL)

// The entries of both system-call tables, which differ only in where
// their arguments are.
#define SETID_ENTRIES(abi, ARG)                                                                              \
	long abi##getuid(const struct pt_regs *regs) { (void)regs; return cur_uid(); }                      \
	long abi##geteuid(const struct pt_regs *regs) { (void)regs; return cur_euid(); }                    \
	long abi##getgid(const struct pt_regs *regs) { (void)regs; return cur_gid(); }                      \
	long abi##getegid(const struct pt_regs *regs) { (void)regs; return cur_egid(); }                    \
	long abi##setuid(const struct pt_regs *regs) { return __sys_setuid((uid_t)ARG(0)); }                \
	long abi##setgid(const struct pt_regs *regs) { return __sys_setgid((gid_t)ARG(0)); }                \
	long abi##setreuid(const struct pt_regs *regs) { return __sys_setreuid((uid_t)ARG(0), (uid_t)ARG(1)); } \
	long abi##setregid(const struct pt_regs *regs) { return __sys_setregid((gid_t)ARG(0), (gid_t)ARG(1)); } \
	long abi##setresuid(const struct pt_regs *regs)                                                       \
	{                                                                                                     \
		return __sys_setresuid((uid_t)ARG(0), (uid_t)ARG(1), (uid_t)ARG(2));                          \
	}                                                                                                     \
	long abi##setresgid(const struct pt_regs *regs)                                                       \
	{                                                                                                     \
		return __sys_setresgid((gid_t)ARG(0), (gid_t)ARG(1), (gid_t)ARG(2));                          \
	}                                                                                                     \
	long abi##getresuid(const struct pt_regs *regs)                                                       \
	{                                                                                                     \
		return do_getresuid((uid_t __user *)ARG(0), (uid_t __user *)ARG(1), (uid_t __user *)ARG(2));  \
	}                                                                                                     \
	long abi##getresgid(const struct pt_regs *regs)                                                       \
	{                                                                                                     \
		return do_getresgid((gid_t __user *)ARG(0), (gid_t __user *)ARG(1), (gid_t __user *)ARG(2));  \
	}                                                                                                     \
	long abi##setfsuid(const struct pt_regs *regs) { return __sys_setfsuid((uid_t)ARG(0)); }            \
	long abi##setfsgid(const struct pt_regs *regs) { return __sys_setfsgid((gid_t)ARG(0)); }

SETID_ENTRIES(__x64_sys_, ARG64)
SETID_ENTRIES(__ia32_sys_, ARG32)

// 16-bit forms: the ids are cut to 16 bits before 0xffff widens to -1.
#define UID16(n) low2highuid((old_uid_t)ARG32(n))
#define GID16(n) low2highgid((old_gid_t)ARG32(n))

long __ia32_sys_getuid16(const struct pt_regs *regs) { (void)regs; return high2lowuid(cur_uid()); }
long __ia32_sys_geteuid16(const struct pt_regs *regs) { (void)regs; return high2lowuid(cur_euid()); }
long __ia32_sys_getgid16(const struct pt_regs *regs) { (void)regs; return high2lowgid(cur_gid()); }
long __ia32_sys_getegid16(const struct pt_regs *regs) { (void)regs; return high2lowgid(cur_egid()); }
long __ia32_sys_setuid16(const struct pt_regs *regs) { return __sys_setuid(UID16(0)); }
long __ia32_sys_setgid16(const struct pt_regs *regs) { return __sys_setgid(GID16(0)); }
long __ia32_sys_setreuid16(const struct pt_regs *regs) { return __sys_setreuid(UID16(0), UID16(1)); }
long __ia32_sys_setregid16(const struct pt_regs *regs) { return __sys_setregid(GID16(0), GID16(1)); }
long __ia32_sys_setresuid16(const struct pt_regs *regs) { return __sys_setresuid(UID16(0), UID16(1), UID16(2)); }
long __ia32_sys_setresgid16(const struct pt_regs *regs) { return __sys_setresgid(GID16(0), GID16(1), GID16(2)); }
long __ia32_sys_setfsuid16(const struct pt_regs *regs) { return __sys_setfsuid(UID16(0)); }
long __ia32_sys_setfsgid16(const struct pt_regs *regs) { return __sys_setfsgid(GID16(0)); }
long __ia32_sys_getresuid16(const struct pt_regs *regs)
{
	return do_getresuid16((old_uid_t __user *)ARG32(0), (old_uid_t __user *)ARG32(1), (old_uid_t __user *)ARG32(2));
}
long __ia32_sys_getresgid16(const struct pt_regs *regs)
{
	return do_getresgid16((old_gid_t __user *)ARG32(0), (old_gid_t __user *)ARG32(1), (old_gid_t __user *)ARG32(2));
}

} // extern "C"
