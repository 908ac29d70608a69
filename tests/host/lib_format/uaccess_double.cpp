// Doubles of the x86 entry code's fault-tolerant copies over a simulated
// user address space. Built without the kernel-name renames: this is the
// host side.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "uaccess_double.h"

#include <orvek/gfp.h>
#include <orvek/slab.h>

namespace {
uintptr_t user_base, user_end, user_fault;
unsigned long copy_calls;

bool user_ok(uintptr_t a)
{
	return a >= user_base && a < user_end && a < user_fault;
}
} // namespace

void uaccess_double::user_map(const void *base, size_t len, const void *fault_at)
{
	user_base = (uintptr_t)base;
	user_end = user_base + len;
	user_fault = fault_at ? (uintptr_t)fault_at : UINTPTR_MAX;
	copy_calls = 0;
}

void uaccess_double::user_unmap()
{
	user_base = user_end = 0;
	user_fault = UINTPTR_MAX;
}

unsigned long uaccess_double::raw_copy_calls()
{
	return copy_calls;
}

// Byte by byte up to the first byte that faults, like the real routine.
extern "C" unsigned long raw_copy_from_user(void *to, const void *from, unsigned long n)
{
	copy_calls++;
	for (unsigned long i = 0; i < n; i++) {
		if (!user_ok((uintptr_t)from + i))
			return n - i;
		((char *)to)[i] = ((const char *)from)[i];
	}
	return 0;
}

extern "C" unsigned long raw_copy_to_user(void *to, const void *from, unsigned long n)
{
	copy_calls++;
	for (unsigned long i = 0; i < n; i++) {
		if (!user_ok((uintptr_t)to + i))
			return n - i;
		((char *)to)[i] = ((const char *)from)[i];
	}
	return 0;
}
