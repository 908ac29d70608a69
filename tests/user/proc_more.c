// /proc/N/mem, syscall, stack, uid_map and the other id maps, setgroups,
// timers and map_files: memory read and written through the file, the
// errors of unmapped and kernel addresses, the access checks for another
// user's process, the views of a thread blocked in read, the initial
// namespace's maps and setgroups, the process's POSIX timers and its file
// mappings.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tap.h"

static char text[65536];

// The whole file into text; its length, or -errno.
static long slurp(const char *path)
{
	int fd = open(path, O_RDONLY);
	long got = 0, n;

	if (fd < 0)
		return -errno;
	while ((n = read(fd, text + got, sizeof(text) - 1 - (size_t)got)) > 0)
		got += n;
	close(fd);
	if (n < 0)
		return -errno;
	text[got] = '\0';
	return got;
}

static void test_self_mem(void)
{
	static char known[64] = "the quick brown fox";
	char got[64];
	long page = sysconf(_SC_PAGESIZE);
	int fd = open("/proc/self/mem", O_RDWR);

	if (!tap_ok(fd >= 0, "/proc/self/mem opens read-write (errno %d)", fd < 0 ? errno : 0)) {
		for (int i = 0; i < 5; i++)
			tap_ok(0, "skipped");
		return;
	}
	memset(got, 0, sizeof(got));
	ssize_t n = pread(fd, got, 20, (off_t)(uintptr_t)known);
	tap_ok(n == 20 && !strcmp(got, known), "mem reads a buffer at its address (%zd)", n);

	n = pwrite(fd, "QUICK", 5, (off_t)(uintptr_t)(known + 4));
	tap_ok(n == 5 && !strcmp(known, "the QUICK brown fox"), "mem writes into the buffer (%zd, \"%s\")", n,
	       known);

	// A read-only private page is written through mem all the same,
	// unless the boot option "proc_mem.force_override=never" forbids it.
	int never = slurp("/proc/cmdline") > 0 && strstr(text, "proc_mem.force_override=never");
	char *ro = mmap(NULL, (size_t)page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	errno = 0;
	n = ro == MAP_FAILED ? -2 : pwrite(fd, "ro", 3, (off_t)(uintptr_t)ro);
	if (never)
		tap_ok(n == -1 && errno == EIO && ro[0] == 0,
		       "with force_override=never a read-only page is not written: EIO (%zd, %d)", n, errno);
	else
		tap_ok(n == 3 && !strcmp(ro, "ro"), "mem overrides the protection of a read-only page (%zd)", n);

	// Unmapped: a page just released; kernel: a negative position, which
	// the file accepts.
	char *gone = mmap(NULL, (size_t)page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	munmap(gone, (size_t)page);
	errno = 0;
	n = pread(fd, got, 8, (off_t)(uintptr_t)gone);
	int e1 = errno;
	off_t kpos = lseek(fd, (off_t)0xffffffff81000000ull, SEEK_SET);
	errno = 0;
	ssize_t kn = read(fd, got, 8);
	int e2 = errno;
	tap_ok(n == -1 && e1 == EIO && kpos == (off_t)0xffffffff81000000ull && kn == -1 && e2 == EIO,
	       "unmapped and kernel addresses give EIO (%zd/%d, %lld, %zd/%d)", n, e1, (long long)kpos, kn, e2);

	errno = 0;
	off_t e = lseek(fd, 0, SEEK_END);
	tap_ok(e == -1 && errno == EINVAL, "mem seek from the end is refused with EINVAL (%lld, %d)", (long long)e,
	       errno);
	munmap(ro, (size_t)page);
	close(fd);
}

// The file-backed ranges of /proc/self/maps, as "start-end" names.
static int file_ranges(char names[][40], int max)
{
	int n = 0;

	if (slurp("/proc/self/maps") <= 0)
		return -1;
	for (char *line = text; *line && n < max;) {
		char *nl = strchr(line, '\n');
		unsigned long start, end;
		int name_at = 0;

		if (nl)
			*nl = '\0';
		if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &name_at) >= 2 && name_at &&
		    line[name_at] == '/')
			snprintf(names[n++], 40, "%lx-%lx", start, end);
		if (!nl)
			break;
		line = nl + 1;
	}
	return n;
}

