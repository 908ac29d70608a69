// Each process keeps its own FPU registers: XMM/YMM, MXCSR and the x87
// control word survive switches to other processes on the same CPU, a
// fork child starts with its parent's values, exec starts from the
// initial state, a signal handler's changes do not leak back into the
// interrupted code, and an unmasked floating-point error is reported
// from the faulting process's own state.
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

#define SELF "/tests/fpu_switch"
#define ROUNDS 3000

// Register image moved by one asm block: 16 vector registers (32 bytes
// each, the upper half used only with AVX), MXCSR and the x87 control word.
struct regs {
	unsigned char v[16][32];
	uint32_t mxcsr;
	uint16_t fcw;
};

static int have_avx;

#define ALL16(M) M(0) M(1) M(2) M(3) M(4) M(5) M(6) M(7) M(8) M(9) M(10) M(11) M(12) M(13) M(14) M(15)
#define XLOAD(n) "movdqu " #n "*32(%[in]), %%xmm" #n "\n\t"
#define XSTORE(n) "movdqu %%xmm" #n ", " #n "*32(%[out])\n\t"
#define YLOAD(n) "vmovdqu " #n "*32(%[in]), %%ymm" #n "\n\t"
#define YSTORE(n) "vmovdqu %%ymm" #n ", " #n "*32(%[out])\n\t"
#define VCLOBBER "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
	"xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#define CTL_LOAD "ldmxcsr %c[mx](%[in])\n\tfldcw %c[cw](%[in])\n\t"
#define CTL_STORE "stmxcsr %c[mx](%[out])\n\tfnstcw %c[cw](%[out])\n\t"

// Loads *in into the registers, makes system call nr, and stores the
// registers it returns with into *out. Nothing between the load and the
// store runs in this process's user mode except a signal handler.
static long with_regs(const struct regs *in, struct regs *out, long nr, long a0, long a1, long a2)
{
	register long rdi asm("rdi") = a0;
	register long rsi asm("rsi") = a1;
	register long rdx asm("rdx") = a2;
	long ret = nr;

	if (have_avx)
		asm volatile(ALL16(YLOAD) CTL_LOAD "syscall\n\t" ALL16(YSTORE) CTL_STORE
			     : "+a"(ret), "+r"(rdi), "+r"(rsi), "+r"(rdx)
			     : [in] "r"(in), [out] "r"(out), [mx] "i"(offsetof(struct regs, mxcsr)),
			       [cw] "i"(offsetof(struct regs, fcw))
			     : "rcx", "r11", "memory", "cc", VCLOBBER);
	else
		asm volatile(ALL16(XLOAD) CTL_LOAD "syscall\n\t" ALL16(XSTORE) CTL_STORE
			     : "+a"(ret), "+r"(rdi), "+r"(rsi), "+r"(rdx)
			     : [in] "r"(in), [out] "r"(out), [mx] "i"(offsetof(struct regs, mxcsr)),
			       [cw] "i"(offsetof(struct regs, fcw))
			     : "rcx", "r11", "memory", "cc", VCLOBBER);
	return ret;
}

static void read_regs(struct regs *out)
{
	if (have_avx)
		asm volatile(ALL16(YSTORE) CTL_STORE : : [out] "r"(out), [mx] "i"(offsetof(struct regs, mxcsr)),
			     [cw] "i"(offsetof(struct regs, fcw)) : "memory");
	else
		asm volatile(ALL16(XSTORE) CTL_STORE : : [out] "r"(out), [mx] "i"(offsetof(struct regs, mxcsr)),
			     [cw] "i"(offsetof(struct regs, fcw)) : "memory");
}

static int detect_avx(void)
{
	uint32_t a, b, c, d, lo, hi;

	asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
	// AVX and OSXSAVE, then YMM enabled in XCR0.
	if ((c & (3u << 27)) != (3u << 27))
		return 0;
	asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
	return (lo & 6) == 6;
}

// Rounding and precision modes with every exception still masked.
static const uint32_t mxcsr_modes[] = {0x1f80, 0x3f80, 0x5f80, 0x7f80, 0x9f80};
static const uint16_t fcw_modes[] = {0x37f, 0x77f, 0xb7f, 0xf7f, 0x27f};

static void fill(struct regs *r, unsigned seed, unsigned round)
{
	uint32_t x = seed * 0x9e3779b9u + round * 0x85ebca6bu + 1;

	for (int i = 0; i < 16; i++)
		for (int j = 0; j < 32; j++) {
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			r->v[i][j] = (unsigned char)x;
		}
	r->mxcsr = mxcsr_modes[(seed + round) % 5];
	r->fcw = fcw_modes[(seed * 3 + round) % 5];
}

