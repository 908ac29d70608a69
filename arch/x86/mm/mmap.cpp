// Layout of new address spaces: the mmap base, its random offset, and the
// choice between the top-down layout and the legacy bottom-up one.
#include <arch/task_size.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/random.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/uaccess.h>

#include <uapi/orvek/personality.h>

// Bits of random page offset of the mmap base in 64-bit address spaces.
int mmap_rnd_bits = 28;
// The same for tasks with the 32-bit address flag: their whole space is
// 4 GiB.
int mmap_rnd_compat_bits = 8;

#define SIZE_128M (128UL << 20)
// Pages the stack top may move at random (the stack's own randomisation).
#define STACK_RND_MASK 0x3fffffUL

static bool layout_randomized(void)
{
	return randomize_va_space && !(current->personality & ADDR_NO_RANDOMIZE);
}

static unsigned long stack_maxrandom_size(void)
{
	if (!layout_randomized())
		return 0;
	return STACK_RND_MASK << PAGE_SHIFT;
}

static unsigned long arch_rnd(void)
{
	unsigned long rnd;

	if (!layout_randomized())
		return 0;
	get_random_bytes(&rnd, sizeof(rnd));
	int bits = (current->thread_info.flags & (1UL << TIF_ADDR_32BIT)) ? mmap_rnd_compat_bits : mmap_rnd_bits;
	return (rnd & ((1UL << bits) - 1)) << PAGE_SHIFT;
}

// The top-down base: below the largest stack the limit allows plus its
// random offset and guard gap, between 128 MiB and 5/6 of the space.
static unsigned long mmap_base(unsigned long rnd, unsigned long task_size, struct rlimit *rlim_stack)
{
	unsigned long gap = rlim_stack->rlim_cur;
	unsigned long pad = stack_maxrandom_size() + stack_guard_gap;
	unsigned long gap_min = SIZE_128M, gap_max = (task_size / 6) * 5;

	if (gap + pad > gap)
		gap += pad;
	if (gap < gap_min)
		gap = gap_min;
	else if (gap > gap_max)
		gap = gap_max;
	return PAGE_ALIGN(task_size - gap - rnd);
}

static bool mmap_is_legacy(struct rlimit *rlim_stack)
{
	if (current->personality & ADDR_COMPAT_LAYOUT)
		return true;
	return rlim_stack->rlim_cur == RLIM_INFINITY;
}

extern "C" void arch_pick_mmap_layout(struct mm_struct *mm, struct rlimit *rlim_stack)
{
	unsigned long rnd = arch_rnd();
	unsigned long task_size = TASK_SIZE;

	mm->task_size = task_size;
	mm->mmap_legacy_base = PAGE_ALIGN(task_size / 3) + rnd;
	mm->mmap_base = mmap_base(rnd, task_size, rlim_stack);
	if (mmap_is_legacy(rlim_stack)) {
		mm->get_unmapped_area = arch_get_unmapped_area;
		mm->mmap_base = mm->mmap_legacy_base;
	} else {
		mm->get_unmapped_area = arch_get_unmapped_area_topdown;
	}
}

extern "C" bool mmap_address_hint_valid(unsigned long addr, unsigned long len)
{
	unsigned long limit = mmap_task_size();

	return len <= limit && addr <= limit - len;
}
