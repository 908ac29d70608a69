// The memory map files of /proc/self: maps lines of known areas, smaps
// counters after touching pages, pagemap entries and clear_refs.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

#define PAGE 4096UL

static char text[262144];

static long slurp(const char *path)
{
	int fd = open(path, O_RDONLY);
	long got = 0, n;

	if (fd < 0)
		return -errno;
	while ((n = read(fd, text + got, sizeof(text) - 1 - (size_t)got)) > 0)
		got += n;
	close(fd);
	text[got] = '\0';
	return n < 0 ? -errno : got;
}

// The maps line (in text) of the area that starts at addr, copied to
// line; 0 when there is none.
static int maps_line(const void *addr, char *line, size_t size)
{
	char key[32];
	int n = snprintf(key, sizeof(key), "%08lx-", (unsigned long)addr);

	for (const char *p = text; *p;) {
		const char *end = strchr(p, '\n');
		size_t len = end ? (size_t)(end - p) : strlen(p);

		if (!strncmp(p, key, (size_t)n)) {
			if (len >= size)
				len = size - 1;
			memcpy(line, p, len);
			line[len] = '\0';
			return 1;
		}
		p += len + (end ? 1 : 0);
	}
	return 0;
}

// The line that contains addr, copied like maps_line.
static int maps_line_holding(unsigned long addr, char *line, size_t size)
{
	for (const char *p = text; *p;) {
		const char *end = strchr(p, '\n');
		size_t len = end ? (size_t)(end - p) : strlen(p);
		unsigned long lo, hi;

		if (sscanf(p, "%lx-%lx", &lo, &hi) == 2 && lo <= addr && addr < hi) {
			if (len >= size)
				len = size - 1;
			memcpy(line, p, len);
			line[len] = '\0';
			return 1;
		}
		p += len + (end ? 1 : 0);
	}
	return 0;
}

// Value in kB of field (e.g. "Rss:") in the smaps block of the area at
// addr, or -1.
static long smaps_field(const void *addr, const char *field)
{
	char key[32];
	const char *p, *next;

	snprintf(key, sizeof(key), "%08lx-", (unsigned long)addr);
	p = strstr(text, key);
	if (!p)
		return -1;
	next = strstr(p + 1, "VmFlags:");
	p = strstr(p, field);
	if (!p || (next && p > next))
		return -1;
	return strtol(p + strlen(field), NULL, 10);
}

static uint64_t pagemap_entry(int fd, const void *addr)
{
	uint64_t e = 0;
	off_t off = (off_t)((unsigned long)addr / PAGE * 8);

	if (pread(fd, &e, sizeof(e), off) != (ssize_t)sizeof(e))
		return 0xffffffffffffffffULL;
	return e;
}

