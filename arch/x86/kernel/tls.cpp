// Thread-local storage descriptors: set_thread_area, get_thread_area and
// the TLS register set. Each thread owns three descriptors for GDT
// entries 12-14; the context switch copies them into the CPU's GDT.
#include <arch/desc.h>
#include <arch/ptrace.h>
#include <arch/thread_struct.h>
#include <arch/tls.h>
#include <orvek/errno.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>

#define TLS_SIZE (GDT_ENTRY_TLS_ENTRIES * 8)
#define TLS_REGSET_SIZE (GDT_ENTRY_TLS_ENTRIES * (int)sizeof(struct user_desc))

static u32 user_desc_flags(const struct user_desc *info)
{
	u32 w;
	__builtin_memcpy(&w, (const char *)info + 12, sizeof(w));
	return w;
}

// Empty: read_exec_only and seg_not_present only; zero: no flags at all.
// Both need base and limit 0; lm is not looked at.
static bool LDT_empty(const struct user_desc *info)
{
	return info->base_addr == 0 && info->limit == 0 && (user_desc_flags(info) & 0x7f) == 0x28;
}

static bool LDT_zero(const struct user_desc *info)
{
	return info->base_addr == 0 && info->limit == 0 && (user_desc_flags(info) & 0x7f) == 0;
}

static bool tls_desc_okay(const struct user_desc *info)
{
	if (LDT_empty(info) || LDT_zero(info))
		return true;
	// Only 32-bit, present data segments.
	return info->seg_32bit && info->contents <= 1 && !info->seg_not_present;
}

extern "C" void fill_desc_from_user(struct desc_struct *desc, const struct user_desc *info)
{
	*desc = {};
	desc->limit0 = info->limit & 0xffff;
	desc->limit1 = (info->limit >> 16) & 0xf;
	desc->base0 = info->base_addr & 0xffff;
	desc->base1 = (info->base_addr >> 16) & 0xff;
	desc->base2 = (info->base_addr >> 24) & 0xff;
	desc->type = 1 | (!info->read_exec_only << 1) | (info->contents << 2);
	desc->s = 1;
	desc->dpl = 3;
	desc->p = !info->seg_not_present;
	desc->avl = info->useable;
	desc->l = 0;
	desc->d = info->seg_32bit;
	desc->g = info->limit_in_pages;
}

extern "C" void fill_user_desc(struct user_desc *info, int idx, const struct desc_struct *desc)
{
	memset(info, 0, sizeof(*info));
	info->entry_number = (unsigned int)idx;
	info->base_addr = desc->base0 | ((u32)desc->base1 << 16) | ((u32)desc->base2 << 24);
	info->limit = desc->limit0 | ((u32)desc->limit1 << 16);
	info->seg_32bit = desc->d;
	info->contents = desc->type >> 2;
	info->read_exec_only = !(desc->type & 2);
	info->limit_in_pages = desc->g;
	info->seg_not_present = !desc->p;
	info->useable = desc->avl;
	info->lm = desc->l;
}

// Copies the thread's three descriptors into this CPU's GDT.
extern "C" void load_TLS(struct thread_struct *t, unsigned int cpu)
{
	(void)cpu;
	struct desc_ptr gdt;
	native_store_gdt(&gdt);
	memcpy((char *)gdt.address + GDT_ENTRY_TLS_MIN * 8, t->tls_array, TLS_SIZE);
}

static void set_tls_desc(struct task_struct *p, int idx, const struct user_desc *info, int n)
{
	struct thread_struct *t = &p->thread;
	struct desc_struct *desc = &t->tls_array[idx - GDT_ENTRY_TLS_MIN];
	preempt_disable();
	for (; n > 0; n--, info++, desc++) {
		if (LDT_empty(info) || LDT_zero(info))
			*desc = {};
		else
			fill_desc_from_user(desc, info);
	}
	if (p == current)
		load_TLS(t, smp_processor_id());
	preempt_enable();
}

static int get_free_idx(void)
{
	struct thread_struct *t = &current->thread;
	for (int idx = 0; idx < GDT_ENTRY_TLS_ENTRIES; idx++) {
		const struct desc_struct *d = &t->tls_array[idx];
		static const struct desc_struct zero = {};
		if (!memcmp(d, &zero, sizeof(*d)))
			return idx + GDT_ENTRY_TLS_MIN;
	}
	return -ESRCH;
}

static inline unsigned short read_seg(int which)
{
	unsigned short sel;
	switch (which) {
	case 0: asm volatile("mov %%ds, %0" : "=r"(sel)); break;
	case 1: asm volatile("mov %%es, %0" : "=r"(sel)); break;
	default: asm volatile("mov %%fs, %0" : "=r"(sel)); break;
	}
	return sel;
}

