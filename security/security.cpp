// The security-module hooks. The common capability rules are the only
// module so far; hooks that only the modules not built yet implement
// allow, as their empty hook lists do.
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/security.h>

extern "C" {

// Empty until the security-module framework's registry is built.
int early_security_init(void)
{
	return 0;
}

// Empty until the security-module framework's registry is built.
int security_init(void)
{
	return 0;
}

// Empty until the lockdown module is built: nothing is locked down.
int security_locked_down(int what)
{
	(void)what;
	return 0;
}

// Setting the wall clock or the timezone needs the time-setting
// capability; the timezone-only form is checked the same way.
int security_settime64(const struct timespec64 *ts, const struct timezone *tz)
{
	(void)ts;
	(void)tz;
	return capable(CAP_SYS_TIME) ? 0 : -EPERM;
}

int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts)
{
	return cap_capable(cred, ns, cap, opts);
}

int security_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
		    kernel_cap_t *permitted)
{
	return cap_capget(target, effective, inheritable, permitted);
}

int security_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
		    const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	return cap_capset(new_cred, old, effective, inheritable, permitted);
}

int security_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags)
{
	return cap_task_fix_setuid(new_cred, old, flags);
}

// No module keeps a credential blob yet: nothing to allocate or free.
int security_prepare_creds(struct cred *new_cred, const struct cred *old, gfp_t gfp)
{
	(void)new_cred, (void)old, (void)gfp;
	return 0;
}

int security_cred_alloc_blank(struct cred *cred, gfp_t gfp)
{
	(void)cred, (void)gfp;
	return 0;
}

void security_cred_free(struct cred *cred)
{
	(void)cred;
}

int security_task_fix_setgid(struct cred *new_cred, const struct cred *old, int flags)
{
	(void)new_cred, (void)old, (void)flags;
	return 0;
}

int security_task_fix_setgroups(struct cred *new_cred, const struct cred *old)
{
	(void)new_cred, (void)old;
	return 0;
}

int security_create_user_ns(const struct cred *cred)
{
	(void)cred;
	return 0;
}

// No module labels tasks: acting as a security id changes nothing.
int security_kernel_act_as(struct cred *new_cred, u32 secid)
{
	(void)new_cred, (void)secid;
	return 0;
}

int security_kernel_create_files_as(struct cred *new_cred, struct inode *inode)
{
	(void)new_cred, (void)inode;
	return 0;
}

// No module knows security contexts: no text names a security id.
int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid)
{
	(void)secdata, (void)seclen;
	*secid = 0;
	return -EOPNOTSUPP;
}

} // extern "C"
