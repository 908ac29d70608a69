// The kernel log device: devtmpfs holds it as 1:11, every read returns one
// well-formed record in order, writes become records with their "<N>"
// prefix decoded, and seeking, polling, blocking, short buffers and the
// write rate limit behave as readers like dmesg and syslog daemons expect.
// Writes end in a newline: a record without one stays open for a
// continuation and is not readable until the next record arrives.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

#define KMSG "/tmp/devt/kmsg"

struct record {
	unsigned int prio;
	unsigned long long seq;
	char text[1024];
};

// Parses "prio,seq,usec,flag;text\n"; 0 when the line is well-formed.
static int parse_record(const char *line, size_t len, struct record *r)
{
	unsigned long long usec;
	char flag;
	int off = 0;
	const char *nl;

	if (len == 0 || line[len - 1] != '\n')
		return -1;
	if (sscanf(line, "%u,%llu,%llu,%c;%n", &r->prio, &r->seq, &usec, &flag, &off) != 4 || off == 0)
		return -1;
	if (flag != '-' && flag != 'c')
		return -1;
	nl = memchr(line + off, '\n', len - (size_t)off);
	if (!nl || (size_t)(nl - (line + off)) >= sizeof(r->text))
		return -1;
	memcpy(r->text, line + off, (size_t)(nl - (line + off)));
	r->text[nl - (line + off)] = 0;
	return 0;
}

// One record from a non-blocking reader; -errno on failure.
static int read_record(int fd, struct record *r)
{
	char buf[8192];
	ssize_t n = read(fd, buf, sizeof(buf));

	if (n < 0)
		return -errno;
	return parse_record(buf, (size_t)n, r) ? -EBADMSG : 0;
}

