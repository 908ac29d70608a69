// Capability checks and the capget/capset system calls. Which sets a
// credential holds and what a change may do are the security modules'
// rules (security_capable, security_capget, security_capset); this file
// validates, converts and records.
#include <orvek/bug.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/pid.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/security.h>
#include <orvek/uaccess.h>
#include <orvek/user_namespace.h>
#include <arch/ptrace.h>

extern "C" {

int file_caps_enabled = 1;

static int __init file_caps_disable(char *str)
{
	(void)str;
	file_caps_enabled = 0;
	return 1;
}
__setup("no_file_caps", file_caps_disable);

// One flag byte each, set before the message is printed.
static bool warned_v1, warned_v2;

static void warn_legacy_capability_use(void)
{
	if (!__atomic_exchange_n(&warned_v1, true, __ATOMIC_RELAXED))
		pr_info("capability: warning: `%s' uses 32-bit capabilities (legacy support in use)\n",
			current->comm);
}

static void warn_deprecated_v2(void)
{
	if (!__atomic_exchange_n(&warned_v2, true, __ATOMIC_RELAXED))
		pr_info("capability: warning: `%s' uses deprecated v2 capabilities in a way that may be insecure\n",
			current->comm);
}

static int cap_validate_magic(cap_user_header_t header, unsigned *tocopy)
{
	u32 version = 0;

	if (copy_from_user(&version, &header->version, sizeof(version)))
		return -EFAULT;

	switch (version) {
	case _ORVEK_CAPABILITY_VERSION_1:
		warn_legacy_capability_use();
		*tocopy = _ORVEK_CAPABILITY_U32S_1;
		break;
	case _ORVEK_CAPABILITY_VERSION_2:
		warn_deprecated_v2();
		*tocopy = _ORVEK_CAPABILITY_U32S_2;
		break;
	case _ORVEK_CAPABILITY_VERSION_3:
		*tocopy = _ORVEK_CAPABILITY_U32S_3;
		break;
	default:
		version = _KERNEL_CAPABILITY_VERSION;
		if (copy_to_user(&header->version, &version, sizeof(version)))
			return -EFAULT;
		return -EINVAL;
	}
	return 0;
}

static int cap_get_target_pid(pid_t pid, kernel_cap_t *pEp, kernel_cap_t *pIp, kernel_cap_t *pPp)
{
	if (pid && pid != __task_pid_nr_ns(current, PIDTYPE_PID, nullptr)) {
		rcu_read_guard guard;
		struct task_struct *target = find_task_by_vpid(pid);
		if (!target)
			return -ESRCH;
		return security_capget(target, pEp, pIp, pPp);
	}
	return security_capget(current, pEp, pIp, pPp);
}

static long do_capget(cap_user_header_t header, cap_user_data_t dataptr)
{
	struct __user_cap_data_struct kdata[_KERNEL_CAPABILITY_U32S];
	kernel_cap_t pE, pI, pP;
	unsigned tocopy;
	pid_t pid;
	int ret;

	ret = cap_validate_magic(header, &tocopy);
	if (!dataptr || ret)
		return (!dataptr && ret == -EINVAL) ? 0 : ret;

	if (copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	if (pid < 0)
		return -EINVAL;

	ret = cap_get_target_pid(pid, &pE, &pI, &pP);
	if (ret)
		return ret;

	for (unsigned i = 0; i < tocopy; i++) {
		kdata[i].effective = pE.cap[i];
		kdata[i].permitted = pP.cap[i];
		kdata[i].inheritable = pI.cap[i];
	}
	if (copy_to_user(dataptr, kdata, tocopy * sizeof(kdata[0])))
		return -EFAULT;
	return 0;
}

static long do_capset(cap_user_header_t header, const cap_user_data_t data)
{
	struct __user_cap_data_struct kdata[_KERNEL_CAPABILITY_U32S];
	kernel_cap_t inheritable = CAP_EMPTY_SET, permitted = CAP_EMPTY_SET, effective = CAP_EMPTY_SET;
	unsigned tocopy;
	struct cred *new_cred;
	pid_t pid;
	int ret;

	ret = cap_validate_magic(header, &tocopy);
	if (ret)
		return ret;
	if (copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	// Only the caller's own sets can be changed.
	if (pid != 0 && pid != __task_pid_nr_ns(current, PIDTYPE_PID, nullptr))
		return -EPERM;

	if (copy_from_user(kdata, data, tocopy * sizeof(kdata[0])))
		return -EFAULT;
	for (unsigned i = 0; i < tocopy; i++) {
		effective.cap[i] = kdata[i].effective;
		permitted.cap[i] = kdata[i].permitted;
		inheritable.cap[i] = kdata[i].inheritable;
	}
	effective.cap[1] &= CAP_VALID_MASK1;
	permitted.cap[1] &= CAP_VALID_MASK1;
	inheritable.cap[1] &= CAP_VALID_MASK1;

	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	ret = security_capset(new_cred, current_cred(), &effective, &inheritable, &permitted);
	if (ret < 0) {
		abort_creds(new_cred);
		return ret;
	}
	// The audit record of the change joins with the per-call audit context.
	return commit_creds(new_cred);
}

long __x64_sys_capget(const struct pt_regs *regs)
{
	return do_capget((cap_user_header_t)regs->di, (cap_user_data_t)regs->si);
}

long __x64_sys_capset(const struct pt_regs *regs)
{
	return do_capset((cap_user_header_t)regs->di, (cap_user_data_t)regs->si);
}

long __ia32_sys_capget(const struct pt_regs *regs)
{
	return do_capget((cap_user_header_t)(regs->bx & 0xffffffffUL), (cap_user_data_t)(regs->cx & 0xffffffffUL));
}

long __ia32_sys_capset(const struct pt_regs *regs)
{
	return do_capset((cap_user_header_t)(regs->bx & 0xffffffffUL), (cap_user_data_t)(regs->cx & 0xffffffffUL));
}

static bool has_ns_capability_opts(struct task_struct *t, struct user_namespace *ns, int cap, unsigned opts)
{
	rcu_read_guard guard;
	return security_capable(__task_cred(t), ns, cap, opts) == 0;
}

bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return has_ns_capability_opts(t, ns, cap, CAP_OPT_NONE);
}

bool has_capability(struct task_struct *t, int cap)
{
	return has_ns_capability(t, &init_user_ns, cap);
}

bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return has_ns_capability_opts(t, ns, cap, CAP_OPT_NOAUDIT);
}

bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return has_ns_capability_noaudit(t, &init_user_ns, cap);
}

// Only kernel code passes capability numbers: a bad one is a bug.
static void check_cap_number(int cap)
{
	if ((unsigned)cap > CAP_LAST_CAP) {
		pr_crit("capability: capable() called with invalid cap=%u\n", (unsigned)cap);
		BUG();
	}
}

static bool ns_capable_common(struct user_namespace *ns, int cap, unsigned int opts)
{
	check_cap_number(cap);
	if (security_capable(current_cred(), ns, cap, opts) == 0) {
		current->flags |= PF_SUPERPRIV;
		return true;
	}
	return false;
}

bool ns_capable(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NONE);
}

bool ns_capable_noaudit(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NOAUDIT);
}

bool ns_capable_setid(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_INSETID);
}

bool capable(int cap)
{
	return ns_capable(&init_user_ns, cap);
}

bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns)
{
	rcu_read_guard guard;
	const struct cred *cred = rcu_dereference(tsk->ptracer_cred);
	if (!cred)
		return true;
	return security_capable(cred, ns, CAP_SYS_PTRACE, CAP_OPT_NOAUDIT) == 0;
}

} // extern "C"
