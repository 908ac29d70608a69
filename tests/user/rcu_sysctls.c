// The RCU stall sysctls from a program: their modes and first values,
// writes inside the ranges taken and read back, writes outside refused
// with the value left as it was.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tap.h"

#define PANIC_ON "/proc/sys/kernel/panic_on_rcu_stall"
#define MAX_TO_PANIC "/proc/sys/kernel/max_rcu_stall_to_panic"

static long read_value(const char *path)
{
	char buf[64];
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1000 - errno;
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return -2000;
	buf[n] = 0;
	return strtol(buf, NULL, 10);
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

static const struct {
	const char *path;
	const char *text;
	int err;	// 0 or the negative errno of a refused write
	long after;	// the value read back afterwards
} writes[] = {
	{ PANIC_ON, "1", 0, 1 },
	{ PANIC_ON, "2", -EINVAL, 1 },
	{ PANIC_ON, "-1", -EINVAL, 1 },
	{ PANIC_ON, "0", 0, 0 },
	{ MAX_TO_PANIC, "0", -EINVAL, 0 },
	{ MAX_TO_PANIC, "-5", -EINVAL, 0 },
	{ MAX_TO_PANIC, "2147483647", 0, 2147483647 },
	{ MAX_TO_PANIC, "2147483648", -EINVAL, 2147483647 },
	{ MAX_TO_PANIC, "1", 0, 1 },
};

int main(void)
{
	const int nwrites = (int)(sizeof(writes) / sizeof(writes[0]));
	const char *paths[] = { PANIC_ON, MAX_TO_PANIC };
	struct stat st;

	tap_plan(4 + nwrites);
	for (int i = 0; i < 2; i++) {
		int r = stat(paths[i], &st);
		tap_ok(r == 0 && (st.st_mode & 07777) == 0644, "%s has mode 0644 (%o)", paths[i],
		       r == 0 ? (unsigned)(st.st_mode & 07777) : 0u);
		tap_ok(read_value(paths[i]) == 0, "%s starts at 0 (%ld)", paths[i], read_value(paths[i]));
	}
	for (int i = 0; i < nwrites; i++) {
		int err = write_str(writes[i].path, writes[i].text);
		long v = read_value(writes[i].path);
		tap_ok(err == writes[i].err && v == writes[i].after, "write \"%s\" to %s: %d, reads %ld",
		       writes[i].text, writes[i].path, err, v);
	}
	return tap_done();
}