// The calling thread's CPU caches descriptors per segment register:
// reload each one that uses the changed selector.
static void reload_segments_using(unsigned short sel)
{
	if (read_seg(0) == sel)
		asm volatile("mov %0, %%ds" : : "r"(sel));
	if (read_seg(1) == sel)
		asm volatile("mov %0, %%es" : : "r"(sel));
	if (read_seg(2) == sel)
		asm volatile("mov %0, %%fs" : : "r"(sel));
	unsigned short gs;
	asm volatile("mov %%gs, %0" : "=r"(gs));
	if (gs == sel)
		asm_load_gs_index(sel);
}

extern "C" int do_set_thread_area(struct task_struct *p, int idx, struct user_desc __user *u_info, int can_allocate)
{
	struct user_desc info = {};
	if (copy_from_user(&info, u_info, sizeof(info)))
		return -EFAULT;
	if (!tls_desc_okay(&info))
		return -EINVAL;
	if (idx == -1)
		idx = (int)info.entry_number;
	if (idx == -1 && can_allocate) {
		idx = get_free_idx();
		if (idx < 0)
			return idx;
		unsigned int nr = (unsigned int)idx;
		if (copy_to_user((void __user *)u_info, &nr, sizeof(nr)))
			return -EFAULT;
	}
	if (idx < GDT_ENTRY_TLS_MIN || idx > GDT_ENTRY_TLS_MAX)
		return -EINVAL;

	set_tls_desc(p, idx, &info, 1);

	unsigned short modified_sel = (unsigned short)(idx * 8 + 3);
	if (p == current) {
		reload_segments_using(modified_sel);
	} else {
		if (p->thread.fsindex == modified_sel)
			p->thread.fsbase = info.base_addr;
		if (p->thread.gsindex == modified_sel)
			p->thread.gsbase = info.base_addr;
	}
	return 0;
}

extern "C" int do_get_thread_area(struct task_struct *p, int idx, struct user_desc __user *u_info)
{
	// entry_number is the record's first word.
	if (idx == -1 && copy_from_user(&idx, (const void __user *)u_info, sizeof(idx)))
		return -EFAULT;
	if (idx < GDT_ENTRY_TLS_MIN || idx > GDT_ENTRY_TLS_MAX)
		return -EINVAL;
	// Clamped so that a mispredicted bound cannot index past the slots.
	unsigned int index = (unsigned int)(idx - GDT_ENTRY_TLS_MIN);
	index &= 0U - (unsigned int)(index < GDT_ENTRY_TLS_ENTRIES);

	struct user_desc info = {};
	fill_user_desc(&info, idx, &p->thread.tls_array[index]);
	if (copy_to_user(u_info, &info, sizeof(info)))
		return -EFAULT;
	return 0;
}

extern "C" int regset_tls_active(struct task_struct *target, const struct user_regset *regset)
{
	(void)regset;
	static const struct desc_struct zero = {};
	int n = GDT_ENTRY_TLS_ENTRIES;
	while (n > 0 && !memcmp(&target->thread.tls_array[n - 1], &zero, sizeof(zero)))
		n--;
	return n;
}

extern "C" int regset_tls_get(struct task_struct *target, const struct user_regset *regset, struct membuf to)
{
	(void)regset;
	for (int i = 0; i < GDT_ENTRY_TLS_ENTRIES && to.left; i++) {
		struct user_desc info;
		fill_user_desc(&info, GDT_ENTRY_TLS_MIN + i, &target->thread.tls_array[i]);
		membuf_write(&to, &info, sizeof(info));
	}
	return 0;
}

// The records go into a 48-byte buffer and into slots 12 + pos/16 onward:
// a count larger than what is left after pos would overrun both.
extern "C" int regset_tls_set(struct task_struct *target, const struct user_regset *regset, unsigned int pos,
			      unsigned int count, const void *kbuf, const void __user *ubuf)
{
	(void)regset;
	struct user_desc infobuf[GDT_ENTRY_TLS_ENTRIES] = {};
	const struct user_desc *info;

	if (pos >= TLS_REGSET_SIZE || pos % sizeof(struct user_desc) != 0 || count % sizeof(struct user_desc) != 0)
		return -EINVAL;
	if (count > TLS_REGSET_SIZE - pos)
		return -EINVAL;
	if (kbuf) {
		info = (const struct user_desc *)kbuf;
	} else {
		if (copy_from_user(infobuf, ubuf, count))
			return -EFAULT;
		info = infobuf;
	}
	for (unsigned int i = 0; i < count / sizeof(struct user_desc); i++)
		if (!tls_desc_okay(info + i))
			return -EINVAL;
	set_tls_desc(target, GDT_ENTRY_TLS_MIN + (int)(pos / sizeof(struct user_desc)), info,
		     (int)(count / sizeof(struct user_desc)));
	return 0;
}

// 32-bit system calls 243 and 244: the descriptor pointer is in ebx.
extern "C" long __ia32_sys_set_thread_area(const struct pt_regs *regs)
{
	return do_set_thread_area(current, -1, (struct user_desc __user *)(regs->bx & 0xffffffffUL), 1);
}

extern "C" long __ia32_sys_get_thread_area(const struct pt_regs *regs)
{
	return do_get_thread_area(current, -1, (struct user_desc __user *)(regs->bx & 0xffffffffUL));
}
