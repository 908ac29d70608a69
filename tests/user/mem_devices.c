// The memory devices: null swallows writes and reads as empty, zero and
// full read as zeros, full refuses writes with ENOSPC, seeks on them stay
// at 0, the random devices give bytes, empty minors and /dev/port without
// the raw-I/O capability are refused, and mappings of /dev/zero behave as
// shared or private anonymous memory. /dev/mem maps firmware memory and
// refuses RAM.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

static unsigned char big[1 << 20];

static int open_node(const char *path, int minor, int flags)
{
	struct stat st;

	// Without devtmpfs at /dev, a shell redirection may have left a
	// plain file under the name: the node is made here.
	if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != makedev(1, minor)) {
		unlink(path);
		mknod(path, S_IFCHR | 0666, makedev(1, minor));
	}
	return open(path, flags);
}

static int all_zero(const unsigned char *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i])
			return 0;
	return 1;
}

int main(void)
{
	static const struct {
		const char *path;
		int minor;
		long write_result; // for a 1 MiB write
		int read_zeros;	   // 1: reads give zeros, 0: reads give end of file
	} devs[] = {
		{ "/dev/null", 3, 1 << 20, 0 },
		{ "/dev/zero", 5, 1 << 20, 1 },
		{ "/dev/full", 7, -ENOSPC, 1 },
	};
	static const int empty_minors[] = { 2, 6, 12 };
	int ndev = (int)(sizeof(devs) / sizeof(devs[0]));
	int nempty = (int)(sizeof(empty_minors) / sizeof(empty_minors[0]));

	tap_plan(ndev * 3 + nempty + 15);

	for (int i = 0; i < ndev; i++) {
		int fd = open_node(devs[i].path, devs[i].minor, O_RDWR);
		long w, r;
		off_t pos;

		w = write(fd, big, sizeof(big));
		if (w < 0)
			w = -errno;
		tap_ok(w == devs[i].write_result, "%s: 1 MiB write gives %ld, want %ld", devs[i].path, w,
		       devs[i].write_result);

		memset(big, 0xa5, sizeof(big));
		r = read(fd, big, sizeof(big));
		if (devs[i].read_zeros)
			tap_ok(r == (long)sizeof(big) && all_zero(big, sizeof(big)), "%s: 1 MiB read of zeros (%ld)",
			       devs[i].path, r);
		else
			tap_ok(r == 0 && big[0] == 0xa5, "%s: read is end of file (%ld)", devs[i].path, r);

		pos = lseek(fd, 12345, SEEK_SET);
		off_t pos2 = lseek(fd, -5, SEEK_END);
		tap_ok(pos == 0 && pos2 == 0, "%s: seeks stay at 0 (%lld, %lld)", devs[i].path, (long long)pos,
		       (long long)pos2);
		close(fd);
	}

	for (int i = 0; i < nempty; i++) {
		char path[32];
		int fd;

		snprintf(path, sizeof(path), "/tmp_mem_%d", empty_minors[i]);
		mknod(path, S_IFCHR | 0666, makedev(1, empty_minors[i]));
		fd = open(path, O_RDONLY);
		tap_ok(fd < 0 && errno == ENXIO, "empty minor (1, %d) opens with ENXIO (%d, errno %d)", empty_minors[i],
		       fd, fd < 0 ? errno : 0);
		if (fd >= 0)
			close(fd);
		unlink(path);
	}

	{
		unsigned char a[64], b[64];
		int fr = open_node("/dev/random", 8, O_RDONLY | O_NONBLOCK);
		int fu = open_node("/dev/urandom", 9, O_RDWR);
		long ra = read(fr, a, sizeof(a)), rb = read(fu, b, sizeof(b));

		tap_ok(ra == 64 && rb == 64 && memcmp(a, b, 64) != 0 && !all_zero(a, 64),
		       "/dev/random and /dev/urandom give 64 distinct bytes (%ld, %ld)", ra, rb);
		long bad = read(fu, (void *)16, 64);
		tap_ok(bad == -1 && errno == EFAULT, "a /dev/urandom read into unmapped memory fails with EFAULT (%ld)",
		       bad);
		long w = write(fu, "seed", 4);
		tap_ok(w == 4, "writing to /dev/urandom mixes and returns the count (%ld)", w);
		close(fr);
		close(fu);
	}

	{
		// A shared mapping of /dev/zero is one object across fork; a
		// private one is not.
		int fd = open_node("/dev/zero", 5, O_RDWR);
		int *shared = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		int *priv = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
		int ok_maps = shared != MAP_FAILED && priv != MAP_FAILED;

		tap_ok(ok_maps && shared[0] == 0 && priv[0] == 0, "/dev/zero maps read as zeros");
		if (ok_maps) {
			pid_t pid = fork();
			if (pid == 0) {
				shared[0] = 42;
				priv[0] = 42;
				_exit(0);
			}
			waitpid(pid, NULL, 0);
		}
		tap_ok(ok_maps && shared[0] == 42, "a shared /dev/zero map sees the child's store (%d)",
		       ok_maps ? shared[0] : -1);
		tap_ok(ok_maps && priv[0] == 0, "a private /dev/zero map does not (%d)", ok_maps ? priv[0] : -1);
		close(fd);
	}

	{
		// /dev/port needs the raw-I/O capability; without it, -EPERM.
		int fd = open_node("/dev/port", 4, O_RDONLY);
		if (fd >= 0) {
			char c[10];
			off_t at = lseek(fd, 65534, SEEK_SET);
			long n = read(fd, c, sizeof(c));
			tap_ok(at == 65534 && n == 2 && lseek(fd, 0, SEEK_CUR) == 65536,
			       "/dev/port read from 65534 stops at 65536 (%ld)", n);
			close(fd);
		} else {
			tap_ok(errno == EPERM, "/dev/port refuses without the raw-I/O capability (errno %d)", errno);
		}
	}

	{
		// /dev/mem: RAM below 1 MiB reads as zeros, RAM above it is
		// refused, and seeks reach up to 2^64 - 4096 but not beyond.
		int fd = open_node("/dev/mem", 1, O_RDONLY);
		unsigned char low[32];
		long n;

		memset(low, 0xa5, sizeof(low));
		n = pread(fd, low, sizeof(low), 0x1000);
		tap_ok(n == (long)sizeof(low) && all_zero(low, sizeof(low)), "/dev/mem: low RAM reads as zeros (%ld)", n);
		n = pread(fd, low, sizeof(low), 64 << 20);
		tap_ok(n == -1 && errno == EPERM, "/dev/mem: RAM above 1 MiB is refused (%ld, errno %d)", n,
		       n < 0 ? errno : 0);
		off_t top = lseek(fd, (off_t)-4096, SEEK_SET);
		tap_ok(top == (off_t)-4096, "/dev/mem: seek to 2^64 - 4096 succeeds (%lld)", (long long)top);
		errno = 0;
		off_t over = lseek(fd, 0, SEEK_SET) == 0 ? lseek(fd, (off_t)-4095, SEEK_SET) : 0;
		tap_ok(over == -1 && errno == EOVERFLOW, "/dev/mem: seek to 2^64 - 4095 fails with EOVERFLOW (errno %d)",
		       errno);
		errno = 0;
		off_t end = lseek(fd, 0, SEEK_END);
		tap_ok(end == -1 && errno == EINVAL, "/dev/mem: seek from the end fails with EINVAL (errno %d)", errno);

		// The BIOS area is not RAM: a mapping shows what read() gives.
		static unsigned char bios[4096];
		n = pread(fd, bios, sizeof(bios), 0xF0000);
		void *map = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0xF0000);
		tap_ok(n == 4096 && map != MAP_FAILED && memcmp(map, bios, sizeof(bios)) == 0 && !all_zero(bios, sizeof(bios)),
		       "/dev/mem: the BIOS page maps with the bytes read() gives (%ld)", n);
		if (map != MAP_FAILED)
			munmap(map, 4096);

		static const struct {
			off_t offset;
			const char *what;
		} refused[] = {
			{ 0x1000, "low RAM" },
			{ 64 << 20, "RAM above 1 MiB" },
		};
		for (int i = 0; i < 2; i++) {
			errno = 0;
			map = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, refused[i].offset);
			tap_ok(map == MAP_FAILED && errno == EPERM, "/dev/mem: mapping %s is refused (errno %d)",
			       refused[i].what, errno);
		}
		close(fd);
	}

	return tap_done();
}
