// Signal descriptors: the records read for queued, sent and child-exit
// signals, partial reads, mask changes through the same descriptor,
// blocking reads woken by a sender or ended by an unmasked signal, poll
// and select readiness, the argument errors and fdinfo.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <uapi/orvek/eventfd.h>
#include <uapi/orvek/signalfd.h>

#include "tap.h"

#define TRY(call) ({ long r_ = (long)(call); r_ < 0 ? -(long)errno : r_; })

static long sfd(int fd, uint64_t mask, int flags)
{
	return syscall(SYS_signalfd4, fd, &mask, 8, flags);
}

static uint64_t bit(int sig)
{
	return 1ULL << (sig - 1);
}

static int readable(int fd)
{
	struct pollfd p = {.fd = fd, .events = POLLIN};

	return poll(&p, 1, 0) == 1 && p.revents == POLLIN;
}

static int is_pending(int sig)
{
	sigset_t set;

	sigpending(&set);
	return sigismember(&set, sig);
}

static void queued_record(void)
{
	int fd = (int)sfd(-1, bit(SIGUSR1), SFD_NONBLOCK);
	struct signalfd_siginfo si;
	union sigval v = {.sival_int = 0x1234};

	sigqueue(getpid(), SIGUSR1, v);
	long n = read(fd, &si, sizeof(si));
	tap_ok(n == 128 && si.ssi_signo == SIGUSR1 && si.ssi_code == SI_QUEUE && si.ssi_pid == (uint32_t)getpid() &&
		       si.ssi_uid == getuid() && si.ssi_int == 0x1234 && si.ssi_addr == 0 && si.ssi_status == 0,
	       "a queued signal reads as signo, code, sender, uid and value (n %ld code %d)", n, si.ssi_code);
	tap_ok(!is_pending(SIGUSR1) && TRY(read(fd, &si, sizeof(si))) == -EAGAIN,
	       "the read dequeued it; with nothing pending a non-blocking read gives EAGAIN");
	close(fd);
}

static void partial_read_and_mask(void)
{
	int fd = (int)sfd(-1, bit(SIGUSR1) | bit(SIGUSR2) | bit(SIGRTMIN), SFD_NONBLOCK);
	struct signalfd_siginfo si[3];

	kill(getpid(), SIGUSR1);
	kill(getpid(), SIGUSR2);
	kill(getpid(), SIGRTMIN);
	long n = read(fd, si, 300);
	tap_ok(n == 256 && si[0].ssi_signo == SIGUSR1 && si[1].ssi_signo == SIGUSR2 && si[0].ssi_code == SI_USER &&
		       is_pending(SIGRTMIN),
	       "a 300-byte read with three pending returns two records, lowest first (%ld)", n);

	// The same descriptor now takes only SIGUSR2.
	long same = sfd(fd, bit(SIGUSR2), 0);
	kill(getpid(), SIGUSR1);
	int usr1_ignored = !readable(fd) && TRY(read(fd, si, sizeof(si))) == -EAGAIN;
	kill(getpid(), SIGUSR2);
	tap_ok(same == fd && usr1_ignored && readable(fd) && read(fd, si, sizeof(si)) == 128 &&
		       si[0].ssi_signo == SIGUSR2,
	       "a new mask through the same descriptor applies at once");

	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGUSR1);
	sigaddset(&set, SIGRTMIN);
	int sig;
	sigwait(&set, &sig);
	sigwait(&set, &sig);
	close(fd);
}

static void child_exit_record(void)
{
	int fd = (int)sfd(-1, bit(SIGCHLD), 0);
	struct signalfd_siginfo si;
	pid_t pid = fork();

	if (pid == 0)
		_exit(7);
	long n = read(fd, &si, sizeof(si));
	waitpid(pid, NULL, 0);
	tap_ok(n == 128 && si.ssi_signo == SIGCHLD && si.ssi_code == CLD_EXITED && si.ssi_pid == (uint32_t)pid &&
		       si.ssi_uid == getuid() && si.ssi_status == 7 && si.ssi_addr == 0,
	       "a child's exit reads with its pid, uid and status (code %d status %d)", si.ssi_code, si.ssi_status);
	close(fd);
}

static void blocking_reads(void)
{
	int fd = (int)sfd(-1, bit(SIGUSR1), 0);
	struct signalfd_siginfo si;
	pid_t parent = getpid(), pid = fork();

	if (pid == 0) {
		usleep(20000);
		kill(parent, SIGUSR1);
		_exit(0);
	}
	long n = read(fd, &si, sizeof(si));
	waitpid(pid, NULL, 0);
	tap_ok(n == 128 && si.ssi_signo == SIGUSR1 && si.ssi_pid == (uint32_t)pid,
	       "a blocked read wakes when another process sends a masked signal");

	alarm(1);
	n = TRY(read(fd, &si, sizeof(si)));
	tap_ok(n == -EINTR, "an unmasked signal with a handler ends a blocked read with EINTR (%ld)", n);
	close(fd);
}

