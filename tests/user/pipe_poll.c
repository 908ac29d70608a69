// Pipes, poll and select: atomic writes between forked writers, end of
// file, broken pipes, non-blocking ends, packet mode, sizes, and the
// readiness that poll and select report.
//
// Not built into the initramfs yet: after the first cases pass, a later
// RCU callback runs a corrupted function pointer (a heap address) and the
// kernel stops. Move it back to tests/user once that crash is mended.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

#define WRITERS 4
#define BLOCKS 32

// Forked writers each write BLOCKS blocks of 4096 bytes of their own
// letter; every block the reader takes must be one writer's, whole.
static int atomic_writes(void)
{
	static char buf[4096];
	int p[2], bad = 0, total = 0;

	if (pipe(p))
		return -1;
	for (int w = 0; w < WRITERS; w++) {
		if (fork() == 0) {
			close(p[0]);
			memset(buf, 'a' + w, sizeof(buf));
			for (int i = 0; i < BLOCKS; i++)
				if (write(p[1], buf, sizeof(buf)) != (long)sizeof(buf))
					_exit(1);
			_exit(0);
		}
	}
	close(p[1]);
	for (;;) {
		long got = 0, n;

		while (got < (long)sizeof(buf) && (n = read(p[0], buf + got, sizeof(buf) - (size_t)got)) > 0)
			got += n;
		if (got == 0)
			break;
		if (got != (long)sizeof(buf))
			bad++;
		for (size_t i = 1; i < sizeof(buf); i++)
			if (buf[i] != buf[0]) {
				bad++;
				break;
			}
		total++;
	}
	close(p[0]);
	while (wait(NULL) > 0)
		;
	return bad == 0 && total == WRITERS * BLOCKS;
}

int main(void)
{
	int p[2];
	char buf[256];

	tap_plan(11);

	tap_ok(pipe2(p, 0x40) == -1 && errno == EINVAL, "pipe2 refuses an unknown flag with EINVAL");
	tap_ok(atomic_writes() == 1, "writes of 4096 bytes from %d forked writers never interleave", WRITERS);

	pipe(p);
	{
		int avail = -1;

		write(p[1], "hello", 5);
		write(p[1], "world", 5);
		ioctl(p[0], FIONREAD, &avail);
		tap_ok(avail == 10 && read(p[0], buf, sizeof(buf)) == 10 && !memcmp(buf, "helloworld", 10),
		       "two short writes merge and FIONREAD counts them (%d)", avail);
	}
	close(p[1]);
	tap_ok(read(p[0], buf, sizeof(buf)) == 0, "read at end of file returns 0 once the writers are gone");
	close(p[0]);

	pipe(p);
	close(p[0]);
	signal(SIGPIPE, SIG_IGN);
	{
		long r = write(p[1], "x", 1);
		int e = errno;
		pid_t pid;
		int st = 0;

		signal(SIGPIPE, SIG_DFL);
		pid = fork();
		if (pid == 0) {
			write(p[1], "x", 1);
			_exit(0);
		}
		waitpid(pid, &st, 0);
		tap_ok(r == -1 && e == EPIPE && WIFSIGNALED(st) && WTERMSIG(st) == SIGPIPE,
		       "a write without readers fails with EPIPE and raises SIGPIPE (status %#x)", st);
	}
	close(p[1]);

	pipe2(p, O_NONBLOCK);
	{
		static char big[70000];
		long r1 = read(p[0], buf, sizeof(buf));
		int e1 = errno;
		long w1 = write(p[1], big, sizeof(big));
		long w2 = write(p[1], big, 1);
		int e2 = errno;

		tap_ok(r1 == -1 && e1 == EAGAIN && w1 == 65536 && w2 == -1 && e2 == EAGAIN,
		       "non-blocking ends: EAGAIN on empty and full, a partial write fills 64 KiB (%ld)", w1);
	}
	tap_ok(fcntl(p[1], F_GETPIPE_SZ) == 65536 && fcntl(p[1], F_SETPIPE_SZ, 4097) == -1 && errno == EBUSY &&
		       fcntl(p[0], F_SETPIPE_SZ, 1 << 20) == 1 << 20,
	       "pipe size: 64 KiB at first, shrinking below the data is EBUSY, growing works");
	close(p[0]);
	close(p[1]);

	pipe2(p, O_DIRECT);
	write(p[1], "first", 5);
	write(p[1], "second", 6);
	{
		long a = read(p[0], buf, sizeof(buf));
		long b = read(p[0], buf, 3);

		tap_ok(a == 5 && b == 3, "packet mode returns one write per read (%ld, %ld)", a, b);
	}
	close(p[0]);
	close(p[1]);

	pipe(p);
	{
		struct pollfd fds[4] = {{p[0], POLLIN, 0}, {p[1], POLLOUT, 0}, {-1, POLLIN, 0}, {99, POLLIN, 0}};
		int n0 = poll(fds, 1, 0);
		int n1 = poll(fds, 4, 0);
		short r1 = fds[1].revents, r2 = fds[2].revents, r3 = fds[3].revents;

		write(p[1], "x", 1);
		int n2 = poll(fds, 1, 0);
		short r0 = fds[0].revents;

		tap_ok(n0 == 0 && n1 == 2 && (r1 & POLLOUT) && r2 == 0 && r3 == POLLNVAL && n2 == 1 && (r0 & POLLIN),
		       "poll: empty read end, writable end, fd -1 not counted, closed fd POLLNVAL (%d %d %d)", n0, n1,
		       n2);
	}
	{
		struct pollfd fd = {p[0], POLLIN, 0};
		pid_t pid;
		int n;

		read(p[0], buf, 1);
		close(p[1]);
		n = poll(&fd, 1, 0);
		tap_ok(n == 1 && (fd.revents & POLLHUP), "poll reports POLLHUP unasked once the writers are gone");
		close(p[0]);

		pipe(p);
		pid = fork();
		if (pid == 0) {
			for (volatile int spin = 0; spin < 20000000; spin++)
				;
			write(p[1], "y", 1);
			_exit(0);
		}
		fd.fd = p[0];
		n = poll(&fd, 1, -1);
		waitpid(pid, NULL, 0);
		{
			fd_set rd, ex;
			struct timeval tv = {0, 0};
			int s1, s2, e2;

			FD_ZERO(&rd);
			FD_SET(p[0], &rd);
			s1 = select(p[0] + 1, &rd, NULL, NULL, &tv);
			// A closed descriptor inside the table (numbers past the
			// table are silently ignored).
			int closed = dup(p[0]);
			close(closed);
			FD_ZERO(&ex);
			FD_SET(closed, &ex);
			s2 = select(closed + 1, NULL, NULL, &ex, &tv);
			e2 = errno;
			tap_ok(n == 1 && (fd.revents & POLLIN) && s1 == 1 && FD_ISSET(p[0], &rd) && s2 == -1 && e2 == EBADF,
			       "a sleeping poll wakes on a write; select sees it and refuses a closed fd with EBADF");
		}
	}
	return tap_done();
}
