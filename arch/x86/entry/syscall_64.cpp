// The 64-bit system-call table and its dispatch switch, both generated
// from the one number list. Dispatch makes one direct call per number;
// the address table exists only for tracing.
#include <arch/syscall.h>
#include <orvek/errno.h>

extern "C" long __x64_sys_ni_syscall(const struct pt_regs *regs)
{
	(void)regs;
	return -ENOSYS;
}

// The call exists by name but has no body in this system.
extern "C" long __x64_sys_lookup_dcookie(const struct pt_regs *regs)
{
	(void)regs;
	return -ENOSYS;
}

#define __SYSCALL(nr, name) extern "C" long __x64_sys_##name(const struct pt_regs *);
#define __SYSCALL_NI(nr, name)
#include "syscalls/syscall_64.h"
#undef __SYSCALL
#undef __SYSCALL_NI

extern "C" long x64_sys_call(const struct pt_regs *regs, unsigned int nr)
{
	switch (nr) {
#define __SYSCALL(nr, name) \
	case nr:            \
		return __x64_sys_##name(regs);
#define __SYSCALL_NI(nr, name) \
	case nr:               \
		return __x64_sys_ni_syscall(regs);
#include "syscalls/syscall_64.h"
#undef __SYSCALL
#undef __SYSCALL_NI
	default:
		return __x64_sys_ni_syscall(regs);
	}
}

extern "C" constinit const sys_call_ptr_t sys_call_table[NR_syscalls] = {
#define __SYSCALL(nr, name) [nr] = __x64_sys_##name,
#define __SYSCALL_NI(nr, name) [nr] = __x64_sys_ni_syscall,
#include "syscalls/syscall_64.h"
#undef __SYSCALL
#undef __SYSCALL_NI
};

extern "C" constinit const char *const sys_call_names[NR_syscalls] = {
#define __SYSCALL(nr, name) [nr] = #name,
#define __SYSCALL_NI(nr, name) [nr] = #name,
#include "syscalls/syscall_64.h"
#undef __SYSCALL
#undef __SYSCALL_NI
};
