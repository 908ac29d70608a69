// Guest instructions per fork+exec+wait of a static program, per MiB
// through a pipe, and per epoll_wait wake-up round trip between two
// processes. Under QEMU's -icount shift=0 one nanosecond of the monotonic
// clock is one executed instruction, so the figures repeat from run to run.
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <uapi/orvek/eventpoll.h>

#define EXECS 200
#define PIPE_MIB 16
#define ROUND_TRIPS 2000

static long long now_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void report(const char *what, long long total, long count)
{
	printf("# bench: %lld guest instructions per %s (%ld runs)\n", total / count, what, count);
	fflush(stdout);
}

static void fork_exec_wait(const char *self)
{
	long long t0 = now_ns();

	for (int i = 0; i < EXECS; i++) {
		pid_t pid = fork();

		if (pid == 0) {
			execl(self, self, "exit", (char *)NULL);
			_exit(127);
		}
		waitpid(pid, NULL, 0);
	}
	report("fork+exec+wait of a static program", now_ns() - t0, EXECS);
}

static void pipe_throughput(void)
{
	static char buf[65536];
	int p[2];

	if (pipe(p))
		return;
	long long t0 = now_ns();
	pid_t pid = fork();

	if (pid == 0) {
		close(p[0]);
		for (long left = (long)PIPE_MIB << 20; left > 0; left -= (long)sizeof(buf))
			if (write(p[1], buf, sizeof(buf)) != (long)sizeof(buf))
				_exit(1);
		_exit(0);
	}
	close(p[1]);
	while (read(p[0], buf, sizeof(buf)) > 0)
		;
	waitpid(pid, NULL, 0);
	close(p[0]);
	report("MiB through a pipe", now_ns() - t0, PIPE_MIB);
}

// Each side waits in epoll_wait for a byte from the other, then answers.
static void ping(int epfd, int in, int out, long n, int first)
{
	struct epoll_event ev;
	char c = 'x';

	if (first && write(out, &c, 1) != 1)
		return;
	for (long i = 0; i < n; i++) {
		if (syscall(SYS_epoll_wait, epfd, &ev, 1, -1) != 1 || read(in, &c, 1) != 1)
			return;
		if ((!first || i + 1 < n) && write(out, &c, 1) != 1)
			return;
	}
}

static int watcher(int fd)
{
	struct epoll_event ev = {.events = POLLIN, .data = 0};
	int epfd = (int)syscall(SYS_epoll_create1, 0);

	syscall(SYS_epoll_ctl, epfd, EP_CTL_ADD, fd, &ev);
	return epfd;
}

static void epoll_round_trip(void)
{
	int a[2], b[2];

	if (pipe(a) || pipe(b))
		return;
	long long t0 = now_ns();
	pid_t pid = fork();

	if (pid == 0) {
		ping(watcher(a[0]), a[0], b[1], ROUND_TRIPS, 0);
		_exit(0);
	}
	ping(watcher(b[0]), b[0], a[1], ROUND_TRIPS, 1);
	waitpid(pid, NULL, 0);
	report("epoll_wait wake-up round trip", now_ns() - t0, ROUND_TRIPS);
}

int main(int argc, char **argv)
{
	if (argc > 1 && !strcmp(argv[1], "exit"))
		return 0;
	fork_exec_wait(argv[0]);
	pipe_throughput();
	epoll_round_trip();
	return 0;
}
