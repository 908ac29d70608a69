// Sysfs from user space: the mount at /sys, listings of kobject
// directories, attribute reads, and the errors of bad requests. The report
// goes out through write(2) alone, one TAP line per case.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

static int count, failures;

static void say(const char *fmt, ...)
{
	char line[256];
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	if (n > (int)sizeof(line) - 1)
		n = sizeof(line) - 1;
	if (write(1, line, (size_t)n) < 0)
		failures++;
}

static void check(int ok, const char *what)
{
	say("%s %d - %s\n", ok ? "ok" : "not ok", ++count, what);
	if (!ok)
		failures++;
}

static int listed(const char *dir, const char *name)
{
	DIR *d = opendir(dir);
	struct dirent *e;
	int n = 0;

	if (!d)
		return -1;
	while ((e = readdir(d)))
		if (strcmp(e->d_name, name) == 0)
			n++;
	closedir(d);
	return n;
}

// The result of a call that must fail, and its errno.
static int fails_with(long ret, int err)
{
	return ret == -1 && errno == err;
}

int main(void)
{
	static const char version[] = "/sys/kernel/boot_params/version";
	struct statfs sfs;
	char buf[64];
	long n;
	int fd;

	say("TAP version 14\n1..10\n");

	check(statfs("/sys", &sfs) == 0 && sfs.f_type == 0x62656572, "/sys is a sysfs mount");
	check(listed("/sys", "kernel") == 1 && listed("/sys", "devices") == 1 && listed("/sys", ".") == 1 &&
		      listed("/sys", "..") == 1,
	      "the root lists each directory once");

	fd = open(version, O_RDONLY);
	n = fd >= 0 ? read(fd, buf, sizeof(buf)) : -1;
	check(n == 7 && memcmp(buf, "0x020c\n", 7) == 0, "an attribute reads its show output");
	// A read at the end of the text, and one from a position inside it.
	check(fd >= 0 && read(fd, buf, sizeof(buf)) == 0, "a read at the end returns 0");
	check(fd >= 0 && pread(fd, buf, 3, 4) == 3 && memcmp(buf, "0c\n", 3) == 0, "a read at a position");
	check(fd >= 0 && fails_with(pread(fd, (void *)8, 16, 0), EFAULT), "a bad buffer gives EFAULT");
	if (fd >= 0)
		close(fd);

	// Read-only attributes refuse writers at open, whoever asks.
	check(fails_with(open(version, O_WRONLY), EACCES), "opening a read-only attribute for writing gives EACCES");
	check(fails_with(open("/sys/kernel/no_such_file", O_RDONLY), ENOENT), "a missing attribute gives ENOENT");
	// Only the kernel makes and removes sysfs entries.
	check(fails_with(mkdir("/sys/kernel/new_dir", 0755), EPERM), "mkdir in sysfs gives EPERM");
	check(fails_with(unlink(version), EPERM), "unlink in sysfs gives EPERM");

	return failures ? 1 : 0;
}
