// The common capability rules: which capabilities a credential set holds
// in a user namespace, and what capset and the set-id calls may change.
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/security.h>
#include <orvek/user_namespace.h>

extern "C" {

int cap_capable(const struct cred *cred, struct user_namespace *targ_ns, int cap, unsigned int opts)
{
	struct user_namespace *ns = targ_ns;
	(void)opts;

	for (;;) {
		if (ns == cred->user_ns)
			return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
		// ns cannot lie below the credential's namespace any more.
		if (ns->level <= cred->user_ns->level)
			return -EPERM;
		// The creator of a child namespace holds every capability in it
		// and in all its descendants.
		if (ns->parent == cred->user_ns && uid_eq(ns->owner, cred->euid))
			return 0;
		ns = ns->parent;
	}
}

int cap_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
	       kernel_cap_t *permitted)
{
	rcu_read_guard guard;
	const struct cred *cred = __task_cred(target);
	*effective = cred->cap_effective;
	*inheritable = cred->cap_inheritable;
	*permitted = cred->cap_permitted;
	return 0;
}

int cap_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
	       const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	// Without setpcap, no inheritable bit beyond what the caller holds.
	if (!cap_raised(old->cap_effective, CAP_SETPCAP) &&
	    !cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_permitted)))
		return -EPERM;
	// Never an inheritable bit outside the bounding set.
	if (!cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_bset)))
		return -EPERM;
	if (!cap_issubset(*permitted, old->cap_permitted))
		return -EPERM;
	if (!cap_issubset(*effective, *permitted))
		return -EPERM;

	new_cred->cap_effective = *effective;
	new_cred->cap_inheritable = *inheritable;
	new_cred->cap_permitted = *permitted;
	// Ambient bits must stay both permitted and inheritable.
	new_cred->cap_ambient = cap_intersect(new_cred->cap_ambient, cap_intersect(*permitted, *inheritable));
	return 0;
}

static bool issecure(const struct cred *cred, int bit)
{
	return cred->securebits & issecure_mask(bit);
}

int cap_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags)
{
	switch (flags) {
	case LSM_SETID_RE:
	case LSM_SETID_ID:
	case LSM_SETID_RES:
	case LSM_SETID_FS:
		break;
	default:
		return -EINVAL;
	}

	const struct cred *cur = current_cred();
	if (issecure(cur, SECURE_NO_SETUID_FIXUP))
		return 0;

	const kuid_t root = make_kuid(old->user_ns, 0);

	if (flags == LSM_SETID_FS) {
		if (uid_eq(old->fsuid, root) && !uid_eq(new_cred->fsuid, root))
			new_cred->cap_effective = cap_drop_fs_set(new_cred->cap_effective);
		if (!uid_eq(old->fsuid, root) && uid_eq(new_cred->fsuid, root))
			new_cred->cap_effective = cap_raise_fs_set(new_cred->cap_effective, new_cred->cap_permitted);
		return 0;
	}

	const bool old_root = uid_eq(old->uid, root) || uid_eq(old->euid, root) || uid_eq(old->suid, root);
	const bool new_root =
		uid_eq(new_cred->uid, root) || uid_eq(new_cred->euid, root) || uid_eq(new_cred->suid, root);
	// Leaving root entirely drops the capabilities, so that a later exec
	// cannot regain them through the ambient set either.
	if (old_root && !new_root) {
		if (!issecure(cur, SECURE_KEEP_CAPS)) {
			new_cred->cap_permitted = CAP_EMPTY_SET;
			new_cred->cap_effective = CAP_EMPTY_SET;
		}
		new_cred->cap_ambient = CAP_EMPTY_SET;
	}
	if (uid_eq(old->euid, root) && !uid_eq(new_cred->euid, root))
		new_cred->cap_effective = CAP_EMPTY_SET;
	if (!uid_eq(old->euid, root) && uid_eq(new_cred->euid, root))
		new_cred->cap_effective = new_cred->cap_permitted;
	return 0;
}

} // extern "C"
