// getrandom(2): flag validation, the three flags on a seeded generator,
// sizes around the 32-byte key-erasure split and the 64-byte block, a
// faulting destination, and that output is not repeated; the entropy
// requests of /dev/urandom and the settings under /proc/sys/kernel/random.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <uapi/orvek/random.h>

#include "tap.h"

int ioctl(int fd, int req, ...);

// The text of a settings file, without its newline; "" when unreadable.
static const char *read_setting(const char *name, char *buf, size_t size)
{
	char path[96];
	int fd;
	long n;

	snprintf(path, sizeof(path), "/proc/sys/kernel/random/%s", name);
	fd = open(path, O_RDONLY);
	buf[0] = 0;
	if (fd < 0)
		return buf;
	n = read(fd, buf, size - 1);
	close(fd);
	buf[n > 0 ? n : 0] = 0;
	if (n > 0 && buf[n - 1] == '\n')
		buf[n - 1] = 0;
	return buf;
}

static int write_setting(const char *name, const char *text)
{
	char path[96];
	int fd, r;

	snprintf(path, sizeof(path), "/proc/sys/kernel/random/%s", name);
	fd = open(path, O_WRONLY);
	if (fd < 0)
		return -errno;
	r = (int)write(fd, text, strlen(text));
	r = r < 0 ? -errno : r;
	close(fd);
	return r;
}

static int request(int fd, unsigned int req, void *arg)
{
	return ioctl(fd, (int)req, arg) < 0 ? -errno : 0;
}

static long sys_getrandom(void *buf, size_t len, unsigned int flags)
{
	long r = syscall(318, buf, len, flags);
	return r < 0 ? -errno : r;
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
		unsigned int flags;
		long expect; // 0: the full count
		const char *what;
	} flag_cases[] = {
		{ 0, 0, "no flags" },
		{ GETRANDOM_NONBLOCK, 0, "NONBLOCK on a seeded generator" },
		{ GETRANDOM_RANDOM, 0, "RANDOM behaves like no flag" },
		{ GETRANDOM_INSECURE, 0, "INSECURE" },
		{ GETRANDOM_NONBLOCK | GETRANDOM_INSECURE, 0, "NONBLOCK|INSECURE" },
		{ GETRANDOM_INSECURE | GETRANDOM_RANDOM, -EINVAL, "INSECURE|RANDOM is refused" },
		{ 8, -EINVAL, "unknown flag 8" },
		{ 0x80000000U, -EINVAL, "unknown high flag" },
	};
	static const size_t sizes[] = { 1, 10, 31, 32, 33, 63, 64, 65, 96, 4095, 4096, 4097, 70000 };
	const int nflag = (int)(sizeof(flag_cases) / sizeof(flag_cases[0]));
	const int nsize = (int)(sizeof(sizes) / sizeof(sizes[0]));
	static unsigned char buf[70000 + 16], other[70000 + 16];

	tap_plan(nflag + nsize + 4 + 9);

	for (int i = 0; i < nflag; i++) {
		long want = flag_cases[i].expect ? flag_cases[i].expect : 16;
		long r = sys_getrandom(buf, 16, flag_cases[i].flags);
		tap_ok(r == want, "flags %#x (%s): %ld, want %ld", flag_cases[i].flags, flag_cases[i].what, r, want);
	}

	// Every size fills exactly the bytes asked for: the guard bytes after
	// the request stay as they were, and the request is not left zero.
	for (int i = 0; i < nsize; i++) {
		size_t n = sizes[i];
		memset(buf, 0, sizeof(buf));
		long r = sys_getrandom(buf, n, 0);
		int guard_ok = all_zero(buf + n, 16);
		int filled = n < 8 || !all_zero(buf + n - 8, 8);
		tap_ok(r == (long)n && guard_ok && filled, "size %zu: returned %ld, guard %s, tail %s", n, r,
		       guard_ok ? "intact" : "overwritten", filled ? "filled" : "zero");
	}

	tap_ok(sys_getrandom(buf, 0, 0) == 0, "count 0 returns 0");

	long r1 = sys_getrandom(buf, 4096, 0), r2 = sys_getrandom(other, 4096, 0);
	tap_ok(r1 == 4096 && r2 == 4096 && memcmp(buf, other, 4096) != 0, "two reads differ");

	tap_ok(sys_getrandom((void *)16, 64, 0) == -EFAULT, "an unmapped destination gives -EFAULT");

	// A destination whose second page is unmapped: the first page arrives
	// and the count says so.
	unsigned char *pages = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	long partial = -1;
	if (pages != MAP_FAILED && munmap(pages + 4096, 4096) == 0)
		partial = sys_getrandom(pages, 8192, 0);
	tap_ok(partial == 4096, "a destination that faults after one page returns 4096 (got %ld)", partial);

	// Settings files.
	char a[64], b[64];
	tap_ok(!strcmp(read_setting("poolsize", a, sizeof(a)), "256"), "poolsize reads 256 (%s)", a);
	tap_ok(!strcmp(read_setting("entropy_avail", a, sizeof(a)), "256"), "entropy_avail is 256 once seeded (%s)", a);
	int w = write_setting("write_wakeup_threshold", "100");
	tap_ok(w == 3 && !strcmp(read_setting("write_wakeup_threshold", a, sizeof(a)), "256"),
	       "write_wakeup_threshold accepts a write and still reads 256 (%d, %s)", w, a);
	read_setting("boot_id", a, sizeof(a));
	read_setting("boot_id", b, sizeof(b));
	tap_ok(strlen(a) == 36 && !strcmp(a, b) && a[14] == '4', "boot_id is one version-4 UUID per boot (%s)", a);
	read_setting("uuid", a, sizeof(a));
	read_setting("uuid", b, sizeof(b));
	tap_ok(strlen(a) == 36 && strlen(b) == 36 && strcmp(a, b), "uuid is new on every read (%s, %s)", a, b);
	w = write_setting("uuid", "x");
	tap_ok(w == -EPERM || w == -EACCES, "uuid refuses writes (%d)", w);

	// Entropy requests.
	// Without devtmpfs at /dev the node is made here.
	int fd = open("/dev/urandom", O_RDONLY);
	if (fd < 0 && mknod("/dev/urandom", S_IFCHR | 0666, makedev(1, 9)) == 0)
		fd = open("/dev/urandom", O_RDONLY);
	int count = -1;
	int got = request(fd, RANDOM_GET_ENTROPY_COUNT, &count);
	tap_ok(got == 0 && count == 256, "entropy count is 256 (%d, %d)", got, count);
	struct {
		int entropy_count, byte_count;
		unsigned char bytes[4];
	} rec = { -1, 4, { 1, 2, 3, 4 } };
	tap_ok(request(fd, RANDOM_ADD_ENTROPY, &rec) == -EINVAL, "a negative credit is refused");
	tap_ok(request(fd, 0x5299, &count) == -EINVAL, "an unknown request is refused");
	close(fd);

	return tap_done();
}
