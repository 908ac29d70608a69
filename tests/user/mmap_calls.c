// The mapping system calls from a program: the errno of each bad argument
// of mmap, munmap, mprotect, mremap, brk and madvise, and a random
// sequence of mmap, munmap and mprotect in a window whose areas are
// compared with /proc/self/maps after every step.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <uapi/orvek/mman.h>

#include "tap.h"

#define TRY(call) ({ long r_ = (long)(call); r_ < 0 ? -(long)errno : r_; })
#define ARRAY_LEN(a) (sizeof(a) / sizeof((a)[0]))
#define PAGE 4096UL
#define RW (PROT_READ | PROT_WRITE)
#define ANON (MAP_PRIVATE | MAP_ANONYMOUS)

static long sys_mmap(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags, long fd,
		     unsigned long off)
{
	return TRY(syscall(SYS_mmap, addr, len, prot, flags, fd, off));
}

static long sys_munmap(unsigned long addr, unsigned long len)
{
	return TRY(syscall(SYS_munmap, addr, len));
}

static long sys_mprotect(unsigned long addr, unsigned long len, unsigned long prot)
{
	return TRY(syscall(SYS_mprotect, addr, len, prot));
}

// Free address space of n pages (mapped once, then unmapped).
static unsigned long free_range(unsigned long n)
{
	long a = sys_mmap(0, n * PAGE, PROT_NONE, ANON, -1, 0);

	sys_munmap((unsigned long)a, n * PAGE);
	return (unsigned long)a;
}

