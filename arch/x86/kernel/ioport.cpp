// I/O port permissions of user threads: ioperm's per-thread bitmap and
// iopl's emulated privilege level. The real IOPL of the flags register is
// never raised; level 3 is granted by the TSS map that allows every port.
// A thread's bitmap reaches this CPU's TSS on its way to user mode, and
// only when the TSS holds another generation of it.
//
// A bitmap is changed only by its own thread; children forked while the
// thread had it share it by reference count, and whoever changes a shared
// one copies it first.
#include <orvek/atomic.h>
#include <orvek/bitmap.h>
#include <orvek/bug.h>
#include <orvek/capability.h>
#include <orvek/errno.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/refcount.h>
#include <orvek/sched.h>
#include <orvek/security.h>
#include <orvek/slab.h>
#include <orvek/string.h>

#include <arch/desc.h>
#include <arch/io_bitmap.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>

#define LOCKDOWN_IOPORT 7

struct io_bitmap {
	u64 sequence;  // io_bitmap_sequence when it last changed
	refcount_t refcnt;
	unsigned int max;  // bytes holding any allowed port, a multiple of 8
	unsigned long bitmap[IO_BITMAP_LONGS];
};

static atomic64_t io_bitmap_sequence;

static inline void set_io_flag(struct task_struct *tsk)
{
	__atomic_fetch_or(&tsk->thread_info.flags, _TIF_IO_BITMAP_VALID, __ATOMIC_SEQ_CST);
}

static inline void clear_io_flag(struct task_struct *tsk)
{
	__atomic_fetch_and(&tsk->thread_info.flags, ~_TIF_IO_BITMAP_VALID, __ATOMIC_SEQ_CST);
}

// Whether the task asks for ports through the TSS.
static inline bool test_io_flag(struct task_struct *tsk)
{
	return __atomic_load_n(&tsk->thread_info.flags, __ATOMIC_RELAXED) & _TIF_IO_BITMAP_VALID;
}

extern "C" void io_bitmap_share(struct task_struct *tsk)
{
	// Only a bitmap's reference is shared; level 3 needs none.
	if (current->thread.io_bitmap) {
		refcount_inc(&current->thread.io_bitmap->refcnt);
		tsk->thread.io_bitmap = current->thread.io_bitmap;
	}
	set_io_flag(tsk);
}

extern "C" void task_update_io_bitmap(struct task_struct *tsk)
{
	struct thread_struct *t = &tsk->thread;

	if (t->iopl_emul == 3 || t->io_bitmap) {
		set_io_flag(tsk);
	} else {
		clear_io_flag(tsk);
		preempt_disable();
		native_tss_update_io_bitmap();
		preempt_enable();
	}
}

extern "C" void io_bitmap_exit(struct task_struct *tsk)
{
	struct io_bitmap *iobm = tsk->thread.io_bitmap;

	tsk->thread.io_bitmap = nullptr;
	if (tsk == current)
		task_update_io_bitmap(tsk);
	if (iobm && refcount_dec_and_test(&iobm->refcnt))
		kfree(iobm);
}

static inline void tss_set_offset(struct tss_struct *tss, unsigned long offset)
{
	tss->x86_tss.io_bitmap_base = (u16)offset;
}

// Installs the current thread's ports in this CPU's TSS. Called with
// preemption or interrupts off (the exit to user mode): the TSS is this
// CPU's.
extern "C" void native_tss_update_io_bitmap(void)
{
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);
	struct thread_struct *t = &current->thread;

	if (!test_io_flag(current)) {
		tss_set_offset(tss, IO_BITMAP_OFFSET_INVALID);
		return;
	}
	if (t->iopl_emul == 3) {
		tss_set_offset(tss, IO_BITMAP_OFFSET_VALID_ALL);
		return;
	}
	struct io_bitmap *iobm = t->io_bitmap;

	if (WARN_ON_ONCE(!iobm)) {
		clear_io_flag(current);
		tss_set_offset(tss, IO_BITMAP_OFFSET_INVALID);
		return;
	}
	if (tss->io_bitmap.prev_sequence != iobm->sequence) {
		// Bytes past the old copy's end that the new one no longer
		// allows are overwritten too.
		unsigned int bytes = iobm->max > tss->io_bitmap.prev_max ? iobm->max : tss->io_bitmap.prev_max;

		memcpy(tss->io_bitmap.bitmap, iobm->bitmap, bytes);
		tss->io_bitmap.prev_max = iobm->max;
		tss->io_bitmap.prev_sequence = iobm->sequence;
	}
	tss_set_offset(tss, IO_BITMAP_OFFSET_VALID_MAP);
}

