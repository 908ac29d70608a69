// FPU state in signal frames: the FP area below each frame is written
// straight from the registers with XSAVE (FXSAVE without it) and loaded
// back with XRSTOR on sigreturn.
//
// The registers are the source and the destination: a save first loads
// the task's image if the registers are not its own, and a restore makes
// them live. Register work runs under the FPU lock with page faults
// disabled; a fault on the user area is fixed up through the exception
// table, the pages are touched outside the section and the operation is
// retried.
#include <arch/extable.h>
#include <arch/fpu.h>
#include <arch/traps.h>
#include <orvek/errno.h>
#include <orvek/highmem.h>
#include <orvek/sched.h>
#include <orvek/preempt.h>
#include <orvek/signal.h>
#include <arch/uaccess.h>
#include <orvek/uaccess.h>

#include "signal_image.h"

// The size of a task's XSAVE image in user memory (standard format).
static u32 user_image_size(void)
{
	return fpu_xsave_enabled() ? fpu_user_cfg.max_size : FXSAVE_SIZE;
}

static u32 signal_area_size(void)
{
	return user_image_size() + (fpu_xsave_enabled() ? FP_XSTATE_MAGIC2_SIZE : 0);
}

extern "C" unsigned long fpu__get_fpstate_size(void)
{
	unsigned long size = fpu_user_cfg.max_size;

	if (fpu_xsave_enabled())
		size += FP_XSTATE_MAGIC2_SIZE;
	// 32-bit programs exist: their frames carry the legacy header.
	return size + FP_IA32_HEADER_SIZE;
}

extern "C" unsigned long fpu__alloc_mathframe(unsigned long sp, int ia32_frame, unsigned long *buf_fx,
					      unsigned long *size)
{
	unsigned long frame_size = signal_area_size();

	*buf_fx = sp = (sp - frame_size) & ~63UL;
	if (ia32_frame) {
		frame_size += FP_IA32_HEADER_SIZE;
		sp -= FP_IA32_HEADER_SIZE;
	}
	*size = frame_size;
	return sp;
}

// Each returns 0, or the trap number of the fault it stopped at.
static int xsave_to_user(void __user *buf, u64 mask)
{
	u32 lo = (u32)mask, hi = (u32)(mask >> 32);
	unsigned long err = lo;

	// ax carries the mask in and the trap number out (0 on success).
	asm volatile("1: xsave64 (%[buf])\n"
		     "   xorl %%eax, %%eax\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
		     : "+a"(err)
		     : [buf] "r"(buf), "d"(hi)
		     : "memory");
	return (int)err;
}

static int fxsave_to_user(void __user *buf)
{
	int err = 0;

	asm volatile("1: fxsaveq (%[buf])\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
		     : "+a"(err)
		     : [buf] "r"(buf)
		     : "memory");
	return err;
}

static int xrstor_from_user(const void __user *buf, u64 mask)
{
	u32 lo = (u32)mask, hi = (u32)(mask >> 32);
	unsigned long err = lo;

	// ax carries the mask in and the trap number out (0 on success).
	asm volatile("1: xrstor64 (%[buf])\n"
		     "   xorl %%eax, %%eax\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
		     : "+a"(err)
		     : [buf] "r"(buf), "d"(hi)
		     : "memory");
	return (int)err;
}

static int fxrstor_from_user(const void __user *buf)
{
	int err = 0;

	asm volatile("1: fxrstorq (%[buf])\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
		     : "+a"(err)
		     : [buf] "r"(buf)
		     : "memory");
	return err;
}

static int save_to_user(void __user *buf_fx)
{
	int err;

	fpregs_lock();
	if (current->thread_info.flags & _TIF_FPU_RELOAD)
		fpregs_restore_userregs();
	pagefault_disable();
	if (fpu_xsave_enabled())
		err = xsave_to_user(buf_fx, fpu_user_cfg.max_features);
	else
		err = fxsave_to_user(buf_fx);
	pagefault_enable();
	fpregs_unlock();
	return err;
}