static void argument_errors(void)
{
	// Pages 0 and 2 mapped, page 1 a hole, page 3 mapped and locked.
	unsigned long b = free_range(5);
	unsigned long top = 0x7ffffffff000UL;

	sys_mmap(b, PAGE, RW, ANON | MAP_FIXED, -1, 0);
	sys_mmap(b + 2 * PAGE, PAGE, RW, ANON | MAP_FIXED, -1, 0);
	sys_mmap(b + 3 * PAGE, PAGE, RW, ANON | MAP_FIXED | MAP_LOCKED, -1, 0);

	static const struct {
		const char *name;
		unsigned long addr_page, len, prot, flags, off;
		long fd;
		long err;
	} maps[] = {
		{"mmap length 0", 0, 0, RW, ANON, 0, -1, -EINVAL},
		{"mmap offset not page-aligned", 0, PAGE, RW, ANON, 1, -1, -EINVAL},
		{"mmap neither shared nor private", 0, PAGE, RW, MAP_ANONYMOUS, 0, -1, -EINVAL},
		{"mmap fixed unaligned", 1, PAGE, RW, ANON | MAP_FIXED, 0, -1, -EINVAL},
		{"mmap length beyond the address space", 0, ~0UL & ~(PAGE - 1), RW, ANON, 0, -1, -ENOMEM},
		{"mmap of a bad descriptor", 0, PAGE, PROT_READ, MAP_PRIVATE, 0, 9999, -EBADF},
		{"mmap fixed-noreplace over a mapping", 2, PAGE, RW, ANON | MAP_FIXED_NOREPLACE, 0, -1, -EEXIST},
	};
	for (size_t i = 0; i < ARRAY_LEN(maps); i++) {
		// addr_page 1 is the unaligned address, 2 the mapped page 0.
		unsigned long addr = maps[i].addr_page == 1 ? b + 8 : maps[i].addr_page == 2 ? b : 0;
		long r = sys_mmap(addr, maps[i].len, maps[i].prot, maps[i].flags, maps[i].fd, maps[i].off);

		tap_ok(r == maps[i].err, "%s: %ld", maps[i].name, r);
	}

	struct {
		const char *name;
		long result, want;
	} calls[] = {
		{"munmap unaligned", sys_munmap(b + 8, PAGE), -EINVAL},
		{"munmap length 0", sys_munmap(b, 0), -EINVAL},
		{"munmap beyond the user range", sys_munmap(top - PAGE, 2 * PAGE), -EINVAL},
		{"munmap of a hole", sys_munmap(b + PAGE, PAGE), 0},
		{"mprotect unaligned", sys_mprotect(b + 8, PAGE, PROT_READ), -EINVAL},
		{"mprotect unknown bit", sys_mprotect(b, PAGE, 0x10), -EINVAL},
		{"mprotect both grow bits", sys_mprotect(b, PAGE, PROT_READ | PROT_GROWSDOWN | PROT_GROWSUP), -EINVAL},
		{"mprotect of a hole", sys_mprotect(b + PAGE, PAGE, PROT_READ), -ENOMEM},
		{"mprotect length 0", sys_mprotect(b, 0, PROT_READ), 0},
		{"mremap unaligned", TRY(syscall(SYS_mremap, b + 8, PAGE, PAGE, 0)), -EINVAL},
		{"mremap unknown flag", TRY(syscall(SYS_mremap, b, PAGE, PAGE, 8)), -EINVAL},
		{"mremap fixed without maymove", TRY(syscall(SYS_mremap, b, PAGE, PAGE, 2, b + 4 * PAGE)), -EINVAL},
		{"mremap new length 0", TRY(syscall(SYS_mremap, b, PAGE, 0, 0)), -EINVAL},
		{"mremap of a hole", TRY(syscall(SYS_mremap, b + PAGE, PAGE, PAGE, 0)), -EFAULT},
		{"mremap growing into a mapping", TRY(syscall(SYS_mremap, b, PAGE, 3 * PAGE, 0)), -ENOMEM},
		{"mremap dontunmap with a new length", TRY(syscall(SYS_mremap, b, PAGE, 2 * PAGE, 1 | 4)), -EINVAL},
		{"madvise unaligned", TRY(syscall(SYS_madvise, b + 8, PAGE, 4)), -EINVAL},
		{"madvise unknown advice 5", TRY(syscall(SYS_madvise, b, PAGE, 5)), -EINVAL},
		{"madvise unknown advice 12", TRY(syscall(SYS_madvise, b, PAGE, 12)), -EINVAL},
		{"madvise over a hole", TRY(syscall(SYS_madvise, b, 3 * PAGE, 4)), -ENOMEM},
		{"madvise length 0", TRY(syscall(SYS_madvise, b, 0, 4)), 0},
		{"madvise dontneed on a locked page", TRY(syscall(SYS_madvise, b + 3 * PAGE, PAGE, 4)), -EINVAL},
	};
	for (size_t i = 0; i < ARRAY_LEN(calls); i++)
		tap_ok(calls[i].result == calls[i].want, "%s: %ld", calls[i].name, calls[i].result);

	// brk answers the break it has: an impossible one leaves it as it was.
	long cur = TRY(syscall(SYS_brk, 0));
	tap_ok(TRY(syscall(SYS_brk, 1)) == cur, "brk below the heap start keeps the break");
	tap_ok(TRY(syscall(SYS_brk, top + PAGE)) == cur, "brk beyond the user range keeps the break");
	tap_ok(TRY(syscall(SYS_brk, cur + 2 * PAGE)) == cur + 2 * (long)PAGE, "brk grows by two pages");
	tap_ok(TRY(syscall(SYS_brk, cur)) == cur, "brk shrinks back");
	sys_munmap(b, 5 * PAGE);
}

#define NWIN 32

// The window's model: page i is mapped with prot[i] (-1 for a hole).
// Every mapping is made writable first and so is accounted; untouched
// anonymous areas with one protection always merge.
static int prot_of[NWIN];

struct area {
	unsigned long start, end;
	char perms[5];
};

static const char *perm_text(int prot)
{
	static const char *texts[] = {"---p", "r--p", "-w-p", "rw-p"};
	return texts[prot & 3];
}

static int model_areas(unsigned long win, struct area *out)
{
	int n = 0;

	for (int i = 0; i < NWIN; i++) {
		if (prot_of[i] < 0)
			continue;
		if (n && out[n - 1].end == win + i * PAGE && !strcmp(out[n - 1].perms, perm_text(prot_of[i]))) {
			out[n - 1].end += PAGE;
			continue;
		}
		out[n].start = win + i * PAGE;
		out[n].end = out[n].start + PAGE;
		strcpy(out[n].perms, perm_text(prot_of[i]));
		n++;
	}
	return n;
}

