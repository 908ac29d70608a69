// The signal information record in its 64-bit (siginfo_t) and 32-bit
// (compat_siginfo) user forms, and the si_code values.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SI_MAX_SIZE 128

#define SI_USER 0
#define SI_KERNEL 0x80
#define SI_QUEUE (-1)
#define SI_TIMER (-2)
#define SI_MESGQ (-3)
#define SI_ASYNCIO (-4)
#define SI_SIGIO (-5)
#define SI_TKILL (-6)
#define SI_DETHREAD (-7)
#define SI_ASYNCNL (-60)

#define ILL_ILLOPC 1
#define ILL_ILLOPN 2
#define ILL_ILLADR 3
#define ILL_ILLTRP 4
#define ILL_PRVOPC 5
#define ILL_PRVREG 6
#define ILL_COPROC 7
#define ILL_BADSTK 8
#define ILL_BADIADDR 9
#define NSIGILL 11

#define FPE_INTDIV 1
#define FPE_INTOVF 2
#define FPE_FLTDIV 3
#define FPE_FLTOVF 4
#define FPE_FLTUND 5
#define FPE_FLTRES 6
#define FPE_FLTINV 7
#define FPE_FLTSUB 8
#define NSIGFPE 15

#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define SEGV_BNDERR 3
#define SEGV_PKUERR 4
#define NSIGSEGV 9

#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define BUS_OBJERR 3
#define BUS_MCEERR_AR 4
#define BUS_MCEERR_AO 5
#define NSIGBUS 5

#define TRAP_BRKPT 1
#define TRAP_TRACE 2
#define TRAP_BRANCH 3
#define TRAP_HWBKPT 4
#define TRAP_UNK 5
#define TRAP_PERF 6
#define NSIGTRAP 6

#define CLD_EXITED 1
#define CLD_KILLED 2
#define CLD_DUMPED 3
#define CLD_TRAPPED 4
#define CLD_STOPPED 5
#define CLD_CONTINUED 6
#define NSIGCHLD 6

#define POLL_IN 1
#define POLL_OUT 2
#define POLL_MSG 3
#define POLL_ERR 4
#define POLL_PRI 5
#define POLL_HUP 6
#define NSIGPOLL 6

#define SYS_SECCOMP 1
#define SYS_USER_DISPATCH 2
#define NSIGSYS 2

typedef union sigval {
	int sival_int;
	void *sival_ptr;
} sigval_t;

// Fields shared by the kernel record (its first 48 bytes) and the 64-bit
// user record. The union is named by its variants, which keeps the field
// offsets of every class in one place.
#define __SIGINFO_FIELDS(PTR, LONG, SIGVAL)                                              \
	union {                                                                         \
		struct {                                                                \
			int32_t _pid;                                                   \
			uint32_t _uid;                                                  \
		} _kill;                                                                \
		struct {                                                                \
			int32_t _tid;                                                   \
			int32_t _overrun;                                               \
			SIGVAL _sigval;                                                 \
			int32_t _sys_private;                                           \
		} _timer;                                                               \
		struct {                                                                \
			int32_t _pid;                                                   \
			uint32_t _uid;                                                  \
			SIGVAL _sigval;                                                 \
		} _rt;                                                                  \
		struct {                                                                \
			int32_t _pid;                                                   \
			uint32_t _uid;                                                  \
			int32_t _status;                                                \
			LONG _utime;                                                    \
			LONG _stime;                                                    \
		} _sigchld;                                                             \
		struct {                                                                \
			PTR _addr;                                                      \
			union {                                                         \
				int32_t _trapno;                                        \
				int16_t _addr_lsb;                                      \
				struct {                                                \
					PTR _dummy_bnd;                                 \
					PTR _lower;                                     \
					PTR _upper;                                     \
				} _addr_bnd;                                            \
				struct {                                                \
					PTR _dummy_pkey;                                \
					uint32_t _pkey;                                 \
				} _addr_pkey;                                           \
				struct {                                                \
					LONG _data;                                     \
					uint32_t _type;                                 \
					uint32_t _flags;                                \
				} _perf;                                                \
			};                                                              \
		} _sigfault;                                                            \
		struct {                                                                \
			LONG _band;                                                     \
			int32_t _fd;                                                    \
		} _sigpoll;                                                             \
		struct {                                                                \
			PTR _call_addr;                                                 \
			int32_t _syscall;                                               \
			uint32_t _arch;                                                 \
		} _sigsys;                                                              \
	}

// The 64-bit user record: the kernel's 48 bytes and an expansion area
// that the kernel always clears and refuses nonzero in a record of
// unknown layout.
typedef struct siginfo {
	int32_t si_signo;
	int32_t si_errno;
	int32_t si_code;
	__SIGINFO_FIELDS(uint64_t, int64_t, uint64_t);
	uint8_t _expansion[80];
} siginfo_t;

typedef union compat_sigval {
	int32_t sival_int;
	uint32_t sival_ptr;
} compat_sigval_t;