extern "C" bool copy_fpstate_to_sigframe(void __user *buf, void __user *buf_fx, unsigned long size)
{
	u32 user_size = user_image_size();
	bool xsave = fpu_xsave_enabled();
	struct _fpx_sw_bytes sw = {};

	if (!access_ok(buf, size))
		return false;
	// Reserved header words must read zero in the frame.
	if (xsave && clear_user((u8 __user *)buf_fx + XSAVE_HDR_OFFSET, XSAVE_HDR_SIZE))
		return false;
	for (;;) {
		if (!save_to_user(buf_fx))
			break;
		// Touch the pages outside the register section, then retry.
		if (clear_user(buf_fx, user_size))
			return false;
	}
	// The 32-bit legacy header in front of the image is written by the
	// 32-bit frames.
	fpu_sig_fill_sw_bytes(&sw, user_size, fpu_user_cfg.max_features, buf != buf_fx ? FP_IA32_HEADER_SIZE : 0);
	if (copy_to_user((u8 __user *)buf_fx + FP_SW_BYTES_OFFSET, &sw, sizeof(sw)))
		return false;
	if (xsave) {
		u64 hdr;
		if (put_user((u32)FP_XSTATE_MAGIC2, (u32 __user *)((u8 __user *)buf_fx + user_size)))
			return false;
		if (get_user(hdr, (u64 __user *)((u8 __user *)buf_fx + XSAVE_HDR_OFFSET)) ||
		    put_user(hdr | XFEATURE_MASK_FPSSE, (u64 __user *)((u8 __user *)buf_fx + XSAVE_HDR_OFFSET)))
			return false;
	}
	return true;
}

// The features the image at buf_fx restores, or 0 when it cannot be read.
static u64 check_image(const void __user *buf_fx, u32 user_size)
{
	struct _fpx_sw_bytes sw = {};
	u32 magic2 = 0;

	if (!fpu_xsave_enabled())
		return XFEATURE_MASK_FPSSE;
	if (copy_from_user(&sw, (const u8 __user *)buf_fx + FP_SW_BYTES_OFFSET, sizeof(sw)))
		return 0;
	if (sw.magic1 == FP_XSTATE_MAGIC1 && sw.xstate_size >= FXSAVE_SIZE + XSAVE_HDR_SIZE &&
	    sw.xstate_size <= user_size && sw.xstate_size <= sw.extended_size &&
	    get_user(magic2, (const u32 __user *)((const u8 __user *)buf_fx + sw.xstate_size)))
		return 0;
	return fpu_sig_image_features(&sw, magic2, user_size, fpu_user_cfg.max_features);
}

static bool restore_from_user(const void __user *buf_fx, u64 features, bool fx_only)
{
	u32 user_size = user_image_size();

	for (;;) {
		int err;

		fpregs_lock();
		// Read under the lock: a switch in between would change it.
		bool foreign = current->thread_info.flags & _TIF_FPU_RELOAD;
		pagefault_disable();
		if (!fpu_xsave_enabled()) {
			err = fxrstor_from_user(buf_fx);
		} else if (fx_only) {
			// The image has no valid header: load the legacy area and
			// put every other user component in its initial state.
			err = fxrstor_from_user(buf_fx);
			if (!err)
				restore_fpregs_from_fpstate(&init_fpstate,
							    fpu_user_cfg.max_features & ~XFEATURE_MASK_FPSSE);
		} else {
			err = xrstor_from_user(buf_fx, features);
			if (!err && (fpu_user_cfg.max_features & ~features))
				restore_fpregs_from_fpstate(&init_fpstate, fpu_user_cfg.max_features & ~features);
		}
		pagefault_enable();
		if (!err)
			fpregs_mark_activate();
		else if (foreign)
			// The registers held another task's state, which the
			// partial restore may have changed.
			fpregs_invalidate();
		fpregs_unlock();
		if (!err)
			return true;
		if (err != X86_TRAP_PF)
			return false;
		// Fault the image in for reading and try again.
		u8 probe;
		for (u32 off = 0; off < user_size; off += 4096)
			if (get_user(probe, (const u8 __user *)buf_fx + off))
				return false;
		if (get_user(probe, (const u8 __user *)buf_fx + user_size - 1))
			return false;
	}
}

extern "C" bool fpu__restore_sig(void __user *buf, int ia32_frame)
{
	u32 user_size = user_image_size();
	void __user *buf_fx = buf;
	unsigned long size = signal_area_size();
	u64 features;
	bool ok;

	if (!buf) {
		fpu__clear_user_states();
		return true;
	}
	if (ia32_frame) {
		// 32-bit frames come with the 32-bit signal frames.
		fpu__clear_user_states();
		return false;
	}
	if (!access_ok(buf, size)) {
		fpu__clear_user_states();
		return false;
	}
	features = check_image(buf_fx, user_size);
	ok = features && restore_from_user(buf_fx, features, features == XFEATURE_MASK_FPSSE);
	if (!ok)
		fpu__clear_user_states();
	return ok;
}
