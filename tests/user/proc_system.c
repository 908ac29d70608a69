// The system files at the top of /proc: cpuinfo, devices, interrupts,
// consoles and kmsg.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tap.h"

static char text[65536];

// Reads the whole file in small pieces, so that resumed sequence reads
// are exercised too.
static long slurp(const char *path, size_t chunk)
{
	int fd = open(path, O_RDONLY);
	long got = 0, n;

	if (fd < 0)
		return -errno;
	while ((size_t)got + chunk < sizeof(text) && (n = read(fd, text + got, chunk)) > 0)
		got += n;
	close(fd);
	text[got] = '\0';
	return got;
}

static int count_lines_starting(const char *prefix)
{
	int n = 0;
	size_t len = strlen(prefix);

	for (const char *p = text; p && *p; p = strchr(p, '\n'), p = p ? p + 1 : NULL)
		if (!strncmp(p, prefix, len))
			n++;
	return n;
}

static void check_cpuinfo(void)
{
	cpu_set_t set;
	int cpus = 0;

	if (sched_getaffinity(0, sizeof(set), &set) == 0)
		cpus = CPU_COUNT(&set);
	for (int i = 0; i < 2; i++) {
		size_t chunk = i ? 7 : 4096;
		long n = slurp("/proc/cpuinfo", chunk);
		int procs = count_lines_starting("processor\t: ");

		tap_ok(n > 0 && procs == cpus && count_lines_starting("flags\t\t: ") == cpus &&
			       count_lines_starting("vendor_id\t: ") == cpus && strstr(text, "processor\t: 0\n") &&
			       strstr(text, " fpu ") && strstr(text, "\n\n"),
		       "cpuinfo read %zu bytes at a time: one block with processor and flags per CPU (%d of %d)",
		       chunk, procs, cpus);
	}
}

static void check_devices(void)
{
	long n = slurp("/proc/devices", 13);
	const char *blk = strstr(text, "\nBlock devices:\n");

	tap_ok(n > 0 && !strncmp(text, "Character devices:\n", 19) && blk,
	       "devices: the character section comes first, the block section after an empty line");
	tap_ok(strstr(text, "\n  4 ttyS\n") && strstr(text, "\n  5 /dev/tty\n") && strstr(text, "\n136 pts\n") &&
		       (!blk || strstr(text, "  4 ttyS") < blk),
	       "devices: majors 4 ttyS, 5 /dev/tty and 136 pts are listed as character devices");
}

static void check_interrupts(void)
{
	long n = slurp("/proc/interrupts", 64);
	const char *line2 = strchr(text, '\n');

	tap_ok(n > 0 && !strncmp(text, "           CPU0", 15) && line2 && strstr(line2, ": "),
	       "interrupts: a header of CPU columns, then interrupt lines");
}

static void check_consoles(void)
{
	long n = slurp("/proc/consoles", 4096);
	const char *l = strstr(text, "ttyS0");

	tap_ok(n > 0 && l && !strncmp(l + 20, " -W- (E", 7) && strstr(l, "    4:64\n"),
	       "consoles: ttyS0 writes, is enabled and backs 4:64 (%.60s)", l ? l : text);
}

static void check_kmsg(void)
{
	int fd = open("/proc/kmsg", O_RDONLY | O_NONBLOCK);
	struct pollfd pfd = { .fd = fd, .events = POLLIN };
	char buf[256];
	ssize_t got;
	int ready;

	if (fd < 0) {
		tap_ok(0, "kmsg: open (%d)", errno);
		tap_ok(0, "kmsg: drained");
		return;
	}
	ready = poll(&pfd, 1, 0);
	got = read(fd, buf, sizeof(buf));
	tap_ok(ready == 1 && (pfd.revents & POLLIN) && got > 0 && buf[0] == '<',
	       "kmsg: the boot log is readable and its records start with <level> (%d %zd)", ready, got);
	while (read(fd, buf, sizeof(buf)) > 0)
		;
	errno = 0;
	got = read(fd, buf, sizeof(buf));
	tap_ok(got < 0 && errno == EAGAIN && poll(&pfd, 1, 0) == 0,
	       "kmsg: once drained a non-blocking read is EAGAIN and poll reports nothing");
	close(fd);
}

// stat(2) of proc's directories reports them owned as their inodes say.
static void check_stat(void)
{
	static const char *const paths[] = { "/proc", "/proc/1", "/proc/self/task", "/proc/sys", "/proc/self/ns" };
	struct stat st;

	for (unsigned int i = 0; i < sizeof(paths) / sizeof(paths[0]); i++) {
		int r = stat(paths[i], &st);
		tap_ok(r == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && st.st_gid == 0,
		       "stat %s: a directory owned by root (%d)", paths[i], r ? errno : 0);
	}
}

int main(void)
{
	tap_plan(13);
	check_stat();
	check_cpuinfo();
	check_devices();
	check_interrupts();
	check_consoles();
	check_kmsg();
	return tap_done();
}
