// C++ allocation operators routed to the kernel allocator. The kernel
// has no exceptions: a failed new returns null and callers check it.
#include <new>

#include <orvek/slab.h>

void *operator new(size_t size)
{
	return kmalloc(size, GFP_KERNEL);
}

void *operator new[](size_t size)
{
	return kmalloc(size, GFP_KERNEL);
}

void *operator new(size_t size, std::align_val_t align)
{
	// kmalloc aligns power-of-two sizes to their size; round up to the
	// alignment so that such a size is asked for.
	size_t a = (size_t)align;
	return kmalloc(size < a ? a : (size + a - 1) & ~(a - 1), GFP_KERNEL);
}

void *operator new[](size_t size, std::align_val_t align)
{
	return operator new(size, align);
}

void operator delete(void *p) noexcept
{
	kfree(p);
}

void operator delete[](void *p) noexcept
{
	kfree(p);
}

void operator delete(void *p, size_t) noexcept
{
	kfree(p);
}

void operator delete[](void *p, size_t) noexcept
{
	kfree(p);
}

void operator delete(void *p, std::align_val_t) noexcept
{
	kfree(p);
}

void operator delete(void *p, size_t, std::align_val_t) noexcept
{
	kfree(p);
}

void operator delete[](void *p, std::align_val_t) noexcept
{
	kfree(p);
}

void operator delete[](void *p, size_t, std::align_val_t) noexcept
{
	kfree(p);
}
