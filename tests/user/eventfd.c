// Event counters: plain and semaphore reads, the write limit, the
// argument errors, blocking on either side, poll and select readiness,
// and the descriptor flags and fdinfo lines.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <uapi/orvek/eventfd.h>

#include "tap.h"

#define MAX_WRITE 0xfffffffffffffffeULL

static int efd(unsigned int count, int flags)
{
	return (int)syscall(SYS_eventfd2, count, flags);
}

static long put(int fd, uint64_t v)
{
	return write(fd, &v, sizeof(v));
}

static uint64_t take(int fd)
{
	uint64_t v = 0;

	if (read(fd, &v, sizeof(v)) != sizeof(v))
		return ~0ULL;
	return v;
}

static short revents(int fd)
{
	struct pollfd p = {.fd = fd, .events = POLLIN | POLLOUT};

	if (poll(&p, 1, 0) < 0)
		return -1;
	return p.revents;
}

// The call's result, or minus its errno.
#define TRY(call) ({ long r_ = (long)(call); r_ < 0 ? -(long)errno : r_; })

static void semaphore_mode(void)
{
	int fd = efd(5, EFD_SEMAPHORE | EFD_NONBLOCK), ones = 0;
	uint64_t v;

	for (int i = 0; i < 5; i++)
		ones += take(fd) == 1;
	tap_ok(ones == 5 && read(fd, &v, sizeof(v)) < 0 && errno == EAGAIN,
	       "semaphore mode: count 5 gives five reads of 1, then EAGAIN");
	close(fd);
}

static void plain_mode(void)
{
	int fd = efd(0, EFD_NONBLOCK);
	uint64_t v, big = 0;

	put(fd, 3);
	put(fd, 4);
	v = take(fd);
	tap_ok(v == 7 && read(fd, &big, sizeof(big)) < 0 && errno == EAGAIN,
	       "plain mode: a read takes the whole sum (%llu), the next gives EAGAIN", (unsigned long long)v);

	char wide[16];
	memset(wide, 0xff, sizeof(wide));
	put(fd, 9);
	long n = read(fd, wide, sizeof(wide));
	memcpy(&big, wide, sizeof(big));
	tap_ok(n == 8 && big == 9 && (unsigned char)wide[8] == 0xff, "a 16-byte read returns 8 bytes (%ld)", n);
	close(fd);
}

static void write_limit(void)
{
	int fd = efd(0, EFD_NONBLOCK);

	tap_ok(put(fd, MAX_WRITE) == 8, "writing 2^64 - 2 to a fresh counter succeeds");
	tap_ok(put(fd, 1) < 0 && errno == EAGAIN, "a further write of 1 gives EAGAIN");
	tap_ok(revents(fd) == POLLIN, "at 2^64 - 2 poll reports readable only (%#x)", revents(fd));
	tap_ok(put(fd, 0) == 8, "a write of 0 still fits");
	close(fd);
}

static void argument_errors(void)
{
	int fd = efd(0, EFD_NONBLOCK);
	uint64_t all_ones = ~0ULL;
	char small[8] = {0};
	struct {
		const char *what;
		long ret;
		long err;
	} cases[] = {
		{"write of 2^64 - 1", TRY(write(fd, &all_ones, 8)), -EINVAL},
		{"write of 4 bytes", TRY(write(fd, small, 4)), -EINVAL},
		{"read into 7 bytes", TRY(read(fd, small, 7)), -EINVAL},
		{"write from a bad address", TRY(write(fd, (void *)8, 8)), -EFAULT},
		{"flags 2", TRY(efd(0, 2)), -EINVAL},
		{"unknown flag 0x100", TRY(efd(0, 0x100)), -EINVAL},
	};

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		tap_ok(cases[i].ret == cases[i].err, "%s: %ld", cases[i].what, cases[i].ret);
	close(fd);
}

static void descriptor_flags(void)
{
	int a = efd(0, EFD_CLOEXEC | EFD_NONBLOCK), b = efd(0, 0);
	int a_fd = fcntl(a, F_GETFD), a_fl = fcntl(a, F_GETFL), b_fd = fcntl(b, F_GETFD), b_fl = fcntl(b, F_GETFL);

	tap_ok((a_fd & FD_CLOEXEC) && (a_fl & O_NONBLOCK) && (a_fl & O_ACCMODE) == O_RDWR && !(b_fd & FD_CLOEXEC) &&
		       !(b_fl & O_NONBLOCK),
	       "close-on-exec and non-blocking follow the flags; the file is read-write");
	close(a);
	close(b);
}

// The parent sleeps on the empty counter (in read, then in poll) until a
// child adds to it; a write at the limit sleeps until a read makes room.
static void blocking(void)
{
	int fd = efd(0, 0), status, go[2];
	char c = 0;

	// The second write waits until the parent has taken the first: a
	// parent held back past both writes would read their sum and then
	// poll an empty counter for ever.
	if (pipe(go))
		return;
	pid_t pid = fork();
	if (pid == 0) {
		usleep(20000);
		put(fd, 42);
		(void)!read(go[0], &c, 1);
		usleep(20000);
		put(fd, 5);
		_exit(0);
	}
	uint64_t v = take(fd);
	(void)!write(go[1], &c, 1);
	close(go[0]);
	close(go[1]);
	struct pollfd p = {.fd = fd, .events = POLLIN};
	int n = poll(&p, 1, -1);
	waitpid(pid, &status, 0);
	tap_ok(v == 42 && n == 1 && p.revents == POLLIN && take(fd) == 5,
	       "a blocked read and a blocked poll wake when another process writes");

	put(fd, MAX_WRITE);
	pid = fork();
	if (pid == 0)
		_exit(put(fd, 1) == 8 ? 0 : 1);
	usleep(20000);
	uint64_t first = take(fd), second = take(fd);
	waitpid(pid, &status, 0);
	tap_ok(first == MAX_WRITE && second == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
	       "a write that does not fit waits for a read to make room");
	close(fd);
}

static void readiness(void)
{
	int fd = efd(0, EFD_NONBLOCK);
	fd_set rd, wr;
	struct timeval tv = {0, 0};
	short before = revents(fd);

	put(fd, 1);
	FD_ZERO(&rd);
	FD_ZERO(&wr);
	FD_SET(fd, &rd);
	FD_SET(fd, &wr);
	int n = select(fd + 1, &rd, &wr, NULL, &tv);
	tap_ok(before == POLLOUT && revents(fd) == (POLLIN | POLLOUT) && n == 2 && FD_ISSET(fd, &rd) &&
		       FD_ISSET(fd, &wr),
	       "empty: writable only; non-zero: poll and select report readable and writable");
	close(fd);
}

static void fdinfo(void)
{
	int fd = efd(0x2a, 0);
	char path[64], buf[256] = {0};

	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
	int pf = open(path, O_RDONLY);
	long n = pf >= 0 ? read(pf, buf, sizeof(buf) - 1) : -1;
	tap_ok(n > 0 && strstr(buf, "eventfd-count:               2a\n") && strstr(buf, "eventfd-id: "),
	       "fdinfo shows the counter in 16 hexadecimal columns and the id");
	if (pf >= 0)
		close(pf);
	close(fd);
}

int main(void)
{
	tap_plan(18);
	semaphore_mode();
	plain_mode();
	write_limit();
	argument_errors();
	descriptor_flags();
	blocking();
	readiness();
	fdinfo();
	return tap_done();
}
