// The siginfo ABI without user memory: layout classes, the known-layout
// test, and the conversions between the kernel record and the 32-bit user
// record. The copies to and from user memory wrap these.
#include <orvek/signal.h>

// Signals with codes of their own: the highest code and the class.
struct sig_sicode {
	signed char limit;
	signed char layout;
};

static constexpr struct sig_sicode sig_sicode_of(unsigned int sig)
{
	switch (sig) {
	case SIGILL: return {NSIGILL, SIL_FAULT};
	case SIGTRAP: return {NSIGTRAP, SIL_FAULT};
	case SIGBUS: return {NSIGBUS, SIL_FAULT};
	case SIGFPE: return {NSIGFPE, SIL_FAULT};
	case SIGSEGV: return {NSIGSEGV, SIL_FAULT};
	case SIGCHLD: return {NSIGCHLD, SIL_CHLD};
	case SIGPOLL: return {NSIGPOLL, SIL_POLL};
	case SIGSYS: return {NSIGSYS, SIL_SYS};
	default: return {0, SIL_KILL};
	}
}
#define SIG_SICODES_MASK 0x500104d8UL

static bool has_si_codes(unsigned int sig)
{
	return sig >= 1 && sig < 32 && (SIG_SICODES_MASK & (1UL << (sig - 1)));
}

extern "C" bool known_siginfo_layout(unsigned int sig, int si_code)
{
	if (si_code == SI_KERNEL)
		return true;
	if (si_code > SI_USER && si_code < SI_KERNEL) {
		if (has_si_codes(sig))
			return si_code <= sig_sicode_of(sig).limit;
		return si_code <= NSIGPOLL;
	}
	return (si_code >= SI_DETHREAD && si_code <= SI_USER) || si_code == SI_ASYNCNL;
}

extern "C" enum siginfo_layout siginfo_layout(unsigned int sig, int si_code)
{
	enum siginfo_layout layout = SIL_KILL;

	if (si_code > SI_USER && si_code < SI_KERNEL) {
		if (has_si_codes(sig) && si_code <= sig_sicode_of(sig).limit) {
			layout = (enum siginfo_layout)sig_sicode_of(sig).layout;
			if (sig == SIGBUS && (si_code == BUS_MCEERR_AR || si_code == BUS_MCEERR_AO))
				layout = SIL_FAULT_MCEERR;
			else if (sig == SIGSEGV && si_code == SEGV_BNDERR)
				layout = SIL_FAULT_BNDERR;
			else if (sig == SIGSEGV && si_code == SEGV_PKUERR)
				layout = SIL_FAULT_PKUERR;
			else if (sig == SIGTRAP && si_code == TRAP_PERF)
				layout = SIL_FAULT_PERF_EVENT;
		} else if (si_code <= NSIGPOLL) {
			layout = SIL_POLL;
		}
	} else {
		if (si_code == SI_TIMER)
			layout = SIL_TIMER;
		else if (si_code == SI_SIGIO)
			layout = SIL_POLL;
		else if (si_code < 0)
			layout = SIL_RT;
	}
	return layout;
}

extern "C" bool siginfo_expansion_clear(const u8 *expansion)
{
	for (unsigned int i = 0; i < SI_MAX_SIZE - sizeof(kernel_siginfo_t); i++)
		if (expansion[i])
			return false;
	return true;
}

static u32 ptr_to_compat(void __user *p)
{
	return (u32)(unsigned long)p;
}

static void __user *compat_ptr(u32 p)
{
	return (void __user *)(unsigned long)p;
}

