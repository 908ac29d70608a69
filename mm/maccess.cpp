// Non-faulting access to kernel memory: code that must not fault
// (tracers, debuggers, crash reports) reads or writes through loads and
// stores that carry exception-table fix-ups, and gets -EFAULT instead of
// an oops. Runs in any context, including NMI; takes no locks.
#include <arch/extable.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/highmem.h>
#include <orvek/maccess.h>
#include <orvek/types.h>

#define VSYSCALL_ADDR 0xffffffffff600000UL
#define X86_CR4_LA57 (1UL << 12)

// Loads one unit from src and stores it to dst; false when either access
// faulted (the unit is then not copied).
template <typename T> static __always_inline bool copy_unit_nofault(void *dst, const void *src)
{
	int err = -EFAULT;
	T val;

	asm volatile("1: mov %[s], %[v]\n"
		     "   xor %[e], %[e]\n"
		     "2:\n" _ASM_EXTABLE(1b, 2b)
		     : [v] "=r"(val), [e] "+r"(err)
		     : [s] "m"(*(const T *)src));
	if (err)
		return false;
	err = -EFAULT;
	asm volatile("1: mov %[v], %[d]\n"
		     "   xor %[e], %[e]\n"
		     "2:\n" _ASM_EXTABLE(1b, 2b)
		     : [d] "=m"(*(T *)dst), [e] "+r"(err)
		     : [v] "r"(val));
	return err == 0;
}

// The user half, the vsyscall page and non-canonical addresses may not be
// read this way. Before the virtual-address width is known every kernel
// address is allowed.
extern "C" bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size)
{
	unsigned long vaddr = (unsigned long)unsafe_src;
	unsigned int bits = boot_cpu_data.x86_virt_bits;

	// Four-level paging translates 48 bits whatever the processor could.
	if (bits > 48 && !(native_read_cr4() & X86_CR4_LA57))
		bits = 48;

	(void)size;
	if (vaddr < (1UL << 47))
		return false;
	if ((vaddr & PAGE_MASK) == VSYSCALL_ADDR)
		return false;
	if (bits && bits < 64) {
		long shift = 64 - bits;
		if ((unsigned long)(((long)vaddr << shift) >> shift) != vaddr)
			return false;
	}
	return true;
}

// Eight-byte units while eight bytes remain, then one each of 4, 2 and 1
// as the remainder needs.
static long copy_nofault(void *dst, const void *src, size_t size)
{
	char *d = (char *)dst;
	const char *s = (const char *)src;

	while (size >= 8) {
		if (!copy_unit_nofault<u64>(d, s))
			return -EFAULT;
		d += 8, s += 8, size -= 8;
	}
	if (size >= 4) {
		if (!copy_unit_nofault<u32>(d, s))
			return -EFAULT;
		d += 4, s += 4, size -= 4;
	}
	if (size >= 2) {
		if (!copy_unit_nofault<u16>(d, s))
			return -EFAULT;
		d += 2, s += 2, size -= 2;
	}
	if (size) {
		if (!copy_unit_nofault<u8>(d, s))
			return -EFAULT;
	}
	return 0;
}

long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	long ret;

	if (!copy_from_kernel_nofault_allowed(src, size))
		return -ERANGE;
	pagefault_disable();
	ret = copy_nofault(dst, src, size);
	pagefault_enable();
	return ret;
}

long copy_to_kernel_nofault(void *dst, const void *src, size_t size)
{
	long ret;

	pagefault_disable();
	ret = copy_nofault(dst, src, size);
	pagefault_enable();
	return ret;
}

long strncpy_from_kernel_nofault(char *dst, const void *unsafe_addr, long count)
{
	const char *src = (const char *)unsafe_addr;
	char *d = dst;

	if (unlikely(count <= 0))
		return 0;
	if (!copy_from_kernel_nofault_allowed(unsafe_addr, (size_t)count))
		return -ERANGE;

	pagefault_disable();
	do {
		if (!copy_unit_nofault<u8>(d, src)) {
			pagefault_enable();
			*d = '\0';
			return -EFAULT;
		}
		src++;
	} while (*d++ && src - (const char *)unsafe_addr < count);
	pagefault_enable();
	// A string cut at count bytes still ends in a terminator.
	d[-1] = '\0';
	return src - (const char *)unsafe_addr;
}

void __copy_overflow(int size, unsigned long count)
{
	WARN(1, "Buffer overflow detected (%d < %lu)!\n", size, count);
}