// map_files lists exactly the file-backed mappings, its links read as the
// mapped file, and only exact, canonical names are found.
static void test_map_files(char *first, size_t size)
{
	char names[64][40], exe[256], link[256], path[128];
	int n = file_ranges(names, 64), listed = 0, matched = 0;
	DIR *d = opendir("/proc/self/map_files");
	struct dirent *de;

	while (d && (de = readdir(d))) {
		if (de->d_name[0] == '.')
			continue;
		listed++;
		for (int i = 0; i < n; i++)
			if (!strcmp(de->d_name, names[i]))
				matched++;
	}
	if (d)
		closedir(d);
	tap_ok(d && n > 0 && listed == n && matched == n, "map_files lists the %d file-backed ranges (%d listed)", n,
	       listed);

	ssize_t el = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	snprintf(path, sizeof(path), "/proc/self/map_files/%s", n > 0 ? names[0] : "none");
	ssize_t ll = readlink(path, link, sizeof(link) - 1);
	if (el > 0)
		exe[el] = '\0';
	if (ll > 0)
		link[ll] = '\0';
	int fd = open(path, O_RDONLY);
	tap_ok(el > 0 && ll == el && !strcmp(link, exe) && fd >= 0, "%s reads as %s and opens for root", path,
	       ll > 0 ? link : "?");
	if (fd >= 0)
		close(fd);
	snprintf(first, size, "%s", path);

	// A leading zero, a range not matching a mapping exactly, an
	// anonymous mapping, and junk after the end.
	char *anon = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	char bad[4][48];
	unsigned long s0 = 0, e0 = 0;
	sscanf(n > 0 ? names[0] : "0-0", "%lx-%lx", &s0, &e0);
	snprintf(bad[0], 48, "0%lx-%lx", s0, e0);
	snprintf(bad[1], 48, "%lx-%lx", s0, e0 + 4096);
	snprintf(bad[2], 48, "%lx-%lx", (unsigned long)anon, (unsigned long)anon + 4096);
	snprintf(bad[3], 48, "%lx-%lxz", s0, e0);
	int refused = 0;
	for (int i = 0; i < 4; i++) {
		struct stat st;
		snprintf(path, sizeof(path), "/proc/self/map_files/%.47s", bad[i]);
		if (lstat(path, &st) == -1 && errno == ENOENT)
			refused++;
		else
			tap_diag("%s: not refused with ENOENT", bad[i]);
	}
	tap_ok(refused == 4, "non-canonical, inexact and anonymous ranges are not found");
	munmap(anon, 4096);
}

// A child that drops to an unprivileged user and tries the parent's mem
// and its own stack; the exit status carries the two errnos.
static void test_unprivileged(const char *map_file)
{
	char path[64], link[256];
	pid_t parent = getpid();
	pid_t pid = fork();

	if (pid == 0) {
		snprintf(path, sizeof(path), "/proc/%d/mem", (int)parent);
		if (setgid(1000) || setuid(1000))
			_exit(100);
		int fd = open(path, O_RDONLY);
		int mem_err = fd < 0 ? errno : 0;
		int sfd = open("/proc/self/stack", O_RDONLY);
		int stack_err = 0;
		if (sfd >= 0 && read(sfd, path, sizeof(path)) < 0)
			stack_err = errno;
		else if (sfd < 0)
			stack_err = errno;
		int gfd = open("/proc/self/setgroups", O_WRONLY);
		int setgroups_err = gfd < 0 ? errno : 0;
		int mfd = open(map_file, O_RDONLY);
		int map_err = mfd < 0 ? errno : 0;
		ssize_t ll = readlink(map_file, link, sizeof(link));
		_exit((mem_err == EACCES ? 1 : 0) | (stack_err == EACCES ? 2 : 0) | (setgroups_err == EACCES ? 4 : 0) |
		      (map_err == EPERM && ll > 0 ? 8 : 0));
	}
	int status = 0;
	waitpid(pid, &status, 0);
	int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	tap_ok(code >= 0 && code != 100 && (code & 1), "another user's mem fails to open with EACCES (%d)", code);
	tap_ok(code >= 0 && code != 100 && (code & 2), "stack without the administrator capability: EACCES (%d)",
	       code);
	tap_ok(code >= 0 && code != 100 && (code & 4),
	       "setgroups opened for writing without the administrator capability: EACCES (%d)", code);
	tap_ok(code >= 0 && code != 100 && (code & 8),
	       "a map_files link reads but does not open without the capability: EPERM (%d)", code);
}