// A reader positioned after every record logged so far.
static int open_at_end(void)
{
	int fd = open(KMSG, O_RDONLY | O_NONBLOCK);

	if (fd >= 0 && lseek(fd, 0, SEEK_END) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

static int write_str(int fd, const char *s)
{
	return write(fd, s, strlen(s)) == (ssize_t)strlen(s) ? 0 : -errno;
}

static void check_existing_records(void)
{
	int fd = open(KMSG, O_RDONLY | O_NONBLOCK);
	unsigned long long last = 0;
	int count = 0, ok = fd >= 0;
	struct record r;
	int err;

	while (ok && (err = read_record(fd, &r)) == 0) {
		if (count && r.seq <= last)
			ok = 0;
		last = r.seq;
		count++;
	}
	tap_ok(ok && count > 0 && err == -EAGAIN, "the log reads as %d well-formed records with rising numbers, then EAGAIN",
	       count);
	if (fd >= 0)
		close(fd);
}

static void check_writes(void)
{
	static const struct {
		const char *write;
		unsigned int prio; // facility * 8 + level
		const char *text;
	} cases[] = {
		{ "<5>hello\n", 1 * 8 + 5, "hello" },
		{ "<14>info line\n", 1 * 8 + 6, "info line" },
		{ "<3>x\n", 1 * 8 + 3, "x" }, // facility 0 is the kernel's: becomes user
		{ "<29>daemon\n", 3 * 8 + 5, "daemon" },
		{ "tab\there back\\slash\n", 1 * 8 + 4, "tab\\x09here back\\x5cslash" },
		{ "<5 not a prefix\n", 1 * 8 + 4, "<5 not a prefix" },
	};
	int rd = open_at_end();
	int wr = open(KMSG, O_WRONLY);

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		struct record r;
		int err = write_str(wr, cases[i].write);

		if (!err)
			err = read_record(rd, &r);
		tap_ok(!err && r.prio == cases[i].prio && !strcmp(r.text, cases[i].text),
		       "write \"%.*s\" reads back as priority %u", (int)strcspn(cases[i].write, "\n"), cases[i].write, cases[i].prio);
		if (!err && (r.prio != cases[i].prio || strcmp(r.text, cases[i].text)))
			tap_diag("got %u \"%s\"", r.prio, r.text);
	}
	close(wr);
	close(rd);
}

static void check_write_limits(void)
{
	char big[994];
	int wr = open(KMSG, O_WRONLY);
	int rd = open_at_end();
	struct record r;
	ssize_t n992, n993;
	int lines = 0;
	char line[32];

	memset(big, 'a', sizeof(big));
	n993 = write(wr, big, 993);
	int e993 = errno;
	n992 = write(wr, big, 992);
	tap_ok(n993 < 0 && e993 == EINVAL && n992 == 992, "a 993-byte write is refused with EINVAL, 992 bytes are taken");
	close(wr);

	// Ten writes per five seconds on one file; the rest vanish.
	wr = open(KMSG, O_WRONLY);
	lseek(rd, 0, SEEK_END);
	for (int i = 0; i < 11; i++) {
		snprintf(line, sizeof(line), "<5>burst %d\n", i);
		if (write_str(wr, line))
			lines = -100;
	}
	while (read_record(rd, &r) == 0)
		if (!strncmp(r.text, "burst ", 6))
			lines++;
	close(wr);
	tap_ok(lines == 10, "eleven quick writes on one file log ten lines (%d)", lines);

	// Closing reports how many were dropped.
	int found = 0;
	while (read_record(rd, &r) == 0)
		if (strstr(r.text, "1 output lines suppressed due to ratelimiting"))
			found = 1;
	tap_ok(found, "closing the writer logs the suppressed count");
	close(rd);
}

static void check_reads(void)
{
	int rd = open_at_end();
	int wr = open(KMSG, O_WRONLY);
	char small[8];
	struct record r;
	ssize_t n;

	n = read(rd, small, sizeof(small));
	tap_ok(n < 0 && errno == EAGAIN, "after SEEK_END a non-blocking read gives EAGAIN");

	write_str(wr, "<5>first\n");
	write_str(wr, "<5>second\n");
	n = read(rd, small, sizeof(small));
	int e = errno;
	int err = read_record(rd, &r);
	tap_ok(n < 0 && e == EINVAL && !err && !strcmp(r.text, "second"),
	       "a too-small buffer gives EINVAL and loses only that record");

	static const struct {
		off_t off;
		int whence;
		int err;
	} seeks[] = { { 1, SEEK_SET, ESPIPE }, { 0, SEEK_CUR, EINVAL }, { -1, SEEK_END, ESPIPE } };
	int ok = 1;
	for (size_t i = 0; i < sizeof(seeks) / sizeof(seeks[0]); i++)
		if (lseek(rd, seeks[i].off, seeks[i].whence) != -1 || errno != seeks[i].err)
			ok = 0;
	tap_ok(ok, "seeking with an offset or from the current position fails");

	// SEEK_SET goes back to the oldest record.
	unsigned long long oldest = 0;
	ok = lseek(rd, 0, SEEK_SET) == 0 && read_record(rd, &r) == 0;
	oldest = r.seq;
	ok = ok && lseek(rd, 0, SEEK_END) == 0 && read_record(rd, &r) == -EAGAIN;
	ok = ok && lseek(rd, 0, SEEK_SET) == 0 && read_record(rd, &r) == 0 && r.seq == oldest;
	tap_ok(ok, "SEEK_SET returns to the oldest record");

	close(wr);
	close(rd);
}

static void check_poll_and_block(void)
{
	int rd = open_at_end();
	int wr = open(KMSG, O_WRONLY);
	struct pollfd pfd = { .fd = rd, .events = POLLIN };
	struct record r;
	int before, after;

	before = poll(&pfd, 1, 0);
	write_str(wr, "<5>poll me\n");
	pfd.revents = 0;
	after = poll(&pfd, 1, 1000);
	tap_ok(before == 0 && after == 1 && (pfd.revents & POLLIN) && !(pfd.revents & POLLERR),
	       "poll reports readable only after a new record");
	read_record(rd, &r);

	// A blocking reader sleeps until a record arrives.
	fcntl(rd, F_SETFL, 0);
	pid_t pid = fork();
	if (pid == 0) {
		usleep(100 * 1000);
		_exit(write_str(wr, "<5>wake up\n") ? 1 : 0);
	}
	int err = read_record(rd, &r);
	int status = 0;
	waitpid(pid, &status, 0);
	tap_ok(!err && !strcmp(r.text, "wake up") && WIFEXITED(status) && WEXITSTATUS(status) == 0,
	       "a blocking read waits for the next record");
	close(wr);
	close(rd);
}

// A reader that sleeps while the log wraps is told once with EPIPE (and
// poll flags it), then continues at the oldest record left.
static void check_overrun(void)
{
	char line[904];
	int rd = open(KMSG, O_RDONLY | O_NONBLOCK);
	struct pollfd pfd = { .fd = rd, .events = POLLIN | POLLPRI };
	struct record r;
	int ok = rd >= 0;

	// Keep the flood off the serial console.
	klogctl(6, NULL, 0);
	memset(line, 'o', sizeof(line));
	memcpy(line, "<5>", 3);
	line[sizeof(line) - 1] = '\n';
	// 400 records of 900 bytes overrun the 256 KiB log; each file may
	// write ten lines per five seconds.
	for (int i = 0; ok && i < 40; i++) {
		int wr = open(KMSG, O_WRONLY);
		for (int j = 0; j < 10; j++)
			if (write(wr, line, sizeof(line)) != (ssize_t)sizeof(line))
				ok = 0;
		close(wr);
	}
	klogctl(7, NULL, 0);

	int revents = poll(&pfd, 1, 0) == 1 ? pfd.revents : 0;
	ssize_t n = read(rd, line, sizeof(line));
	int e = errno;
	if (!tap_ok(ok && (revents & (POLLIN | POLLERR | POLLPRI)) == (POLLIN | POLLERR | POLLPRI) && n < 0 && e == EPIPE &&
		       read_record(rd, &r) == 0,
		    "a reader overtaken by the log gets EPIPE once, then records"))
		tap_diag("writes %d poll %#x read %zd errno %d", ok, revents, n, e);
	close(rd);
}

int main(void)
{
	struct stat st;
	int n;

	tap_plan(18);
	mkdir("/tmp", 01777);
	mkdir("/tmp/devt", 0755);
	n = mount("devtmpfs", "/tmp/devt", "devtmpfs", 0, NULL);
	if (!tap_ok(n == 0 && stat(KMSG, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 11) &&
			    (st.st_mode & 0777) == 0644,
		    "devtmpfs holds kmsg as character device 1:11, mode 0644"))
		return tap_done();

	check_existing_records();
	check_writes();
	check_write_limits();
	check_reads();
	check_poll_and_block();
	check_overrun();
	umount("/tmp/devt");
	return tap_done();
}