static int same(const struct regs *a, const struct regs *b)
{
	size_t width = have_avx ? 32 : 16;

	for (int i = 0; i < 16; i++)
		if (memcmp(a->v[i], b->v[i], width))
			return 0;
	return a->mxcsr == b->mxcsr && a->fcw == b->fcw;
}

static int pin_to_cpu0(void)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(0, &set);
	return sched_setaffinity(0, sizeof(set), &set);
}

// Loads a fresh pattern, yields, and checks it came back intact; returns
// the number of rounds that came back changed.
static int yield_rounds(unsigned seed, int rounds)
{
	struct regs in, out;
	int bad = 0;

	for (int r = 0; r < rounds; r++) {
		fill(&in, seed, (unsigned)r);
		memset(&out, 0, sizeof(out));
		with_regs(&in, &out, SYS_sched_yield, 0, 0, 0);
		bad += !same(&in, &out);
	}
	return bad;
}

// Forks n - 1 children; every process runs the yield rounds with its own
// seed. True when no process saw a changed register.
static int run_group(int n, int pin)
{
	pid_t pids[8];
	int ok = 1;

	for (int i = 1; i < n; i++) {
		pids[i] = fork();
		if (pids[i] == 0) {
			if (pin && pin_to_cpu0())
				_exit(2);
			_exit(yield_rounds((unsigned)i + 1, ROUNDS) ? 1 : 0);
		}
		if (pids[i] < 0)
			return 0;
	}
	if (pin && pin_to_cpu0())
		ok = 0;
	int bad = yield_rounds(1, ROUNDS);
	if (bad)
		tap_diag("parent: %d of %d rounds changed", bad, ROUNDS);
	ok &= !bad;
	for (int i = 1; i < n; i++) {
		int st;
		if (waitpid(pids[i], &st, 0) != pids[i] || !WIFEXITED(st) || WEXITSTATUS(st)) {
			tap_diag("process %d failed (status %#x)", i, st);
			ok = 0;
		}
	}
	return ok;
}

static void test_switches(void)
{
	tap_ok(run_group(2, 1), "two processes pinned to one CPU keep their own vector and control registers");
	tap_ok(run_group(4, 0), "four unpinned processes keep their own vector and control registers");
}

