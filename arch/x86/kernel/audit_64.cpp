// Audit classes of the x86 system calls: which calls of each ABI change
// directories, change attributes, read or write files or send signals
// (the ten class tables handed to audit at start-up), and how one call is
// classified for an audit record.
#include <orvek/audit.h>
#include <orvek/init.h>

namespace {

enum auditsc_class_t {
	AUDITSC_NATIVE = 0,
	AUDITSC_COMPAT = 1,
	AUDITSC_OPEN = 2,
	AUDITSC_OPENAT = 3,
	AUDITSC_SOCKETCALL = 4,
	AUDITSC_EXECVE = 5,
	AUDITSC_OPENAT2 = 6,
};

constexpr int AUDIT_ARCH_I386 = 0x40000003;
constexpr unsigned END = 0xffffffffU;

// Every table ends with END. The write classes begin with the directory
// writes.
#define DIR_64 82, 83, 84, 85, 86, 87, 88, 133, 258, 259, 263, 264, 265, 266, 316
#define DIR_32 38, 39, 40, 8, 9, 10, 83, 14, 296, 297, 301, 302, 303, 304, 353

unsigned dir_class[] = {DIR_64, END};
unsigned chattr_class[] = {90, 91, 92, 94, 93, 188, 189, 190, 197, 198, 199, 260, 268, 86, 265, END};
unsigned read_class[] = {89, 179, 194, 195, 196, 191, 192, 193, 267, END};
unsigned write_class[] = {DIR_64, 163, 167, 179, 76, 77, 49, 285, END};
unsigned signal_class[] = {62, 234, 200, END};

unsigned ia32_dir_class[] = {DIR_32, END};
unsigned ia32_chattr_class[] = {15, 94, 182, 16, 95, 226, 227, 228, 235, 236, 237, 298, 306, 212, 207, 198, 9, 303, END};
unsigned ia32_read_class[] = {85, 131, 232, 233, 234, 229, 230, 231, 305, END};
unsigned ia32_write_class[] = {DIR_32, 51, 87, 131, 92, 193, 93, 194, 361, 324, END};
unsigned ia32_signal_class[] = {37, 270, 238, END};

} // namespace

extern "C" int audit_classify_arch(int arch)
{
	return arch == AUDIT_ARCH_I386;
}

extern "C" int ia32_classify_syscall(unsigned int syscall)
{
	switch (syscall) {
	case 5:  // open
		return AUDITSC_OPEN;
	case 295:  // openat
		return AUDITSC_OPENAT;
	case 437:  // openat2
		return AUDITSC_OPENAT2;
	case 11:   // execve
	case 358:  // execveat
		return AUDITSC_EXECVE;
	case 102:  // socketcall
		return AUDITSC_SOCKETCALL;
	default:
		return AUDITSC_COMPAT;
	}
}

extern "C" int audit_classify_syscall(int abi, unsigned int syscall)
{
	if (audit_classify_arch(abi))
		return ia32_classify_syscall(syscall);
	switch (syscall) {
	case 2:  // open
		return AUDITSC_OPEN;
	case 257:  // openat
		return AUDITSC_OPENAT;
	case 437:  // openat2
		return AUDITSC_OPENAT2;
	case 59:   // execve
	case 322:  // execveat
		return AUDITSC_EXECVE;
	default:
		return AUDITSC_NATIVE;
	}
}

// Even classes are the 64-bit tables, odd ones the 32-bit ones.
extern "C" int audit_classes_init(void)
{
	audit_register_class(7, ia32_write_class);
	audit_register_class(5, ia32_read_class);
	audit_register_class(1, ia32_dir_class);
	audit_register_class(3, ia32_chattr_class);
	audit_register_class(9, ia32_signal_class);
	audit_register_class(6, write_class);
	audit_register_class(4, read_class);
	audit_register_class(0, dir_class);
	audit_register_class(2, chattr_class);
	audit_register_class(8, signal_class);
	return 0;
}
device_initcall(audit_classes_init);