static void check_maps(void)
{
	static const char path[] = "/tmp/proc_maps_file";
	char line[512], expect[128];
	int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
	char *file_map, *anon;
	int stack_var = 0;

	if (fd < 0 || ftruncate(fd, 3 * PAGE) < 0) {
		tap_ok(0, "maps: set up the file (%d)", errno);
		return;
	}
	file_map = mmap(NULL, 2 * PAGE, PROT_READ, MAP_SHARED, fd, PAGE);
	anon = mmap(NULL, 3 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	close(fd);
	if (slurp("/proc/self/maps") <= 0) {
		tap_ok(0, "maps: read /proc/self/maps");
		return;
	}

	snprintf(expect, sizeof(expect), "%08lx-%08lx r--s 00001000 ", (unsigned long)file_map,
		 (unsigned long)file_map + 2 * PAGE);
	tap_ok(maps_line(file_map, line, sizeof(line)) && !strncmp(line, expect, strlen(expect)) &&
		       strlen(line) > 73 && !strcmp(line + strlen(line) - strlen(path), path) && line[72] == ' ',
	       "maps: a shared file mapping at offset 4096 reads r--s 00001000 and its path in column 74 (%s)",
	       line);

	snprintf(expect, sizeof(expect), "%08lx-%08lx rw-p 00000000 00:00 0 ", (unsigned long)anon,
		 (unsigned long)anon + 3 * PAGE);
	tap_ok(maps_line(anon, line, sizeof(line)) && !strcmp(line, expect),
	       "maps: an anonymous private mapping has no name and ends after the inode's space (%s)", line);

	tap_ok(maps_line_holding((unsigned long)&stack_var, line, sizeof(line)) && strstr(line, " rw-p ") &&
		       !strcmp(line + strlen(line) - 8, " [stack]"),
	       "maps: the stack area is rw-p and named [stack] (%s)", line);

	tap_ok(maps_line_holding((unsigned long)&check_maps, line, sizeof(line)) && strstr(line, " r-xp ") &&
		       strstr(line, "/tests/proc_maps"),
	       "maps: the program text is r-xp and names the binary (%s)", line);

	munmap(file_map, 2 * PAGE);
	munmap(anon, 3 * PAGE);
	unlink(path);
}

static void check_smaps(void)
{
	char *anon = mmap(NULL, 16 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	long rss_before;

	if (anon == MAP_FAILED) {
		tap_ok(0, "smaps: mmap");
		return;
	}
	slurp("/proc/self/smaps");
	rss_before = smaps_field(anon, "Rss:");
	for (int i = 0; i < 5; i++)
		anon[i * 3 * PAGE] = 1;
	slurp("/proc/self/smaps");
	tap_ok(rss_before == 0 && smaps_field(anon, "Size:") == 64 && smaps_field(anon, "Rss:") == 20 &&
		       smaps_field(anon, "Anonymous:") == 20 && smaps_field(anon, "Private_Dirty:") == 20 &&
		       smaps_field(anon, "Pss:") == 20 && smaps_field(anon, "Shared_Clean:") == 0,
	       "smaps: 5 touched pages of 16 give Size 64, Rss, Pss, Anonymous and Private_Dirty 20 kB (Rss %ld)",
	       smaps_field(anon, "Rss:"));
	{
		char key[32];
		const char *p;

		snprintf(key, sizeof(key), "%08lx-", (unsigned long)anon);
		p = strstr(text, key);
		p = p ? strstr(p, "VmFlags: ") : NULL;
		tap_ok(p && !strncmp(p + 9, "rd wr mr mw me ", 15),
		       "smaps: VmFlags of a read-write private area starts with rd wr mr mw me");
	}

	{
		// Every counter line of a block has the width of "Rss:" (the
		// one-longer Private_Hugetlb label takes one column less).
		char key[32];
		const char *p, *end;
		size_t width = 0;
		int lines = 0, same = 1;

		snprintf(key, sizeof(key), "%08lx-", (unsigned long)anon);
		p = strstr(text, key);
		p = p ? strstr(p, "\nRss:") + 1 : NULL;
		end = p ? strstr(p, "\nTHPeligible:") : NULL;
		while (p && end && p < end) {
			const char *nl = strchr(p, '\n');
			if (!width)
				width = (size_t)(nl - p);
			same &= (size_t)(nl - p) == width;
			lines++;
			p = nl + 1;
		}
		tap_ok(lines == 18 && same && width == 27, "smaps: the 18 counter lines are all 27 characters wide (%d)", lines);
	}

	long total = slurp("/proc/self/smaps_rollup");
	const char *rss = strstr(text, "\nRss:");
	tap_ok(total > 0 && strstr(text, " ---p 00000000 00:00 0") && strstr(text, "[rollup]\n") && rss &&
		       strtol(rss + 5, NULL, 10) >= 20 && strstr(text, "\nPss_Anon:"),
	       "smaps_rollup: one [rollup] block with the rollup lines and at least the touched 20 kB");
	munmap(anon, 16 * PAGE);
}

static void check_pagemap(void)
{
	char *anon = mmap(NULL, 4 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int fd = open("/proc/self/pagemap", O_RDONLY);
	uint64_t e, buf[2];

	if (anon == MAP_FAILED || fd < 0) {
		tap_ok(0, "pagemap: set up (%d)", errno);
		return;
	}
	anon[0] = 1;
	e = pagemap_entry(fd, anon);
	tap_ok((e >> 63) & 1 && !((e >> 62) & 1) && !((e >> 61) & 1) && ((e >> 56) & 1) &&
		       (e & ((1ULL << 55) - 1)) != 0,
	       "pagemap: a touched anonymous page is present, exclusive, with a frame (%#llx)",
	       (unsigned long long)e);
	e = pagemap_entry(fd, anon + PAGE);
	tap_ok(!((e >> 63) & 1) && (e & ((1ULL << 55) - 1)) == 0,
	       "pagemap: an untouched page is not present (%#llx)", (unsigned long long)e);

	errno = 0;
	tap_ok(pread(fd, buf, 8, 4) < 0 && errno == EINVAL, "pagemap: a position not a multiple of 8 is EINVAL");
	errno = 0;
	tap_ok(pread(fd, buf, 4, 0) < 0 && errno == EINVAL, "pagemap: a count not a multiple of 8 is EINVAL");
	tap_ok(pread(fd, buf, 8, (off_t)(0x800000000000UL / PAGE * 8)) == 0,
	       "pagemap: a position past the address space reads 0 bytes");
	tap_ok(pread(fd, buf, 16, (off_t)((unsigned long)anon / PAGE * 8)) == 16 && buf[0] == pagemap_entry(fd, anon),
	       "pagemap: a read of two entries starts at the position's page");

	// Soft-dirty: cleared by clear_refs 4, set again by a write.
	int cr = open("/proc/self/clear_refs", O_WRONLY);
	int before = (int)((pagemap_entry(fd, anon) >> 55) & 1);
	int wrote = cr >= 0 ? (int)write(cr, "4", 1) : -1;
	int after = (int)((pagemap_entry(fd, anon) >> 55) & 1);
	anon[0] = 2;
	int rewritten = (int)((pagemap_entry(fd, anon) >> 55) & 1);
	tap_ok(before == 1 && wrote == 1 && after == 0 && rewritten == 1 && anon[0] == 2,
	       "clear_refs 4 clears soft-dirty until the page is written again (%d %d %d %d)", before, wrote,
	       after, rewritten);

	static const struct {
		const char *text;
		int err;
	} bad[] = { { "6", EINVAL }, { "0", EINVAL }, { "x", EINVAL }, { "-1", EINVAL } };
	for (unsigned int i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		errno = 0;
		tap_ok(write(cr, bad[i].text, strlen(bad[i].text)) < 0 && errno == bad[i].err,
		       "clear_refs \"%s\" fails with errno %d (%d)", bad[i].text, bad[i].err, errno);
	}
	// A reader without the administration capability sees the flags but
	// no frame number.
	pid_t child = fork();
	if (child == 0) {
		uint64_t own;
		int pfd;

		// Dumpable again after the change of user, so that its own
		// proc files belong to it.
		if (setuid(1000) || prctl(PR_SET_DUMPABLE, 1))
			_exit(10);
		anon[2 * PAGE] = 1;
		pfd = open("/proc/self/pagemap", O_RDONLY);
		own = pagemap_entry(pfd, anon + 2 * PAGE);
		_exit(((own >> 63) & 1) && (own & ((1ULL << 55) - 1)) == 0 ? 0 : 1);
	}
	int status = -1;
	waitpid(child, &status, 0);
	tap_ok(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	       "pagemap: an unprivileged reader sees its page present but frame number 0 (%#x)", status);
	close(fd);
	munmap(anon, 4 * PAGE);

	// 5 resets the high-water mark to the current resident size.
	char *big = mmap(NULL, 256 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	for (int i = 0; i < 256; i++)
		big[i * PAGE] = 1;
	munmap(big, 256 * PAGE);
	wrote = (int)write(cr, "  5\n", 4);
	slurp("/proc/self/status");
	const char *hwm = strstr(text, "VmHWM:"), *rss = strstr(text, "VmRSS:");
	tap_ok(wrote == 4 && hwm && rss && strtol(hwm + 6, NULL, 10) == strtol(rss + 6, NULL, 10),
	       "clear_refs \"  5\\n\" reports 4 bytes and sets VmHWM to VmRSS");
	close(cr);
}

// Reads of any size resume where the last one stopped: with 200 extra
// areas, 61-byte reads give the same text as one large read.
static void check_resumed_reads(void)
{
	static char whole[sizeof(text)];
	char *area[200];
	long n, got = 0, r;
	int fd, lines = 0;

	for (int i = 0; i < 200; i++)
		area[i] = mmap(NULL, PAGE, i % 2 ? PROT_READ : PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	n = slurp("/proc/self/maps");
	memcpy(whole, text, (size_t)n + 1);
	fd = open("/proc/self/maps", O_RDONLY);
	while (fd >= 0 && got < (long)sizeof(text) - 61 && (r = read(fd, text + got, 61)) > 0)
		got += r;
	if (fd >= 0)
		close(fd);
	text[got] = '\0';
	for (const char *p = whole; (p = strchr(p, '\n')) != NULL; p++)
		lines++;
	tap_ok(n > 0 && got == n && !strcmp(text, whole) && lines > 200,
	       "maps: 61-byte reads give the same %d lines as one read (%ld, %ld bytes)", lines, got, n);
	for (int i = 0; i < 200; i++)
		munmap(area[i], PAGE);
}

// A kernel thread (pid 2) has no address space: maps and smaps are
// empty, smaps_rollup fails with ESRCH, pagemap reads nothing and
// clear_refs accepts a write and does nothing.
static void check_kernel_thread(void)
{
	static const struct {
		const char *path;
		long result; // bytes read, or -errno
	} files[] = {
		{ "/proc/2/maps", 0 },
		{ "/proc/2/smaps", 0 },
		{ "/proc/2/smaps_rollup", -ESRCH },
		{ "/proc/2/pagemap", 0 },
	};
	int fd;

	for (unsigned int i = 0; i < sizeof(files) / sizeof(files[0]); i++) {
		long r = slurp(files[i].path);
		tap_ok(r == files[i].result, "%s of a kernel thread reads %ld (%ld)", files[i].path, files[i].result, r);
	}
	fd = open("/proc/2/clear_refs", O_WRONLY);
	tap_ok(fd >= 0 && write(fd, "1", 1) == 1, "clear_refs of a kernel thread accepts a write");
	if (fd >= 0)
		close(fd);
}

// The children file of this thread lists forked children as "pid "
// each, without a newline, and nothing once they are reaped.
static void check_children(void)
{
	char path[64], expect[64];
	pid_t kids[2];
	int fds[2];

	if (pipe(fds) < 0) {
		tap_ok(0, "children: pipe");
		return;
	}
	for (int i = 0; i < 2; i++) {
		kids[i] = fork();
		if (kids[i] == 0) {
			char c;
			close(fds[1]);
			_exit(read(fds[0], &c, 1) == 0 ? 0 : 1);
		}
	}
	close(fds[0]);
	snprintf(path, sizeof(path), "/proc/self/task/%d/children", (int)getpid());
	snprintf(expect, sizeof(expect), "%d %d ", (int)kids[0], (int)kids[1]);
	slurp(path);
	tap_ok(!strcmp(text, expect), "children: two forked children read \"%s\" (%s)", expect, text);
	close(fds[1]);
	for (int i = 0; i < 2; i++)
		waitpid(kids[i], NULL, 0);
	tap_ok(slurp(path) == 0, "children: empty once the children are reaped");
}

int main(void)
{
	tap_plan(29);
	check_children();
	check_kernel_thread();
	check_resumed_reads();
	check_maps();
	check_smaps();
	check_pagemap();
	return tap_done();
}