// Waits until the task sleeps: the third field of its stat is 'S'.
static int wait_sleeping(const char *dir)
{
	char path[96];

	snprintf(path, sizeof(path), "%s/stat", dir);
	for (int i = 0; i < 2000; i++) {
		if (slurp(path) > 0) {
			char *p = strrchr(text, ')');
			if (p && p[1] == ' ' && p[2] == 'S')
				return 1;
		}
		usleep(1000);
	}
	return 0;
}

static int pipefd[2];
static volatile pid_t reader_tid;

static void *reader(void *arg)
{
	char c;

	(void)arg;
	reader_tid = (pid_t)syscall(SYS_gettid);
	return (void *)(intptr_t)read(pipefd[0], &c, 1);
}

// A thread of this process blocked in read: its system call and
// arguments, and its kernel stack.
static void test_blocked_thread(void)
{
	char dir[64], path[96];
	pthread_t th;

	if (pipe(pipefd) || pthread_create(&th, NULL, reader, NULL)) {
		tap_ok(0, "pipe and thread");
		tap_ok(0, "skipped");
		tap_ok(0, "skipped");
		return;
	}
	while (!reader_tid)
		usleep(1000);
	snprintf(dir, sizeof(dir), "/proc/self/task/%d", (int)reader_tid);
	int sleeping = wait_sleeping(dir);

	snprintf(path, sizeof(path), "%s/syscall", dir);
	long n = slurp(path);
	int nr = -2;
	unsigned long long fd = ~0ull, sp = 0, ip = 0;
	int fields = n > 0 ? sscanf(text, "%d 0x%llx 0x%*x 0x%*x 0x%*x 0x%*x 0x%*x 0x%llx 0x%llx", &nr, &fd, &sp, &ip)
			   : 0;
	tap_ok(sleeping && fields == 4 && nr == 0 && fd == (unsigned long long)pipefd[0] && sp && ip,
	       "syscall shows read with its descriptor while the thread blocks (%ld: %s)", n, n > 0 ? text : "");

	n = slurp("/proc/self/syscall");
	tap_ok(n > 0 && !strncmp(text, "0 0x", 4), "own syscall shows the read of the file (%s)", n > 0 ? text : "");

	snprintf(path, sizeof(path), "%s/stack", dir);
	n = slurp(path);
	tap_ok(n > 0 && !strncmp(text, "[<0>] ", 6) && text[n - 1] == '\n',
	       "root reads the blocked thread's kernel stack (%ld)", n);
	if (n > 0)
		tap_diag("%.*s", (int)strcspn(text, "\n"), text);

	(void)!write(pipefd[1], "x", 1);
	pthread_join(th, NULL);
	close(pipefd[0]);
	close(pipefd[1]);
}

