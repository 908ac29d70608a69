// Hardened user copy: before a copy between kernel memory and user space
// whose length is not a build-time constant, the kernel range must lie in
// one legitimate object (a slab object's user-copy window, a whole page
// allocation, the current stack frame) and never in kernel text.
// Everything runs in the caller's context without locks.
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/sched.h>

#include "slab.h"

enum {
	BAD_STACK = -1,
	NOT_STACK = 0,
	GOOD_FRAME,
	GOOD_STACK,
};

static constinit bool enable_checks = true;
// Once set (late in boot, by "hardened_usercopy=0"), every check returns
// at once.
static constinit bool bypass_usercopy_checks = false;

__noreturn void usercopy_abort(const char *name, const char *detail, bool to_user, unsigned long offset,
			       unsigned long len)
{
	pr_emerg("usercopy: Kernel memory %s attempt detected %s %s%s%s%s (offset %lu, size %lu)!\n",
		 to_user ? "exposure" : "overwrite", to_user ? "from" : "to", name ? name : "unknown?!",
		 detail ? " '" : "", detail ? detail : "", detail ? "'" : "", offset, len);
	BUG();
}

void __check_heap_object(const void *ptr, unsigned long n, const struct slab *slab, bool to_user)
{
	struct kmem_cache *s = slab->slab_cache;
	unsigned long offset;
	const char *start = (const char *)slab_address(slab);

	if ((const char *)ptr < start)
		usercopy_abort("ZARO object not in ZARO page?!", nullptr, to_user, 0, n);

	offset = (unsigned long)((const char *)ptr - start) % s->size;
	if (kmem_cache_debug_flags(s, SLAB_RED_ZONE)) {
		if (offset < s->red_left_pad)
			usercopy_abort("ZARO object in left red zone", s->name, to_user, offset, n);
		offset -= s->red_left_pad;
	}

	if (offset >= s->useroffset && offset - s->useroffset <= s->usersize &&
	    n <= s->useroffset - offset + s->usersize)
		return;
	usercopy_abort("ZARO object", s->name, to_user, offset, n);
}

// Whether [obj, obj + len) lies in the current stack, and then in one
// frame of it, found by walking the frame-pointer chain.
static int check_stack_object(const void *obj, unsigned long len)
{
	struct task_struct *tsk = current;
	const char *stack = tsk ? (const char *)tsk->stack : nullptr;
	const char *stackend = stack + THREAD_SIZE;
	const char *p = (const char *)obj;

	if (!stack || p + len <= stack || stackend <= p)
		return NOT_STACK;
	if (p < stack || stackend < p + len)
		return BAD_STACK;

	const char *frame = (const char *)__builtin_frame_address(0);
	const char *oldframe = nullptr;

	while (stack <= frame && frame < stackend) {
		if (p + len <= frame)
			return oldframe && p >= oldframe + 2 * sizeof(void *) ? GOOD_FRAME : BAD_STACK;
		oldframe = frame;
		frame = *(const char *const *)frame;
	}
	return BAD_STACK;
}

extern "C" char _stext[] __attribute__((weak));
extern "C" char _etext[] __attribute__((weak));

static inline void check_kernel_text_object(unsigned long ptr, unsigned long n, bool to_user)
{
	unsigned long textlow = (unsigned long)_stext;
	unsigned long texthigh = (unsigned long)_etext;

	if (!textlow || !texthigh)
		return;
	if (ptr < texthigh && ptr + n > textlow)
		usercopy_abort("kernel text", nullptr, to_user, ptr - textlow, n);
}

extern "C" void __check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	unsigned long addr = (unsigned long)ptr;

	if (bypass_usercopy_checks || !n)
		return;
	if (addr + n - 1 < addr)
		usercopy_abort("wrapped address", nullptr, to_user, 0, addr + n);
	if (ZERO_OR_NULL_PTR(ptr))
		usercopy_abort("null address", nullptr, to_user, addr, n);

	switch (check_stack_object(ptr, n)) {
	case NOT_STACK:
		break;
	case GOOD_FRAME:
	case GOOD_STACK:
		return;
	default:
		usercopy_abort("process stack", nullptr, to_user,
			       (unsigned long)__builtin_frame_address(0) - addr, n);
	}

	// Heap: the direct map's slab and compound pages. vmalloc areas are
	// checked here once vmalloc exists.
	if (addr >= page_offset_base && addr - page_offset_base < (max_pfn << PAGE_SHIFT) &&
	    pfn_valid((addr - page_offset_base) >> PAGE_SHIFT) && slab_is_available()) {
		struct folio *folio = virt_to_folio(ptr);

		if (folio_test_slab(folio)) {
			__check_heap_object(ptr, n, (struct slab *)folio, to_user);
		} else if (folio_order(folio)) {
			unsigned long start = (unsigned long)page_address(&folio->page);

			if (addr + n > start + folio_size(folio))
				usercopy_abort("page alloc", nullptr, to_user, addr - start, n);
		}
	}
	check_kernel_text_object(addr, n, to_user);
}

static int __init parse_hardened_usercopy(char *str)
{
	bool value;

	if (!str || kstrtobool(str, &value))
		pr_warn("usercopy: Invalid option string for hardened_usercopy: '%s'\n", str ? str : "");
	else
		enable_checks = value;
	return 0;
}
early_param("hardened_usercopy", parse_hardened_usercopy);

// Late initcall.
extern "C" int __init set_hardened_usercopy(void)
{
	if (!enable_checks)
		bypass_usercopy_checks = true;
	return 1;
}
