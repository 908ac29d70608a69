// Stand-ins of the credential system calls, whose bodies are not linked
// into this test: the tables only need an entry per slot. Each returns its
// own slot marker, so a switch that calls the wrong entry shows up.
#include <arch/ptrace.h>

#define CRED_CALL(prefix, name, marker)                                          \
	extern "C" __attribute__((weak)) long prefix##name(const struct pt_regs *regs) \
	{                                                                        \
		(void)regs;                                                      \
		return marker;                                                   \
	}

#define CRED_CALLS(prefix)                                                                              \
	CRED_CALL(prefix, getuid, 1001) CRED_CALL(prefix, geteuid, 1002) CRED_CALL(prefix, getgid, 1003) \
	CRED_CALL(prefix, getegid, 1004) CRED_CALL(prefix, setuid, 1005) CRED_CALL(prefix, setgid, 1006)   \
	CRED_CALL(prefix, setreuid, 1007) CRED_CALL(prefix, setregid, 1008)                              \
	CRED_CALL(prefix, setresuid, 1009) CRED_CALL(prefix, setresgid, 1010)                            \
	CRED_CALL(prefix, getresuid, 1011) CRED_CALL(prefix, getresgid, 1012)                            \
	CRED_CALL(prefix, setfsuid, 1013) CRED_CALL(prefix, setfsgid, 1014)                              \
	CRED_CALL(prefix, getgroups, 1015) CRED_CALL(prefix, setgroups, 1016)                            \
	CRED_CALL(prefix, capget, 1017) CRED_CALL(prefix, capset, 1018)

CRED_CALLS(__x64_sys_)
CRED_CALLS(__ia32_sys_)

CRED_CALL(__ia32_sys_, getuid16, 1101)
CRED_CALL(__ia32_sys_, geteuid16, 1102)
CRED_CALL(__ia32_sys_, getgid16, 1103)
CRED_CALL(__ia32_sys_, getegid16, 1104)
CRED_CALL(__ia32_sys_, setuid16, 1105)
CRED_CALL(__ia32_sys_, setgid16, 1106)
CRED_CALL(__ia32_sys_, setreuid16, 1107)
CRED_CALL(__ia32_sys_, setregid16, 1108)
CRED_CALL(__ia32_sys_, setresuid16, 1109)
CRED_CALL(__ia32_sys_, setresgid16, 1110)
CRED_CALL(__ia32_sys_, getresuid16, 1111)
CRED_CALL(__ia32_sys_, getresgid16, 1112)
CRED_CALL(__ia32_sys_, setfsuid16, 1113)
CRED_CALL(__ia32_sys_, setfsgid16, 1114)
CRED_CALL(__ia32_sys_, getgroups16, 1115)
CRED_CALL(__ia32_sys_, setgroups16, 1116)
