// The 32-bit system-call table and its dispatch switch, both generated
// from the one number list.
#include <arch/syscall.h>
#include <orvek/errno.h>

// The same code as the 64-bit not-implemented stub.
extern "C" long __ia32_sys_ni_syscall(const struct pt_regs *regs)
{
	return __x64_sys_ni_syscall(regs);
}

// Calls that exist by name but have no body in this system.
extern "C" long __ia32_sys_uselib(const struct pt_regs *regs)
{
	(void)regs;
	return -ENOSYS;
}

extern "C" long __ia32_compat_sys_lookup_dcookie(const struct pt_regs *regs)
{
	(void)regs;
	return -ENOSYS;
}

#define __SYSCALL(nr, name) extern "C" long __ia32_sys_##name(const struct pt_regs *);
#define __SYSCALL_C(nr, name) extern "C" long __ia32_compat_sys_##name(const struct pt_regs *);
#define __SYSCALL_NI(nr, name)
#define __SYSCALL_C_NI(nr, name)
#include "syscalls/syscall_32.h"
#undef __SYSCALL
#undef __SYSCALL_C
#undef __SYSCALL_NI
#undef __SYSCALL_C_NI

extern "C" long ia32_sys_call(const struct pt_regs *regs, unsigned int nr)
{
	switch (nr) {
#define __SYSCALL(nr, name) \
	case nr:            \
		return __ia32_sys_##name(regs);
#define __SYSCALL_C(nr, name) \
	case nr:              \
		return __ia32_compat_sys_##name(regs);
#define __SYSCALL_NI(nr, name) \
	case nr:               \
		return __ia32_sys_ni_syscall(regs);
#define __SYSCALL_C_NI(nr, name) \
	case nr:                 \
		return __ia32_sys_ni_syscall(regs);
#include "syscalls/syscall_32.h"
#undef __SYSCALL
#undef __SYSCALL_C
#undef __SYSCALL_NI
#undef __SYSCALL_C_NI
	default:
		return __ia32_sys_ni_syscall(regs);
	}
}

extern "C" constinit const sys_call_ptr_t ia32_sys_call_table[IA32_NR_syscalls] = {
#define __SYSCALL(nr, name) [nr] = __ia32_sys_##name,
#define __SYSCALL_C(nr, name) [nr] = __ia32_compat_sys_##name,
#define __SYSCALL_NI(nr, name) [nr] = __ia32_sys_ni_syscall,
#define __SYSCALL_C_NI(nr, name) [nr] = __ia32_sys_ni_syscall,
#include "syscalls/syscall_32.h"
#undef __SYSCALL
#undef __SYSCALL_C
#undef __SYSCALL_NI
#undef __SYSCALL_C_NI
};

extern "C" constinit const char *const ia32_sys_call_names[IA32_NR_syscalls] = {
#define __SYSCALL(nr, name) [nr] = #name,
#define __SYSCALL_C(nr, name) [nr] = "compat_" #name,
#define __SYSCALL_NI(nr, name) [nr] = #name,
#define __SYSCALL_C_NI(nr, name) [nr] = "compat_" #name,
#include "syscalls/syscall_32.h"
#undef __SYSCALL
#undef __SYSCALL_C
#undef __SYSCALL_NI
#undef __SYSCALL_C_NI
};
