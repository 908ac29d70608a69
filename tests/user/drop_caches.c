// The cache counters in /proc/sys/fs and "vm.drop_caches" from a program:
// the record layouts, unused dentries given back on request, and a value
// out of range refused.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tap.h"

// Reads up to max numbers from a sysctl file; the count read, or -1.
static int read_numbers(const char *path, long *v, int max)
{
	char buf[256];
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return -1;
	buf[n] = 0;
	int count = 0;
	char *p = buf, *end;
	while (count < max) {
		long x = strtol(p, &end, 10);
		if (end == p)
			break;
		v[count++] = x;
		p = end;
	}
	return count;
}

static int write_str(const char *path, const char *s)
{
	int fd = open(path, O_WRONLY);
	if (fd < 0)
		return -errno;
	ssize_t n = write(fd, s, strlen(s));
	int err = n < 0 ? -errno : 0;
	close(fd);
	return err;
}

// Looks up every name below dir (two levels), leaving unused dentries.
static void walk(const char *dir, int depth)
{
	DIR *d = opendir(dir);
	struct dirent *e;
	char path[512];
	struct stat st;

	if (!d)
		return;
	while ((e = readdir(d))) {
		if (e->d_name[0] == '.')
			continue;
		snprintf(path, sizeof(path), "%s/%s", dir, e->d_name);
		if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && depth > 0)
			walk(path, depth - 1);
	}
	closedir(d);
}

int main(void)
{
	long d[8], i[8], pressure;

	tap_plan(5);
	int nd = read_numbers("/proc/sys/fs/dentry-state", d, 8);
	tap_ok(nd == 6 && d[2] == 45 && d[3] == 0 && d[5] == 0 && d[0] >= d[1], "dentry-state: six numbers, %d read",
	       nd);
	int ni = read_numbers("/proc/sys/fs/inode-state", i, 8);
	int ok = ni == 7 && i[0] >= i[1];
	for (int k = 2; k < ni; k++)
		ok &= i[k] == 0;
	tap_ok(ok, "inode-state: seven numbers, the last five 0 (%d read)", ni);
	tap_ok(read_numbers("/proc/sys/vm/vfs_cache_pressure", &pressure, 1) == 1 && pressure == 100,
	       "vfs_cache_pressure is 100");

	walk("/sys", 2);
	read_numbers("/proc/sys/fs/dentry-state", d, 8);
	long before = d[1];
	int err = write_str("/proc/sys/vm/drop_caches", "2");
	read_numbers("/proc/sys/fs/dentry-state", d, 8);
	tap_diag("unused dentries: %ld before, %ld after", before, d[1]);
	tap_ok(err == 0 && before > 50 && d[1] < before / 2, "drop_caches 2 gives unused dentries back");
	tap_ok(write_str("/proc/sys/vm/drop_caches", "5") == -EINVAL, "drop_caches 5 is -EINVAL");
	return tap_done();
}