// The initial namespace's maps are the identity over the whole id
// range, fixed for good; setgroups stays allowed in it.
static void test_id_maps(void)
{
	static const char *const maps[] = { "uid_map", "gid_map", "projid_map" };
	static const struct {
		const char *text;
		long want; // bytes written, or -errno
	} setgroups[] = {
		{ "allow", 5 },
		{ "allow\n", 6 },
		{ "deny", -EPERM },
		{ "maybe", -EINVAL },
		{ "allowed", -EINVAL },
		{ "allow   x", -EINVAL },
	};
	char path[64];

	for (size_t i = 0; i < sizeof(maps) / sizeof(maps[0]); i++) {
		snprintf(path, sizeof(path), "/proc/self/%s", maps[i]);
		long n = slurp(path);
		int fd = open(path, O_WRONLY);
		errno = 0;
		long w = fd < 0 ? -errno : write(fd, "0 0 1\n", 6);
		int e = errno;
		if (fd >= 0)
			close(fd);
		tap_ok(n > 0 && !strcmp(text, "         0          0 4294967295\n") && w == -1 && e == EPERM,
		       "%s reads the identity map and refuses a write with EPERM (%ld, \"%s\", %ld/%d)", maps[i], n,
		       n > 0 ? text : "", w, e);
	}

	long n = slurp("/proc/self/setgroups");
	int good = n == 6 && !strcmp(text, "allow\n");
	for (size_t i = 0; i < sizeof(setgroups) / sizeof(setgroups[0]); i++) {
		int fd = open("/proc/self/setgroups", O_WRONLY);
		long got = fd < 0 ? -1000 - errno : write(fd, setgroups[i].text, strlen(setgroups[i].text));
		if (got < 0 && fd >= 0)
			got = -errno;
		if (fd >= 0)
			close(fd);
		if (got != setgroups[i].want) {
			tap_diag("setgroups write \"%s\": %ld, want %ld", setgroups[i].text, got, setgroups[i].want);
			good = 0;
		}
	}
	n = slurp("/proc/self/setgroups");
	tap_ok(good && n == 6 && !strcmp(text, "allow\n"), "setgroups reads allow, takes allow, refuses deny and bad words");
}

// Two timers of this process, one signalling with a value and one
// without notification, each listed with its id, signal, target and clock.
static void test_timers(void)
{
	struct sigevent sev = { 0 };
	timer_t t1, t2;
	char want[128];
	int ok = 1;

	sev.sigev_notify = SIGEV_SIGNAL;
	sev.sigev_signo = SIGUSR1;
	sev.sigev_value.sival_ptr = (void *)0x1234abcdUL;
	if (timer_create(CLOCK_REALTIME, &sev, &t1)) {
		tap_ok(0, "timer_create: %d", errno);
		return;
	}
	sev.sigev_notify = SIGEV_NONE;
	if (timer_create(CLOCK_MONOTONIC, &sev, &t2)) {
		tap_ok(0, "timer_create: %d", errno);
		timer_delete(t1);
		return;
	}
	long n = slurp("/proc/self/timers");
	const struct {
		int id, signo, clock;
		const char *kind;
	} timers[] = {
		{ (int)(intptr_t)t1, SIGUSR1, CLOCK_REALTIME, "signal" },
		{ (int)(intptr_t)t2, SIGUSR1, CLOCK_MONOTONIC, "none" },
	};
	for (size_t i = 0; n > 0 && i < sizeof(timers) / sizeof(timers[0]); i++) {
		snprintf(want, sizeof(want), "ID: %d\nsignal: %d/", timers[i].id, timers[i].signo);
		char *at = strstr(text, want);
		char *end = NULL;
		unsigned long value = at ? strtoul(at + strlen(want), &end, 16) : 0;
		if (!at || !end || (i == 0 && value != 0x1234abcdUL)) {
			ok = 0;
			continue;
		}
		snprintf(want, sizeof(want), "\nnotify: %s/pid.%d\nClockID: %d\n", timers[i].kind, (int)getpid(),
			 timers[i].clock);
		if (strncmp(end, want, strlen(want)))
			ok = 0;
	}
	tap_ok(n > 0 && ok, "timers lists both timers (%ld)", n);
	if (!ok && n > 0)
		tap_diag("%s", text);
	timer_delete(t1);
	timer_delete(t2);
	n = slurp("/proc/self/timers");
	tap_ok(n == 0, "timers is empty once they are deleted (%ld)", n);
}

int main(void)
{
	tap_plan(22);
	test_self_mem();
	char map_file[128] = "";

	test_map_files(map_file, sizeof(map_file));
	test_unprivileged(map_file);
	test_blocked_thread();
	test_id_maps();
	test_timers();
	return tap_done();
}