// This CPU's TSS maps at boot: nothing allowed in the copy, everything in
// the all-ports map, and the all-ones byte after each.
extern "C" void tss_init_io_bitmap(struct tss_struct *tss)
{
	memset(tss->io_bitmap.bitmap, 0xff, sizeof(tss->io_bitmap.bitmap));
	memset(tss->io_bitmap.mapall, 0, sizeof(tss->io_bitmap.mapall));
	tss->io_bitmap.mapall[IO_BITMAP_LONGS] = ~0UL;
	tss->io_bitmap.prev_sequence = 0;
	tss->io_bitmap.prev_max = 0;
	tss_set_offset(tss, IO_BITMAP_OFFSET_INVALID);
}

extern "C" long ksys_ioperm(unsigned long from, unsigned long num, int turn_on)
{
	struct thread_struct *t = &current->thread;
	struct io_bitmap *iobm;
	unsigned int i, max;

	if (from + num <= from || from + num > IO_BITMAP_BITS)
		return -EINVAL;
	if (turn_on && (!capable(CAP_SYS_RAWIO) || security_locked_down(LOCKDOWN_IOPORT)))
		return -EPERM;

	iobm = t->io_bitmap;
	if (!iobm) {
		if (!turn_on)
			return 0;
		iobm = (struct io_bitmap *)kmalloc(sizeof(*iobm), GFP_KERNEL);
		if (!iobm)
			return -ENOMEM;
		memset(iobm->bitmap, 0xff, sizeof(iobm->bitmap));
		refcount_set(&iobm->refcnt, 1);
	}
	// A bitmap shared with a parent or child is copied before it changes.
	if (refcount_read(&iobm->refcnt) > 1) {
		struct io_bitmap *copy = (struct io_bitmap *)kmemdup(iobm, sizeof(*iobm), GFP_KERNEL);

		if (!copy)
			return -ENOMEM;
		refcount_set(&copy->refcnt, 1);
		io_bitmap_exit(current);
		iobm = copy;
	}
	t->io_bitmap = iobm;
	set_io_flag(current);

	if (turn_on)
		bitmap_clear(iobm->bitmap, (unsigned int)from, (unsigned int)num);
	else
		bitmap_set(iobm->bitmap, (unsigned int)from, (unsigned int)num);

	// The last word that allows any port ends the part worth copying.
	for (max = 0, i = 0; i < IO_BITMAP_LONGS; i++) {
		if (iobm->bitmap[i] != ~0UL)
			max = i + 1;
	}
	if (!max) {
		io_bitmap_exit(current);
		return 0;
	}
	iobm->max = max * sizeof(unsigned long);
	iobm->sequence = (u64)atomic64_inc_return(&io_bitmap_sequence);
	return 0;
}

static long do_iopl(unsigned int level)
{
	struct thread_struct *t = &current->thread;

	if (level > 3)
		return -EINVAL;
	if (level == t->iopl_emul)
		return 0;
	if (level > t->iopl_emul && (!capable(CAP_SYS_RAWIO) || security_locked_down(LOCKDOWN_IOPORT)))
		return -EPERM;
	t->iopl_emul = level;
	task_update_io_bitmap(current);
	return 0;
}

extern "C" long __x64_sys_ioperm(const struct pt_regs *regs)
{
	return ksys_ioperm(regs->di, regs->si, (int)regs->dx);
}
extern "C" long __ia32_sys_ioperm(const struct pt_regs *regs)
{
	return ksys_ioperm((u32)regs->bx, (u32)regs->cx, (int)regs->dx);
}
extern "C" long __x64_sys_iopl(const struct pt_regs *regs)
{
	return do_iopl((unsigned int)regs->di);
}
extern "C" long __ia32_sys_iopl(const struct pt_regs *regs)
{
	return do_iopl((unsigned int)regs->bx);
}
