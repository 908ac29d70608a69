// Per-process permissions for the large XSAVE components that are not part
// of a thread's default buffer (the tile data), queried and requested
// through arch_prctl.
//
// Process context. Permissions live in the thread-group leader's fpu and
// change under the group's siglock with interrupts off; __state_perm is
// stored with one write, so lock-free readers see the old or new mask.
#include <arch/fpu.h>
#include <arch/prctl.h>
#include <arch/uaccess.h>
#include <orvek/errno.h>
#include <orvek/nospec.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/spinlock.h>
#include <orvek/uaccess.h>

// The first guest state allocation sets this bit: guest permissions are
// fixed from then on.
#define FPU_GUEST_PERM_LOCKED (1ULL << 63)

// The component set a request for component i grants; zero refuses i.
static constexpr u64 xstate_prctl_req[] = {
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, XFEATURE_MASK_XTILE_DATA,
};
static_assert(ARRAY_SIZE(xstate_prctl_req) == XFEATURE_XTILE_DATA + 1);

static struct fpu_state_perm *group_perm(bool guest)
{
	struct fpu *fpu = &current->group_leader->thread.fpu;

	return guest ? &fpu->guest_perm : &fpu->perm;
}

// Every thread's alternate signal stack must still hold a signal frame
// once the user image grows to usize. Called with the siglock held.
static int validate_sigaltstack(unsigned int usize)
{
	unsigned long framesize = get_sigframe_size() - fpu_user_cfg.max_size + usize;
	struct task_struct *t;

	for_each_thread(current, t) {
		if (t->sas_ss_size && t->sas_ss_size < framesize)
			return -ENOSPC;
	}
	return 0;
}

static int __xstate_request_perm(u64 permitted, u64 requested, bool guest)
{
	bool compacted = fpu_xsave_compacted();
	struct fpu_state_perm *perm = group_perm(guest);
	u64 mask = permitted | requested;
	unsigned int ksize, usize;
	int ret;

	// Supervisor components always travel with the host's permission.
	if (!guest)
		mask |= fpu_kernel_cfg.max_features & XFEATURE_MASK_SUPERVISOR_SUPPORTED;
	ksize = xstate_calculate_size(fpu_xstate_layout(), mask, compacted);
	usize = xstate_calculate_size(fpu_xstate_layout(), mask & XFEATURE_MASK_USER_SUPPORTED, false);
	if (!guest) {
		ret = validate_sigaltstack(usize);
		if (ret)
			return ret;
	}
	WRITE_ONCE(perm->__state_perm, mask);
	perm->__state_size = ksize;
	perm->__user_state_size = usize;
	return 0;
}

static int xstate_request_perm(unsigned long idx, bool guest)
{
	struct sighand_struct *sighand = current->sighand;
	u64 permitted, requested;
	int ret;

	if (idx >= ARRAY_SIZE(xstate_prctl_req))
		return -EINVAL;
	requested = xstate_prctl_req[array_index_nospec(idx, ARRAY_SIZE(xstate_prctl_req))];
	if (!requested)
		return -EOPNOTSUPP;
	if ((fpu_user_cfg.max_features & requested) != requested)
		return -EOPNOTSUPP;

	permitted = READ_ONCE(group_perm(guest)->__state_perm);
	if ((permitted & requested) == requested)
		return 0;

	spin_lock_irq(&sighand->siglock);
	permitted = group_perm(guest)->__state_perm;
	if (guest && (permitted & FPU_GUEST_PERM_LOCKED))
		ret = -EBUSY;
	else if ((permitted & requested) == requested)
		ret = 0;
	else
		ret = __xstate_request_perm(permitted, requested, guest);
	spin_unlock_irq(&sighand->siglock);
	return ret;
}

extern "C" long fpu_xstate_prctl(int option, unsigned long arg2)
{
	u64 __user *uptr = (u64 __user *)arg2;
	u64 mask;

	switch (option) {
	case ARCH_GET_XCOMP_SUPP:
		mask = fpu_user_cfg.max_features | fpu_user_cfg.legacy_features;
		break;
	case ARCH_GET_XCOMP_PERM:
		mask = READ_ONCE(group_perm(false)->__state_perm) & XFEATURE_MASK_USER_SUPPORTED;
		break;
	case ARCH_GET_XCOMP_GUEST_PERM:
		mask = READ_ONCE(group_perm(true)->__state_perm) & XFEATURE_MASK_USER_SUPPORTED;
		break;
	case ARCH_REQ_XCOMP_PERM:
		return xstate_request_perm(arg2, false);
	case ARCH_REQ_XCOMP_GUEST_PERM:
		return xstate_request_perm(arg2, true);
	default:
		return -EINVAL;
	}
	return put_user(mask, uptr);
}
