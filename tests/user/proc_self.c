// /proc from a program: its own directory through the self link, the
// system files, a sysctl written and read back, and the errors of bad
// requests, each with its errno.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <stdarg.h>

// TAP lines through write(2) itself, one call per line.
static int tap_count, tap_failures;

static void out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void out(const char *fmt, ...)
{
	char line[512];
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	if (n > (int)sizeof(line) - 1)
		n = (int)sizeof(line) - 1;
	if (write(1, line, (size_t)n) < 0)
		tap_failures++;
}

static void tap_plan(int n)
{
	out("TAP version 14\n1..%d\n", n);
}

static int tap_ok(int ok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static int tap_ok(int ok, const char *fmt, ...)
{
	char what[256];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(what, sizeof(what), fmt, ap);
	va_end(ap);
	out("%s %d - %s\n", ok ? "ok" : "not ok", ++tap_count, what);
	if (!ok)
		tap_failures++;
	return ok;
}

#define tap_diag(...) out("# " __VA_ARGS__), out("\n")

static char buf[65536];

// Reads the whole file; its length, or -errno.
static long slurp(const char *path)
{
	int fd = open(path, O_RDONLY);
	long got = 0, n;

	if (fd < 0)
		return -errno;
	while ((n = read(fd, buf + got, sizeof(buf) - 1 - (size_t)got)) > 0)
		got += n;
	close(fd);
	if (n < 0)
		return -errno;
	buf[got] = '\0';
	return got;
}

// write() of text to path: the count written, or -errno of the open or
// the write.
static long put(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	long n;

	if (fd < 0)
		return -errno;
	n = write(fd, text, strlen(text));
	if (n < 0)
		n = -errno;
	close(fd);
	return n;
}

int main(void)
{
	char want[64], link[64];
	pid_t pid = getpid();
	long n;

	tap_plan(11);

	n = readlink("/proc/self", link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = '\0';
	snprintf(want, sizeof(want), "%d", (int)pid);
	tap_ok(n > 0 && strcmp(link, want) == 0, "/proc/self names the reader (%s)", link);

	snprintf(want, sizeof(want), "%d (proc_self) R ", (int)pid);
	tap_ok(slurp("/proc/self/stat") > 0 && strncmp(buf, want, strlen(want)) == 0, "stat line starts %s", want);

	snprintf(want, sizeof(want), "\nPid:\t%d\n", (int)pid);
	tap_ok(slurp("/proc/self/status") > 0 && strncmp(buf, "Name:\tproc_self\n", 16) == 0 && strstr(buf, want),
	       "status names the program and its pid");

	tap_ok(slurp("/proc/self/cmdline") > 0 && strstr(buf, "proc_self") != NULL, "cmdline holds the program path");

	n = readlink("/proc/self/exe", link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = '\0';
	tap_ok(n > 0 && strstr(link, "proc_self") != NULL, "exe link reads %s", link);

	tap_ok(slurp("/proc/meminfo") > 0 && strncmp(buf, "MemTotal:", 9) == 0, "meminfo starts with MemTotal");

	tap_ok(put("/proc/sys/kernel/hostname", "utest-host\n") == 11 && slurp("/proc/sys/kernel/hostname") == 11 &&
		       strcmp(buf, "utest-host\n") == 0,
	       "hostname written and read back");

	static const struct {
		const char *what, *path, *text;
		long err;
	} bad[] = {
		{"missing per-process file", "/proc/self/nosuch", NULL, -ENOENT},
		{"pid with a leading zero", "/proc/01/stat", NULL, -ENOENT},
		{"read-only sysctl", "/proc/sys/kernel/ostype", "x", -EACCES},
		{"oom_score_adj out of range", "/proc/self/oom_score_adj", "1001", -EINVAL},
		{"missing sysctl", "/proc/sys/kernel/nosuch", "1", -ENOENT},
	};
	int all = 1;
	for (unsigned int i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		long got = bad[i].text ? put(bad[i].path, bad[i].text) : slurp(bad[i].path);
		if (got != bad[i].err) {
			tap_diag("%s: %ld, want %ld", bad[i].what, got, bad[i].err);
			all = 0;
		}
	}
	tap_ok(all, "bad requests get their errno");

	int fd = open("/proc/self/status", O_RDONLY);
	tap_ok(fd >= 0 && lseek(fd, 10, SEEK_SET) == 10, "seq files seek");
	if (fd >= 0)
		close(fd);

	tap_ok(slurp("/proc/self/mounts") > 0 && strstr(buf, " /proc proc rw") != NULL, "mounts lists /proc");

	// A pollable sysctl reports a change once after it, then the
	// default readiness again.
	int pfd = open("/proc/sys/kernel/hostname", O_RDONLY);
	struct pollfd p = {.fd = pfd, .events = POLLIN | POLLPRI};
	int before = poll(&p, 1, 0) == 1 ? p.revents : -1;
	put("/proc/sys/kernel/hostname", "orvek\n");
	int changed = poll(&p, 1, 0) == 1 ? p.revents : -1;
	int after = poll(&p, 1, 0) == 1 ? p.revents : -1;
	tap_ok(pfd >= 0 && before == POLLIN && changed == (POLLIN | POLLPRI | POLLERR) && after == POLLIN,
	       "hostname poll: %#x, %#x after a change, %#x", before, changed, after);
	if (pfd >= 0)
		close(pfd);

	return tap_failures ? 1 : 0;
}