extern "C" void copy_siginfo_to_external32(struct compat_siginfo *to, const struct kernel_siginfo *from)
{
	__builtin_memset(to, 0, sizeof(*to));
	to->si_signo = from->si_signo;
	to->si_errno = from->si_errno;
	to->si_code = from->si_code;
	switch (siginfo_layout((unsigned int)from->si_signo, from->si_code)) {
	case SIL_KILL:
		to->_kill._pid = from->si_pid;
		to->_kill._uid = from->si_uid;
		break;
	case SIL_TIMER:
		to->_timer._tid = from->si_tid;
		to->_timer._overrun = from->si_overrun;
		to->_timer._sigval = from->_timer._sigval.sival_int;
		break;
	case SIL_POLL:
		to->_sigpoll._band = (int32_t)from->si_band;
		to->_sigpoll._fd = from->si_fd;
		break;
	case SIL_FAULT:
		to->_sigfault._addr = ptr_to_compat(from->si_addr);
		break;
	case SIL_FAULT_TRAPNO:
		to->_sigfault._addr = ptr_to_compat(from->si_addr);
		to->_sigfault._trapno = from->si_trapno;
		break;
	case SIL_FAULT_MCEERR:
		to->_sigfault._addr = ptr_to_compat(from->si_addr);
		to->_sigfault._addr_lsb = from->si_addr_lsb;
		break;
	case SIL_FAULT_BNDERR:
		to->_sigfault._addr = ptr_to_compat(from->si_addr);
		to->_sigfault._addr_bnd._lower = ptr_to_compat(from->si_lower);
		to->_sigfault._addr_bnd._upper = ptr_to_compat(from->si_upper);
		break;
	case SIL_FAULT_PKUERR:
		to->_sigfault._addr = ptr_to_compat(from->si_addr);
		to->_sigfault._addr_pkey._pkey = from->si_pkey;
		break;
	case SIL_FAULT_PERF_EVENT:
		to->_sigfault._addr = ptr_to_compat(from->si_addr);
		to->_sigfault._perf._data = (u32)from->si_perf_data;
		to->_sigfault._perf._type = from->si_perf_type;
		to->_sigfault._perf._flags = from->si_perf_flags;
		break;
	case SIL_CHLD:
		to->_sigchld._pid = from->si_pid;
		to->_sigchld._uid = from->si_uid;
		to->_sigchld._status = from->si_status;
		to->_sigchld._utime = (int32_t)from->si_utime;
		to->_sigchld._stime = (int32_t)from->si_stime;
		break;
	case SIL_RT:
		to->_rt._pid = from->si_pid;
		to->_rt._uid = from->si_uid;
		to->_rt._sigval = from->si_int;
		break;
	case SIL_SYS:
		to->_sigsys._call_addr = ptr_to_compat(from->si_call_addr);
		to->_sigsys._syscall = from->si_syscall;
		to->_sigsys._arch = from->si_arch;
		break;
	}
}

extern "C" int post_copy_siginfo_from_user32(struct kernel_siginfo *to, const struct compat_siginfo *from)
{
	clear_siginfo(to);
	to->si_signo = from->si_signo;
	to->si_errno = from->si_errno;
	to->si_code = from->si_code;
	switch (siginfo_layout((unsigned int)from->si_signo, from->si_code)) {
	case SIL_KILL:
		to->si_pid = from->_kill._pid;
		to->si_uid = from->_kill._uid;
		break;
	case SIL_TIMER:
		to->si_tid = from->_timer._tid;
		to->si_overrun = from->_timer._overrun;
		to->_timer._sigval.sival_int = from->_timer._sigval;
		break;
	case SIL_POLL:
		to->si_band = from->_sigpoll._band;
		to->si_fd = from->_sigpoll._fd;
		break;
	case SIL_FAULT:
		to->si_addr = compat_ptr(from->_sigfault._addr);
		break;
	case SIL_FAULT_TRAPNO:
		to->si_addr = compat_ptr(from->_sigfault._addr);
		to->si_trapno = from->_sigfault._trapno;
		break;
	case SIL_FAULT_MCEERR:
		to->si_addr = compat_ptr(from->_sigfault._addr);
		to->si_addr_lsb = from->_sigfault._addr_lsb;
		break;
	case SIL_FAULT_BNDERR:
		to->si_addr = compat_ptr(from->_sigfault._addr);
		to->si_lower = compat_ptr(from->_sigfault._addr_bnd._lower);
		to->si_upper = compat_ptr(from->_sigfault._addr_bnd._upper);
		break;
	case SIL_FAULT_PKUERR:
		to->si_addr = compat_ptr(from->_sigfault._addr);
		to->si_pkey = from->_sigfault._addr_pkey._pkey;
		break;
	case SIL_FAULT_PERF_EVENT:
		to->si_addr = compat_ptr(from->_sigfault._addr);
		to->si_perf_data = (long)(unsigned long)from->_sigfault._perf._data;
		to->si_perf_type = from->_sigfault._perf._type;
		to->si_perf_flags = from->_sigfault._perf._flags;
		break;
	case SIL_CHLD:
		to->si_pid = from->_sigchld._pid;
		to->si_uid = from->_sigchld._uid;
		to->si_status = from->_sigchld._status;
		to->si_utime = from->_sigchld._utime;
		to->si_stime = from->_sigchld._stime;
		break;
	case SIL_RT:
		to->si_pid = from->_rt._pid;
		to->si_uid = from->_rt._uid;
		to->si_int = from->_rt._sigval;
		break;
	case SIL_SYS:
		to->si_call_addr = compat_ptr(from->_sigsys._call_addr);
		to->si_syscall = from->_sigsys._syscall;
		to->si_arch = from->_sigsys._arch;
		break;
	}
	return 0;
}
