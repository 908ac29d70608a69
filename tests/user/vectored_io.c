// Vectored and positioned transfers: readv/writev move the file position,
// preadv/pwritev do not, preadv2 with position -1 uses and advances it,
// unknown per-call flags are refused before any data moves, an empty
// vector transfers nothing, too many segments are refused, and a pipe
// (no positioned I/O) refuses preadv with ESPIPE.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "tap.h"

static long sys_preadv2(int fd, const struct iovec *iov, int cnt, long pos, int flags)
{
	return syscall(SYS_preadv2, fd, iov, cnt, pos, 0, flags);
}

int main(void)
{
	char a[4], b[6], c[16];
	struct iovec w[2] = {{(void *)"abcd", 4}, {(void *)"efghij", 6}};
	struct iovec r[2] = {{a, sizeof(a)}, {b, sizeof(b)}};
	static struct iovec many[1025];
	int fd, p[2];
	long n;

	tap_plan(7);
	fd = open("/tmp/vectored", O_RDWR | O_CREAT | O_TRUNC, 0600);
	n = writev(fd, w, 2);
	tap_ok(n == 10 && lseek(fd, 0, SEEK_CUR) == 10, "writev gathers both segments and moves the position (%ld)",
	       n);

	n = preadv(fd, r, 2, 0);
	tap_ok(n == 10 && !memcmp(a, "abcd", 4) && !memcmp(b, "efghij", 6) && lseek(fd, 0, SEEK_CUR) == 10,
	       "preadv scatters at an explicit position and leaves the position alone");

	lseek(fd, 2, SEEK_SET);
	struct iovec one = {c, 3};
	n = sys_preadv2(fd, &one, 1, -1, 0);
	tap_ok(n == 3 && !memcmp(c, "cde", 3) && lseek(fd, 0, SEEK_CUR) == 5,
	       "preadv2 at position -1 reads at and advances the file position (%ld)", n);

	memset(c, 0, sizeof(c));
	n = sys_preadv2(fd, &one, 1, 0, 0x20);
	tap_ok(n == -1 && errno == EOPNOTSUPP && c[0] == 0, "an unknown per-call flag is refused before data moves");

	n = sys_preadv2(fd, &one, 0, 0, 0x20);
	tap_ok(n == 0, "an empty vector transfers nothing and its flags are not examined (%ld)", n);

	for (int i = 0; i < 1025; i++)
		many[i] = (struct iovec){c, 1};
	n = readv(fd, many, 1025);
	tap_ok(n == -1 && errno == EINVAL, "1025 segments are refused with EINVAL");

	pipe(p);
	n = writev(p[1], w, 2);
	long m = preadv(p[0], r, 2, 0);
	tap_ok(n == 10 && m == -1 && errno == ESPIPE, "a pipe takes writev and refuses preadv with ESPIPE");
	close(fd);
	unlink("/tmp/vectored");
	return tap_failures ? 1 : 0;
}
