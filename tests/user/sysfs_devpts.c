// Devpts from user space: independent instances with their options, the
// ptmx node, bad options, and the kernel/pty sysctls. The report goes out
// through write(2) alone, one TAP line per case.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

int mount(const char *source, const char *target, const char *type, unsigned long flags, const void *data);
int umount(const char *target);

#define MS_REMOUNT 32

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

static int fails_with(long ret, int err)
{
	return ret == -1 && errno == err;
}

// The whole text of a small file, NUL-terminated; "" when unreadable.
static const char *slurp(const char *path)
{
	static char buf[64];
	int fd = open(path, O_RDONLY);
	long n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;

	if (fd >= 0)
		close(fd);
	buf[n > 0 ? n : 0] = '\0';
	return buf;
}

static int write_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	long n;

	if (fd < 0)
		return -1;
	n = write(fd, text, strlen(text));
	close(fd);
	return n < 0 ? -1 : 0;
}

int main(void)
{
	struct statfs sfs;
	struct stat st;

	say("TAP version 14\n1..10\n");

	mkdir("/tmp", 01777);
	mkdir("/tmp/pts_a", 0755);
	mkdir("/tmp/pts_b", 0755);

	check(mount("devpts", "/tmp/pts_a", "devpts", 0, "mode=620,ptmxmode=666,max=2") == 0, "mount with options");
	check(statfs("/tmp/pts_a", &sfs) == 0 && sfs.f_type == 0x1cd1, "the instance reports the devpts magic");
	check(stat("/tmp/pts_a/ptmx", &st) == 0 && st.st_mode == (S_IFCHR | 0666) && st.st_rdev == ((5 << 8) | 2) &&
		      st.st_ino == 2,
	      "the ptmx node is character device 5:2 with ptmxmode");

	// Every mount is its own instance with its own options.
	check(mount("devpts", "/tmp/pts_b", "devpts", 0, "newinstance") == 0 && stat("/tmp/pts_b/ptmx", &st) == 0 &&
		      st.st_mode == S_IFCHR,
	      "a second mount is a new instance with default options");

	// A remount resets what it does not repeat.
	check(mount("devpts", "/tmp/pts_a", "devpts", MS_REMOUNT, "ptmxmode=600") == 0 &&
		      stat("/tmp/pts_a/ptmx", &st) == 0 && st.st_mode == (S_IFCHR | 0600),
	      "a remount changes the ptmx mode");

	check(fails_with(mount("devpts", "/tmp/pts_b", "devpts", 0, "foo"), EINVAL), "an unknown option gives EINVAL");
	check(fails_with(mount("devpts", "/tmp/pts_b", "devpts", 0, "max=1048577"), EINVAL),
	      "max beyond the minor numbers gives EINVAL");

	check(strcmp(slurp("/proc/sys/kernel/pty/max"), "4096\n") == 0 &&
		      strcmp(slurp("/proc/sys/kernel/pty/reserve"), "1024\n") == 0,
	      "the pty limit and reserve sysctls");
	check(fails_with(write_text("/proc/sys/kernel/pty/max", "-1\n"), EINVAL), "a negative limit gives EINVAL");
	check(fails_with(open("/proc/sys/kernel/pty/nr", O_WRONLY), EACCES), "the count is read-only");

	umount("/tmp/pts_b");
	umount("/tmp/pts_b");
	umount("/tmp/pts_a");
	return failures ? 1 : 0;
}