// The 32-bit user record: 4-byte pointers and longs, union at offset 12.
struct compat_siginfo {
	int32_t si_signo;
	int32_t si_errno;
	int32_t si_code;
	union {
		int32_t _pad[29];
		struct {
			int32_t _pid;
			uint32_t _uid;
		} _kill;
		struct {
			int32_t _tid;
			int32_t _overrun;
			int32_t _sigval;
		} _timer;
		struct {
			int32_t _pid;
			uint32_t _uid;
			int32_t _sigval;
		} _rt;
		struct {
			int32_t _pid;
			uint32_t _uid;
			int32_t _status;
			int32_t _utime;
			int32_t _stime;
		} _sigchld;
		struct {
			uint32_t _addr;
			union {
				int32_t _trapno;
				int16_t _addr_lsb;
				struct {
					uint32_t _dummy_bnd;
					uint32_t _lower;
					uint32_t _upper;
				} _addr_bnd;
				struct {
					uint32_t _dummy_pkey;
					uint32_t _pkey;
				} _addr_pkey;
				struct {
					uint32_t _data;
					uint32_t _type;
					uint32_t _flags;
				} _perf;
			};
		} _sigfault;
		struct {
			int32_t _band;
			int32_t _fd;
		} _sigpoll;
		struct {
			uint32_t _call_addr;
			int32_t _syscall;
			uint32_t _arch;
		} _sigsys;
	};
};

static_assert(sizeof(siginfo_t) == SI_MAX_SIZE);
static_assert(offsetof(siginfo_t, si_code) == 8);
static_assert(offsetof(siginfo_t, _kill._pid) == 16);
static_assert(offsetof(siginfo_t, _kill._uid) == 20);
static_assert(offsetof(siginfo_t, _timer._tid) == 16);
static_assert(offsetof(siginfo_t, _timer._overrun) == 20);
static_assert(offsetof(siginfo_t, _timer._sigval) == 24);
static_assert(offsetof(siginfo_t, _sigpoll._band) == 16);
static_assert(offsetof(siginfo_t, _sigpoll._fd) == 24);
static_assert(offsetof(siginfo_t, _sigfault._addr) == 16);
static_assert(offsetof(siginfo_t, _sigfault._trapno) == 24);
static_assert(offsetof(siginfo_t, _sigfault._addr_lsb) == 24);
static_assert(offsetof(siginfo_t, _sigfault._addr_bnd._lower) == 32);
static_assert(offsetof(siginfo_t, _sigfault._addr_bnd._upper) == 40);
static_assert(offsetof(siginfo_t, _sigfault._addr_pkey._pkey) == 32);
static_assert(offsetof(siginfo_t, _sigfault._perf._data) == 24);
static_assert(offsetof(siginfo_t, _sigfault._perf._type) == 32);
static_assert(offsetof(siginfo_t, _sigfault._perf._flags) == 36);
static_assert(offsetof(siginfo_t, _sigchld._pid) == 16);
static_assert(offsetof(siginfo_t, _sigchld._uid) == 20);
static_assert(offsetof(siginfo_t, _sigchld._status) == 24);
static_assert(offsetof(siginfo_t, _sigchld._utime) == 32);
static_assert(offsetof(siginfo_t, _sigchld._stime) == 40);
static_assert(offsetof(siginfo_t, _rt._pid) == 16);
static_assert(offsetof(siginfo_t, _rt._uid) == 20);
static_assert(offsetof(siginfo_t, _rt._sigval) == 24);
static_assert(offsetof(siginfo_t, _sigsys._call_addr) == 16);
static_assert(offsetof(siginfo_t, _sigsys._syscall) == 24);
static_assert(offsetof(siginfo_t, _sigsys._arch) == 28);
static_assert(offsetof(siginfo_t, _expansion) == 48);

static_assert(sizeof(struct compat_siginfo) == SI_MAX_SIZE);
static_assert(offsetof(struct compat_siginfo, _kill._pid) == 12);
static_assert(offsetof(struct compat_siginfo, _kill._uid) == 16);
static_assert(offsetof(struct compat_siginfo, _timer._tid) == 12);
static_assert(offsetof(struct compat_siginfo, _timer._overrun) == 16);
static_assert(offsetof(struct compat_siginfo, _timer._sigval) == 20);
static_assert(offsetof(struct compat_siginfo, _sigpoll._band) == 12);
static_assert(offsetof(struct compat_siginfo, _sigpoll._fd) == 16);
static_assert(offsetof(struct compat_siginfo, _sigfault._addr) == 12);
static_assert(offsetof(struct compat_siginfo, _sigfault._trapno) == 16);
static_assert(offsetof(struct compat_siginfo, _sigfault._addr_lsb) == 16);
static_assert(offsetof(struct compat_siginfo, _sigfault._addr_bnd._lower) == 20);
static_assert(offsetof(struct compat_siginfo, _sigfault._addr_bnd._upper) == 24);
static_assert(offsetof(struct compat_siginfo, _sigfault._addr_pkey._pkey) == 20);
static_assert(offsetof(struct compat_siginfo, _sigfault._perf._data) == 16);
static_assert(offsetof(struct compat_siginfo, _sigfault._perf._type) == 20);
static_assert(offsetof(struct compat_siginfo, _sigfault._perf._flags) == 24);
static_assert(offsetof(struct compat_siginfo, _sigchld._status) == 20);
static_assert(offsetof(struct compat_siginfo, _sigchld._utime) == 24);
static_assert(offsetof(struct compat_siginfo, _sigchld._stime) == 28);
static_assert(offsetof(struct compat_siginfo, _rt._sigval) == 20);
static_assert(offsetof(struct compat_siginfo, _sigsys._call_addr) == 12);
static_assert(offsetof(struct compat_siginfo, _sigsys._syscall) == 16);
static_assert(offsetof(struct compat_siginfo, _sigsys._arch) == 20);