// The lines of /proc/self/maps inside [win, win + NWIN pages).
static int maps_areas(unsigned long win, struct area *out, int max)
{
	static char buf[65536];
	int fd = open("/proc/self/maps", O_RDONLY), n = 0;
	long len = 0, r;

	if (fd < 0)
		return -1;
	while ((r = read(fd, buf + len, sizeof(buf) - 1 - (size_t)len)) > 0)
		len += r;
	close(fd);
	buf[len] = 0;
	for (char *line = buf; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
		unsigned long s, e;
		char perms[5];

		if (sscanf(line, "%lx-%lx %4s", &s, &e, perms) != 3)
			continue;
		if (e <= win || s >= win + NWIN * PAGE)
			continue;
		if (n == max)
			return -1;
		out[n].start = s;
		out[n].end = e;
		strcpy(out[n].perms, perms);
		n++;
	}
	return n;
}

static unsigned int rnd_state = 12345;

static unsigned int rnd(unsigned int n)
{
	rnd_state = rnd_state * 1103515245u + 12345u;
	return (rnd_state >> 16) % n;
}

static void random_sequence(void)
{
	// Holes on both sides keep the window's areas from merging with
	// anything outside it.
	unsigned long win = free_range(NWIN + 2) + PAGE;
	int bad_step = -1, steps = 300;

	for (int i = 0; i < NWIN; i++)
		prot_of[i] = -1;
	for (int step = 0; step < steps && bad_step < 0; step++) {
		int first = (int)rnd(NWIN), n = 1 + (int)rnd(6), op = (int)rnd(5);
		unsigned long addr = win + (unsigned long)first * PAGE;
		long want = 0, r;

		if (first + n > NWIN)
			n = NWIN - first;
		if (op == 0) {
			r = sys_mmap(addr, (unsigned long)n * PAGE, RW, ANON | MAP_FIXED, -1, 0);
			want = (long)addr;
			for (int i = first; i < first + n; i++)
				prot_of[i] = RW;
		} else if (op == 1) {
			r = sys_munmap(addr, (unsigned long)n * PAGE);
			for (int i = first; i < first + n; i++)
				prot_of[i] = -1;
		} else {
			int prot = op == 2 ? PROT_NONE : op == 3 ? PROT_READ : RW;

			// Pages up to the first hole change; a hole anywhere
			// is reported.
			r = sys_mprotect(addr, (unsigned long)n * PAGE, (unsigned long)prot);
			for (int i = first; i < first + n; i++) {
				if (prot_of[i] < 0) {
					want = -ENOMEM;
					break;
				}
				prot_of[i] = prot;
			}
		}
		struct area model[NWIN], seen[NWIN];
		int nm = model_areas(win, model), ns = maps_areas(win, seen, NWIN);

		if (r != want || nm != ns) {
			tap_diag("step %d op %d pages %d+%d: result %ld want %ld, %d areas want %d", step, op, first, n, r,
				 want, ns, nm);
			bad_step = step;
			break;
		}
		for (int i = 0; i < nm; i++) {
			if (model[i].start != seen[i].start || model[i].end != seen[i].end ||
			    strcmp(model[i].perms, seen[i].perms)) {
				tap_diag("step %d: area %lx-%lx %s, want %lx-%lx %s", step, seen[i].start, seen[i].end,
					 seen[i].perms, model[i].start, model[i].end, model[i].perms);
				bad_step = step;
				break;
			}
		}
	}
	tap_ok(bad_step < 0, "random mmap, munmap and mprotect match /proc/self/maps for %d steps", steps);
	sys_munmap(win, NWIN * PAGE);
}

int main(void)
{
	tap_plan(7 + 22 + 4 + 1);
	argument_errors();
	random_sequence();
	return tap_done();
}
