// FPU state through the processor: every enabled XSAVE component survives
// a restore and a save unchanged; kernel FPU sections open and close.
#include <arch/fpu.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/ktest.h>
#include <orvek/string.h>

static struct fpstate image_in, image_out;

static void fill(void *p, size_t n, u8 seed)
{
	u8 *b = (u8 *)p;
	for (size_t i = 0; i < n; i++)
		b[i] = (u8)(seed + i * 13 + 1);
}

// A legacy area the processor accepts: default control words, patterned
// x87 and XMM registers.
static void fill_legacy(struct fxregs_state *fx)
{
	fx->cwd = 0x37f;
	fx->mxcsr = MXCSR_DEFAULT;
	for (int r = 0; r < 8; r++)
		fill((u8 *)fx->st_space + 16 * r, 10, (u8)(0x40 + r));
	fill(fx->xmm_space, sizeof(fx->xmm_space), 0x90);
}

static void compare_legacy(struct ktest *t, const struct fxregs_state *a, const struct fxregs_state *b)
{
	for (int r = 0; r < 8; r++)
		KT_EXPECT_EQ(memcmp((const u8 *)a->st_space + 16 * r, (const u8 *)b->st_space + 16 * r, 10), 0);
	KT_EXPECT_EQ(memcmp(a->xmm_space, b->xmm_space, sizeof(a->xmm_space)), 0);
	KT_EXPECT_EQ(a->mxcsr, b->mxcsr);
	KT_EXPECT_EQ(a->cwd, b->cwd);
}

KTEST(x86_fpu, round_trip_of_every_enabled_component)
{
	memset(&image_in, 0, sizeof(image_in));
	memset(&image_out, 0, sizeof(image_out));
	fill_legacy(&image_in.regs.fxsave);
	struct fpu out = {};
	out.fpstate = &image_out;

	kernel_fpu_begin_mask(KFPU_387 | KFPU_MXCSR);
	if (!fpu_xsave_enabled()) {
		restore_fpregs_from_fpstate(&image_in, XFEATURE_MASK_FPSSE);
		save_fpregs_to_fpstate(&out);
		compare_legacy(t, &image_in.regs.fxsave, &image_out.regs.fxsave);
	} else {
		u64 features = fpu_kernel_cfg.max_features;
		image_in.xfeatures = image_out.xfeatures = features;
		image_in.regs.xsave.header.xfeatures = features;
		if (fpu_xsave_compacted())
			image_in.regs.xsave.header.xcomp_bv = XCOMP_BV_COMPACTED_FORMAT | features;
		const struct xstate_layout *l = fpu_xstate_layout();
		for (int i = 2; i < XFEATURE_MAX; i++) {
			if (!(features & (1ULL << i)))
				continue;
			u8 *p = (u8 *)get_xsave_addr(&image_in.regs.xsave, i);
			KT_EXPECT(p != nullptr);
			if (!p)
				continue;
			fill(p, l->sizes[i], (u8)(i * 17));
			if (i == XFEATURE_BNDCSR) {
				// BNDCFGU with its reserved bits clear.
				memset(p, 0, l->sizes[i]);
				p[1] = 0x10;
			}
			if (i == XFEATURE_PKRU)
				memset(p + 4, 0, 4);
		}
		restore_fpregs_from_fpstate(&image_in, features);
		save_fpregs_to_fpstate(&out);
		compare_legacy(t, &image_in.regs.fxsave, &image_out.regs.fxsave);
		KT_EXPECT_EQ(image_out.regs.xsave.header.xfeatures & features, features);
		for (int i = 2; i < XFEATURE_MAX; i++) {
			if (!(features & (1ULL << i)))
				continue;
			const void *a = get_xsave_addr(&image_in.regs.xsave, i);
			const void *b = get_xsave_addr(&image_out.regs.xsave, i);
			KT_EXPECT(b != nullptr);
			if (a && b)
				KT_EXPECT_EQ(memcmp(a, b, l->sizes[i]), 0);
		}
	}
	// Leave nothing of the patterns in the registers.
	restore_fpregs_from_fpstate(&init_fpstate, fpu_xsave_enabled() ? fpu_kernel_cfg.max_features : 3);
	KT_EXPECT(!irq_fpu_usable());
	kernel_fpu_end();
	KT_EXPECT(irq_fpu_usable());
}

KTEST(x86_fpu, configuration_is_consistent)
{
	KT_EXPECT_EQ(fpu_kernel_cfg.max_features & 3, fpu_xsave_enabled() ? 3u : 0u);
	KT_EXPECT(fpu_kernel_cfg.default_size <= fpu_kernel_cfg.max_size);
	KT_EXPECT(fpu_user_cfg.default_size <= fpu_user_cfg.max_size);
	KT_EXPECT(fpu_kernel_cfg.default_size >= FXSAVE_SIZE);
	KT_EXPECT(mxcsr_feature_mask & 0xffbf);
	KT_EXPECT_EQ(init_fpstate.regs.fxsave.mxcsr, (u32)MXCSR_DEFAULT);
	KT_EXPECT_EQ(init_fpstate.regs.fxsave.cwd, 0x37f);
	const char *name = nullptr;
	KT_EXPECT_EQ(cpu_has_xfeatures(XFEATURE_MASK_FPSSE, &name), fpu_xsave_enabled() ? 1 : 0);
	KT_EXPECT_EQ(cpu_has_xfeatures(1ULL << XFEATURE_LBR, &name), 0);
	KT_EXPECT_STREQ(name, "unknown xstate feature");
}