static void readiness(void)
{
	int fd = (int)sfd(-1, bit(SIGUSR2), SFD_NONBLOCK), kill_only = (int)sfd(-1, bit(SIGKILL), SFD_NONBLOCK);
	fd_set rd;
	struct timeval tv = {0, 0};
	int before = readable(fd);

	kill(getpid(), SIGUSR2);
	FD_ZERO(&rd);
	FD_SET(fd, &rd);
	FD_SET(kill_only, &rd);
	int n = select((fd > kill_only ? fd : kill_only) + 1, &rd, NULL, NULL, &tv);
	tap_ok(!before && readable(fd) && n == 1 && FD_ISSET(fd, &rd) && !readable(kill_only),
	       "poll and select report readable while a masked signal is pending; a SIGKILL-only mask never is");
	struct signalfd_siginfo si;
	(void)!read(fd, &si, sizeof(si));
	close(fd);
	close(kill_only);
}

static void argument_errors(void)
{
	int fd = (int)sfd(-1, bit(SIGUSR1), 0), efd = (int)syscall(SYS_eventfd2, 0, 0);
	uint64_t mask = bit(SIGUSR1);
	char small[127];
	struct {
		const char *what;
		long ret;
		long err;
	} cases[] = {
		{"mask size 4", TRY(syscall(SYS_signalfd4, -1, &mask, 4, 0)), -EINVAL},
		{"mask size 16", TRY(syscall(SYS_signalfd4, -1, &mask, 16, 0)), -EINVAL},
		{"flags 1", TRY(sfd(-1, mask, 1)), -EINVAL},
		{"unreadable mask", TRY(syscall(SYS_signalfd4, -1, (void *)8, 8, 0)), -EFAULT},
		{"an eventfd descriptor", TRY(sfd(efd, mask, 0)), -EINVAL},
		{"a closed descriptor", TRY(sfd(900, mask, 0)), -EBADF},
		{"read into 127 bytes", TRY(read(fd, small, sizeof(small))), -EINVAL},
	};

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		tap_ok(cases[i].ret == cases[i].err, "%s: %ld", cases[i].what, cases[i].ret);

	int a = (int)sfd(-1, mask, SFD_CLOEXEC | SFD_NONBLOCK);
	tap_ok((fcntl(a, F_GETFD) & FD_CLOEXEC) && (fcntl(a, F_GETFL) & O_NONBLOCK) && !(fcntl(fd, F_GETFD) & FD_CLOEXEC),
	       "close-on-exec and non-blocking follow the flags");
	close(a);
	close(fd);
	close(efd);
}

static void fdinfo(void)
{
	static const struct {
		uint64_t mask;
		const char *line;
	} cases[] = {
		{1ULL << 1, "sigmask:\t0000000000000002\n"},
		{(1ULL << 1) | (1ULL << 8) | (1ULL << 18), "sigmask:\t0000000000000002\n"},
		{1ULL << 63, "sigmask:\t8000000000000000\n"},
	};

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int fd = (int)sfd(-1, cases[i].mask, 0);
		char path[64], buf[256] = {0};

		snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
		int pf = open(path, O_RDONLY);
		long n = pf >= 0 ? read(pf, buf, sizeof(buf) - 1) : -1;
		tap_ok(n > 0 && strstr(buf, cases[i].line), "fdinfo of mask %#llx: %s", (unsigned long long)cases[i].mask,
		       strstr(buf, "sigmask") ? strstr(buf, "sigmask") : buf);
		if (pf >= 0)
			close(pf);
		close(fd);
	}
}

static void on_alarm(int sig)
{
	(void)sig;
}

int main(void)
{
	sigset_t block;
	struct sigaction sa = {0};

	sigemptyset(&block);
	sigaddset(&block, SIGUSR1);
	sigaddset(&block, SIGUSR2);
	sigaddset(&block, SIGRTMIN);
	sigaddset(&block, SIGCHLD);
	sigprocmask(SIG_BLOCK, &block, NULL);
	sa.sa_handler = on_alarm;
	sigaction(SIGALRM, &sa, NULL);

	tap_plan(19);
	queued_record();
	partial_read_and_mask();
	child_exit_record();
	blocking_reads();
	readiness();
	argument_errors();
	fdinfo();
	return tap_done();
}
