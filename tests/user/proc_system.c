// The system files at the top of /proc: cpuinfo, meminfo, stat, uptime,
// devices, interrupts, bootconfig, consoles and kmsg.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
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

// meminfo, stat and uptime against the machine: utest_mem (from the
// runner's command line) is the machine's memory in MiB.
static void check_machine(void)
{
	const char *mem = getenv("utest_mem");
	unsigned long total = 0, free_kb = 0, mib = mem ? strtoul(mem, NULL, 10) : 0;
	double up = -1, idle = -1;
	cpu_set_t set;
	int cpus = 0;
	const char *p;

	if (sched_getaffinity(0, sizeof(set), &set) == 0)
		cpus = CPU_COUNT(&set);
	slurp("/proc/meminfo", 100);
	p = strstr(text, "MemFree:");
	sscanf(text, "MemTotal: %lu kB", &total);
	if (p)
		sscanf(p, "MemFree: %lu kB", &free_kb);
	tap_ok(total > 0 && free_kb > 0 && free_kb < total && (!mib || (total <= mib * 1024 && total >= mib * 512)),
	       "meminfo: MemTotal %lu kB, MemFree %lu kB, for a machine of %lu MiB", total, free_kb, mib);

	slurp("/proc/stat", 33);
	tap_ok(!strncmp(text, "cpu  ", 5) && count_lines_starting("cpu") == cpus + 1 &&
		       count_lines_starting("btime ") == 1 && count_lines_starting("processes ") == 1 &&
		       count_lines_starting("procs_running ") == 1,
	       "stat: the sum line and one line per CPU (%d), btime, processes and procs_running", cpus);

	slurp("/proc/uptime", 3);
	int fields = sscanf(text, "%lf %lf", &up, &idle);
	tap_ok(fields == 2 && up > 0 && idle >= 0 && strchr(text, '\n'),
	       "uptime: %.2f seconds up, %.2f idle", up, idle);
}

// A "sysctl." word of the command line is applied before the first
// program starts.
static void check_sysctl_arg(void)
{
	struct utsname u;
	int given;

	slurp("/proc/cmdline", 4096);
	given = strstr(text, " sysctl.kernel.hostname=orvek-test") != NULL;
	tap_ok(uname(&u) == 0 && (given ? !strcmp(u.nodename, "orvek-test") : u.nodename[0] != 0),
	       "hostname %s (%s)", given ? "set from the command line" : "present", u.nodename);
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

	// The architecture's rows close the file in this order: per-CPU rows
	// carry one column per online CPU and a description, ERR and MIS one
	// global value.
	static const struct {
		const char *label;
		int per_cpu;
	} rows[] = {
		{ "NMI", 1 }, { "LOC", 1 }, { "SPU", 1 }, { "PMI", 1 }, { "IWI", 1 }, { "RTR", 1 },
		{ "RES", 1 }, { "CAL", 1 }, { "TLB", 1 }, { "TRM", 1 }, { "THR", 1 }, { "DFR", 1 },
		{ "ERR", 0 }, { "MIS", 0 }, { "PIN", 1 }, { "NPI", 1 }, { "PIW", 1 },
	};
	int cpus = (int)sysconf(_SC_NPROCESSORS_ONLN), bad = -1;
	unsigned long local_timer = 0;
	const char *p = line2;

	for (unsigned int i = 0; i < sizeof(rows) / sizeof(rows[0]) && bad < 0; i++) {
		char key[8];
		snprintf(key, sizeof(key), "%s: ", rows[i].label);
		const char *at = p ? strstr(p, key) : NULL;
		if (!at || (at[-1] != ' ' && at[-1] != '\n')) {
			bad = (int)i;
			break;
		}
		char *q = (char *)at + 5;
		for (int c = 0; c < (rows[i].per_cpu ? cpus : 1); c++) {
			char *e;
			unsigned long v = strtoul(q, &e, 10);
			if (e == q || e - q > 10 || (rows[i].per_cpu && *e != ' ')) {
				bad = (int)i;
				break;
			}
			if (!strcmp(rows[i].label, "LOC"))
				local_timer += v;
			q = e + (rows[i].per_cpu ? 1 : 0);
		}
		if (bad < 0 && (rows[i].per_cpu ? strncmp(q, "  ", 2) || q[2] == ' ' : *q != '\n'))
			bad = (int)i;
		p = strchr(q, '\n');
	}
	tap_ok(bad < 0 && local_timer > 0 && p && !strncmp(p, "\n", 2),
	       "interrupts: the architecture rows NMI to PIW close the file, %d CPU columns each (bad row %d, LOC %lu)",
	       cpus, bad, local_timer);
}

// Without a boot configuration the file exists and reads empty; with the
// test configuration behind the RAM disk it lists both leaf keys.
static void check_bootconfig(void)
{
	struct stat st;
	int loaded;

	slurp("/proc/cmdline", 4096);
	loaded = strstr(text, " bootconfig") != NULL;
	long n = slurp("/proc/bootconfig", 5);
	const char *want = loaded ? "kernel.bcfoo = \"1\"\ninit.bcbar = \"2\"\n" : "";

	tap_ok(stat("/proc/bootconfig", &st) == 0 && (st.st_mode & 07777) == 0444 && n == (long)strlen(want) &&
		       !strcmp(text, want),
	       "bootconfig: mode 0444, %s (%.80s)", loaded ? "the leaf keys with quoted values" : "empty", text);
}

static void check_consoles(void)
{
	long n = slurp("/proc/consoles", 4096);
	const char *l = strstr(text, "ttyS0");

	tap_ok(n > 0 && l && !strncmp(l + 20, " -W- (E", 7) && strstr(l, "    4:64\n"),
	       "consoles: ttyS0 writes, is enabled and backs 4:64 (%.60s)", l ? l : text);
}

// Every line is an area "0x<start>-0x<end> <size>" followed by its
// caller and kind; kernel stacks and the like are vmalloc areas. Read in
// small pieces so that chunks end between lines.
static void check_vmallocinfo(void)
{
	long n = slurp("/proc/vmallocinfo", 200);
	struct stat st;
	int well_formed = n > 0, lines = 0;

	for (const char *p = text; *p; p = strchr(p, '\n') + 1) {
		unsigned long a, b, size;
		// The addresses print as %pK: hashed unless shown to a privileged
		// reader, so only the size is checked.
		if (sscanf(p, "0x%lx-0x%lx %lu", &a, &b, &size) != 3 || !size || size % 4096)
			well_formed = 0;
		lines++;
		if (!strchr(p, '\n'))
			break;
	}
	tap_ok(well_formed && lines > 1 && strstr(text, " vmalloc") && !stat("/proc/vmallocinfo", &st) &&
		       (st.st_mode & 0777) == 0400,
	       "vmallocinfo: %d well-formed area lines, vmalloc areas among them, mode 0400", lines);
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
	tap_plan(20);
	check_stat();
	check_cpuinfo();
	check_machine();
	check_sysctl_arg();
	check_devices();
	check_interrupts();
	check_bootconfig();
	check_consoles();
	check_kmsg();
	check_vmallocinfo();
	return tap_done();
}