// Every task's embedded buffer holds the default features, and a task's
// state is its own buffer, never its parent's.
KTEST(x86_fpu, task_buffer_holds_the_default_features)
{
	struct fpu *fpu = &current->thread.fpu;

	KT_EXPECT(fpu_kernel_cfg.default_size <= sizeof(fpu->__fpstate.regs));
	KT_EXPECT(fpu->fpstate == &fpu->__fpstate);
	KT_EXPECT_EQ(fpu->fpstate->size, fpu_kernel_cfg.default_size);
	KT_EXPECT_EQ(fpu->fpstate->xfeatures, fpu_kernel_cfg.default_features);
}

static struct fpstate user_image, junk_image;

static void legacy_image(struct fpstate *fps, u8 seed)
{
	memset(fps, 0, sizeof(*fps));
	fill_legacy(&fps->regs.fxsave);
	fill(fps->regs.fxsave.xmm_space, sizeof(fps->regs.fxsave.xmm_space), seed);
	if (fpu_xsave_enabled()) {
		fps->xfeatures = XFEATURE_MASK_FPSSE;
		fps->regs.xsave.header.xfeatures = XFEATURE_MASK_FPSSE;
		if (fpu_xsave_compacted())
			fps->regs.xsave.header.xcomp_bv = XCOMP_BV_COMPACTED_FORMAT | XFEATURE_MASK_FPSSE;
	}
}

// A kernel FPU section entered while a user task's registers are live
// saves them into the task's image first; the return to user mode then
// brings them back. The test thread stands in for the user task for the
// length of the case, with preemption off.
KTEST(x86_fpu, kernel_section_keeps_live_user_registers)
{
	struct task_struct *me = current;
	struct fpu *fpu = &me->thread.fpu;
	unsigned int flags = me->flags;
	struct fpu out = {};

	legacy_image(&user_image, 0x21);
	legacy_image(&junk_image, 0x77);
	out.fpstate = &image_out;
	preempt_disable();
	me->flags &= ~(PF_KTHREAD | PF_IO_WORKER);

	fpregs_lock();
	restore_fpregs_from_fpstate(&user_image, XFEATURE_MASK_FPSTATE);
	fpregs_mark_activate();
	fpregs_unlock();
	memset(&fpu->fpstate->regs, 0, FXSAVE_SIZE);

	kernel_fpu_begin();
	restore_fpregs_from_fpstate(&junk_image, XFEATURE_MASK_FPSTATE);
	kernel_fpu_end();
	KT_EXPECT(me->thread_info.flags & _TIF_FPU_RELOAD);
	compare_legacy(t, &user_image.regs.fxsave, &fpu->fpstate->regs.fxsave);

	switch_fpu_return();
	KT_EXPECT(!(me->thread_info.flags & _TIF_FPU_RELOAD));
	memset(&image_out, 0, sizeof(image_out));
	image_out.xfeatures = fpu->fpstate->xfeatures;
	save_fpregs_to_fpstate(&out);
	compare_legacy(t, &user_image.regs.fxsave, &image_out.regs.fxsave);

	// Back to a kernel thread: its registers are nobody's state again.
	me->flags = flags;
	fpregs_invalidate();
	__atomic_fetch_or(&me->thread_info.flags, _TIF_FPU_RELOAD, __ATOMIC_SEQ_CST);
	preempt_enable();
}

// The return to user mode reloads the image only when this CPU's
// registers are not the task's: a task that comes back to the CPU it
// left, with no other user of the registers in between, keeps them as
// they are; once they are invalidated it gets its image back.
KTEST(x86_fpu, reload_only_when_the_registers_are_not_the_tasks)
{
	struct task_struct *me = current;
	struct fpu *fpu = &me->thread.fpu;
	unsigned int flags = me->flags;
	struct fpu out = {};

	legacy_image(&user_image, 0x31);
	legacy_image(&junk_image, 0x55);
	out.fpstate = &image_out;
	preempt_disable();
	me->flags &= ~(PF_KTHREAD | PF_IO_WORKER);

	fpregs_lock();
	restore_fpregs_from_fpstate(&user_image, XFEATURE_MASK_FPSTATE);
	fpregs_mark_activate();
	fpregs_unlock();
	// What a switch out and back in on this CPU leaves behind.
	switch_fpu_prepare(me, smp_processor_id());
	switch_fpu_finish(me);
	memcpy(&fpu->fpstate->regs, &junk_image.regs, FXSAVE_SIZE + XSAVE_HDR_SIZE);

	static const bool invalidate[] = {false, true};
	for (bool inv : invalidate) {
		if (inv) {
			fpregs_invalidate();
			__atomic_fetch_or(&me->thread_info.flags, _TIF_FPU_RELOAD, __ATOMIC_SEQ_CST);
		}
		switch_fpu_return();
		memset(&image_out, 0, sizeof(image_out));
		image_out.xfeatures = fpu->fpstate->xfeatures;
		save_fpregs_to_fpstate(&out);
		compare_legacy(t, inv ? &junk_image.regs.fxsave : &user_image.regs.fxsave, &image_out.regs.fxsave);
	}

	me->flags = flags;
	fpregs_invalidate();
	__atomic_fetch_or(&me->thread_info.flags, _TIF_FPU_RELOAD, __ATOMIC_SEQ_CST);
	preempt_enable();
}
