// Supplementary groups: a sorted array of kernel gids shared by reference
// between credential sets, and getgroups/setgroups.
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/security.h>
#include <orvek/slab.h>
#include <orvek/sort.h>
#include <orvek/uaccess.h>
#include <orvek/user_namespace.h>
#include <arch/ptrace.h>

extern "C" {

struct group_info *groups_alloc(int gidsetsize)
{
	// The size is computed in unsigned 64-bit arithmetic: a count that
	// overflows makes the allocation fail instead of coming out small.
	if (gidsetsize < 0)
		return nullptr;
	const size_t size = sizeof(struct group_info) + sizeof(kgid_t) * (size_t)gidsetsize;
	struct group_info *gi = (struct group_info *)kvmalloc(size, GFP_KERNEL_ACCOUNT);
	if (!gi)
		return nullptr;
	atomic_set(&gi->usage, 1);
	gi->ngroups = gidsetsize;
	return gi;
}

void groups_free(struct group_info *group_info)
{
	kvfree(group_info);
}

static int gid_cmp(const void *_a, const void *_b)
{
	const kgid_t a = *(const kgid_t *)_a;
	const kgid_t b = *(const kgid_t *)_b;
	return gid_gt(a, b) - gid_lt(a, b);
}

void groups_sort(struct group_info *group_info)
{
	sort(group_info->gid, group_info->ngroups, sizeof(*group_info->gid), gid_cmp, nullptr);
}

int groups_search(const struct group_info *group_info, kgid_t grp)
{
	unsigned int left, right;

	if (!group_info)
		return 0;
	left = 0;
	right = group_info->ngroups;
	while (left < right) {
		const unsigned int mid = (left + right) / 2;
		if (gid_gt(grp, group_info->gid[mid]))
			left = mid + 1;
		else if (gid_lt(grp, group_info->gid[mid]))
			right = mid;
		else
			return 1;
	}
	return 0;
}

void set_groups(struct cred *new_cred, struct group_info *group_info)
{
	put_group_info(new_cred->group_info);
	get_group_info(group_info);
	new_cred->group_info = group_info;
}

int set_current_groups(struct group_info *group_info)
{
	struct cred *new_cred;
	const struct cred *old;
	int retval;

	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	old = current_cred();
	set_groups(new_cred, group_info);
	retval = security_task_fix_setgroups(new_cred, old);
	if (retval < 0) {
		abort_creds(new_cred);
		return retval;
	}
	return commit_creds(new_cred);
}

bool may_setgroups(void)
{
	struct user_namespace *user_ns = current_user_ns();
	return ns_capable_setid(user_ns, CAP_SETGID) && userns_may_setgroups(user_ns);
}

int in_group_p(kgid_t grp)
{
	const struct cred *cred = current_cred();
	if (gid_eq(grp, cred->fsgid))
		return 1;
	return groups_search(cred->group_info, grp);
}

int in_egroup_p(kgid_t grp)
{
	const struct cred *cred = current_cred();
	if (gid_eq(grp, cred->egid))
		return 1;
	return groups_search(cred->group_info, grp);
}

// Each group read from user space becomes a kernel gid of the caller's
// namespace; an id without a mapping refuses the whole list.
static int groups_from_user(struct group_info *group_info, gid_t __user *grouplist)
{
	struct user_namespace *user_ns = current_user_ns();
	for (int i = 0; i < group_info->ngroups; i++) {
		gid_t gid;
		if (copy_from_user(&gid, grouplist + i, sizeof(gid)))
			return -EFAULT;
		const kgid_t kgid = make_kgid(user_ns, gid);
		if (!gid_valid(kgid))
			return -EINVAL;
		group_info->gid[i] = kgid;
	}
	return 0;
}

static int groups_to_user(gid_t __user *grouplist, const struct group_info *group_info)
{
	struct user_namespace *user_ns = current_user_ns();
	for (int i = 0; i < group_info->ngroups; i++) {
		const gid_t gid = from_kgid_munged(user_ns, group_info->gid[i]);
		if (copy_to_user(grouplist + i, &gid, sizeof(gid)))
			return -EFAULT;
	}
	return 0;
}

int groups16_from_user(struct group_info *group_info, old_gid_t __user *grouplist)
{
	struct user_namespace *user_ns = current_user_ns();
	for (int i = 0; i < group_info->ngroups; i++) {
		old_gid_t group;
		if (copy_from_user(&group, grouplist + i, sizeof(group)))
			return -EFAULT;
		const kgid_t kgid = make_kgid(user_ns, low2highgid(group));
		if (!gid_valid(kgid))
			return -EINVAL;
		group_info->gid[i] = kgid;
	}
	return 0;
}

int groups16_to_user(old_gid_t __user *grouplist, struct group_info *group_info)
{
	struct user_namespace *user_ns = current_user_ns();
	for (int i = 0; i < group_info->ngroups; i++) {
		const old_gid_t group = high2lowgid(from_kgid_munged(user_ns, group_info->gid[i]));
		if (copy_to_user(grouplist + i, &group, sizeof(group)))
			return -EFAULT;
	}
	return 0;
}

static long do_getgroups(int gidsetsize, void __user *grouplist, bool sixteen)
{
	const struct cred *cred = current_cred();
	const int n = cred->group_info->ngroups;

	if (gidsetsize < 0)
		return -EINVAL;
	if (gidsetsize == 0)
		return n;
	if (gidsetsize < n)
		return -EINVAL;
	const int ret = sixteen ? groups16_to_user((old_gid_t __user *)grouplist, cred->group_info)
				: groups_to_user((gid_t __user *)grouplist, cred->group_info);
	return ret ? ret : n;
}

static long do_setgroups(int gidsetsize, void __user *grouplist, bool sixteen)
{
	struct group_info *group_info;
	int retval;

	if (!may_setgroups())
		return -EPERM;
	if ((unsigned int)gidsetsize > NGROUPS_MAX)
		return -EINVAL;

	group_info = groups_alloc(gidsetsize);
	if (!group_info)
		return -ENOMEM;
	retval = sixteen ? groups16_from_user(group_info, (old_gid_t __user *)grouplist)
			 : groups_from_user(group_info, (gid_t __user *)grouplist);
	if (retval) {
		put_group_info(group_info);
		return retval;
	}
	groups_sort(group_info);
	retval = set_current_groups(group_info);
	put_group_info(group_info);
	return retval;
}

long __x64_sys_getgroups(const struct pt_regs *regs)
{
	return do_getgroups((int)regs->di, (void __user *)regs->si, false);
}

long __x64_sys_setgroups(const struct pt_regs *regs)
{
	return do_setgroups((int)regs->di, (void __user *)regs->si, false);
}

long __ia32_sys_getgroups(const struct pt_regs *regs)
{
	return do_getgroups((int)regs->bx, (void __user *)(regs->cx & 0xffffffffUL), false);
}

long __ia32_sys_setgroups(const struct pt_regs *regs)
{
	return do_setgroups((int)regs->bx, (void __user *)(regs->cx & 0xffffffffUL), false);
}

long __ia32_sys_getgroups16(const struct pt_regs *regs)
{
	return do_getgroups((int)regs->bx, (void __user *)(regs->cx & 0xffffffffUL), true);
}

long __ia32_sys_setgroups16(const struct pt_regs *regs)
{
	return do_setgroups((int)regs->bx, (void __user *)(regs->cx & 0xffffffffUL), true);
}

} // extern "C"