// The fork is made inside the asm block, so both sides store exactly the
// registers they came back with.
static void test_fork(void)
{
	struct regs in, out;
	int st = 0;

	fill(&in, 77, 0);
	memset(&out, 0, sizeof(out));
	long pid = with_regs(&in, &out, SYS_fork, 0, 0, 0);
	if (pid == 0)
		_exit(same(&in, &out) ? 0 : 1);
	int ok = pid > 0 && same(&in, &out);
	ok &= pid > 0 && waitpid((pid_t)pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
	tap_ok(ok, "a forked child starts with its parent's registers");
}

// Run in the freshly executed program: the upper vector registers (which
// the C library's start-up leaves alone), the upper YMM halves (no VEX
// code runs before this) and the control words are in their initial state.
static int after_exec_check(void)
{
	static const unsigned char zero[32];
	struct regs r;

	read_regs(&r);
	int bad = r.mxcsr != 0x1f80 || r.fcw != 0x37f;
	for (int i = 8; i < 16; i++)
		bad |= memcmp(r.v[i], zero, 16) != 0;
	if (have_avx)
		for (int i = 0; i < 16; i++)
			bad |= memcmp(r.v[i] + 16, zero, 16) != 0;
	return bad;
}

static void test_exec(void)
{
	int st = 0;
	pid_t pid = fork();

	if (pid == 0) {
		static char *const argv[] = {(char *)SELF, (char *)"--after-exec", NULL};
		static char *const envp[] = {NULL};
		struct regs in, out;
		fill(&in, 99, 1);
		in.mxcsr = 0x7f80;
		in.fcw = 0x77f;
		with_regs(&in, &out, SYS_execve, (long)SELF, (long)argv, (long)envp);
		_exit(3);
	}
	int ok = pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
	if (!ok)
		tap_diag("exec child status %#x", st);
	tap_ok(ok, "exec starts the new program with the initial register state");
}

static volatile sig_atomic_t handled;

// Clobbers every vector register and both control words, and lets
// another process run before returning.
static void clobber_handler(int sig)
{
	struct regs junk, out;

	(void)sig;
	fill(&junk, 1000 + (unsigned)handled, 5);
	with_regs(&junk, &out, SYS_sched_yield, 0, 0, 0);
	handled++;
}

static void test_signals(void)
{
	struct sigaction sa;
	struct regs in, out;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = clobber_handler;
	sigaction(SIGUSR1, &sa, NULL);

	// The signal arrives on the return from kill, with the registers live.
	int bad = 0;
	handled = 0;
	for (int r = 0; r < 50; r++) {
		fill(&in, 5, (unsigned)r);
		with_regs(&in, &out, SYS_kill, getpid(), SIGUSR1, 0);
		bad += !same(&in, &out);
	}
	tap_ok(!bad && handled == 50, "a handler's register changes do not reach the interrupted code");

	// Signals sent by a process on the same CPU arrive after a switch,
	// when the registers hold the other process's values.
	pid_t parent = getpid();
	handled = 0;
	if (pin_to_cpu0()) {
		tap_ok(0, "signals arriving after a switch restore the interrupted registers");
		return;
	}
	pid_t pid = fork();
	if (pid == 0) {
		for (int r = 0; r < ROUNDS / 4; r++) {
			kill(parent, SIGUSR1);
			sched_yield();
		}
		_exit(0);
	}
	bad = 0;
	int rounds = 0, st = 0, reaped = 0;
	while (rounds < ROUNDS && !reaped) {
		fill(&in, 6, (unsigned)rounds++);
		with_regs(&in, &out, SYS_sched_yield, 0, 0, 0);
		bad += !same(&in, &out);
		reaped = waitpid(pid, &st, WNOHANG) == pid;
	}
	// The sender must be gone before SIGUSR1 goes back to its default.
	while (!reaped)
		reaped = waitpid(pid, &st, 0) == pid || errno != EINTR;
	if (bad)
		tap_diag("%d of %d rounds changed, %d signals handled", bad, rounds, (int)handled);
	tap_ok(!bad && handled > 0, "signals arriving after a switch restore the interrupted registers");
	signal(SIGUSR1, SIG_DFL);
}

static sigjmp_buf fpe_jump;
static volatile int fpe_code;

static void fpe_handler(int sig, siginfo_t *si, void *uc)
{
	(void)sig;
	(void)uc;
	fpe_code = si->si_code;
	siglongjmp(fpe_jump, 1);
}

// Division by zero with its exception unmasked (control word 0x37b).
// SSE errors are left out: the emulated processor never raises them.
static void x87_divide(void)
{
	static const uint16_t cw = 0x37b;
	static const double one = 1.0, zero = 0.0;
	double r;

	asm volatile("fninit\n\tfldcw %1\n\tfldl %2\n\tfdivl %3\n\tfstpl %0\n\tfwait"
		     : "=m"(r) : "m"(cw), "m"(one), "m"(zero));
}

static void test_fp_error(void)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof(sa));
	sa.sa_sigaction = fpe_handler;
	sa.sa_flags = SA_SIGINFO;
	sigaction(SIGFPE, &sa, NULL);
	fpe_code = 0;
	if (!sigsetjmp(fpe_jump, 1))
		x87_divide();
	if (fpe_code != FPE_FLTDIV)
		tap_diag("si_code %d", fpe_code);
	tap_ok(fpe_code == FPE_FLTDIV, "an x87 divide by zero raises SIGFPE with FPE_FLTDIV");
	signal(SIGFPE, SIG_DFL);
}

// The exit path waits for the x87 unit while the dying process still
// has an unmasked divide by zero pending; the process must still exit
// with its own status.
static void test_exit_with_pending_error(void)
{
	static const uint16_t cw = 0x37b;
	int st = 0;
	pid_t pid = fork();

	if (pid == 0) {
		asm volatile("fninit\n\tfldcw %0\n\tfld1\n\tfldz\n\tfdivrp\n\t"
			     "movl %1, %%eax\n\txorl %%edi, %%edi\n\tsyscall"
			     : : "m"(cw), "i"(SYS_exit_group) : "rax", "rdi", "rcx", "r11", "memory");
		_exit(1);
	}
	int ok = pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
	if (!ok)
		tap_diag("child status %#x", st);
	tap_ok(ok, "a process exits cleanly with an x87 error pending");
}

int main(int argc, char **argv)
{
	have_avx = detect_avx();
	if (argc > 1 && !strcmp(argv[1], "--after-exec"))
		return after_exec_check();
	tap_plan(8);
	tap_diag("vector width %d bytes", have_avx ? 32 : 16);
	test_switches();
	test_fork();
	test_exec();
	test_signals();
	test_fp_error();
	test_exit_with_pending_error();
	return tap_done();
}
