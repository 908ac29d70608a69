// The path and descriptor calls' errors through the real system-call
// entry: each row makes one call and names the errno it must fail with
// (0: it must succeed). Then openat2's resolve flags from a directory
// descriptor, and close_range's ranges and flags.
#define _GNU_SOURCE
#include <assert.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <uapi/orvek/close_range.h>
#include <uapi/orvek/openat2.h>

#include "tap.h"

#define BASE "/tmp/vfs_errno"

static long sys_open(const char *name, int flags)
{
	return syscall(SYS_open, name, flags, 0644);
}

static long sys_openat2(long dfd, const char *name, unsigned long long resolve, size_t size)
{
	struct open_how how = {O_RDONLY, 0, resolve};

	return syscall(SYS_openat2, dfd, name, &how, size);
}

// The row passes when the call succeeds for err 0 (closing what it
// opened, if fd), or fails with err.
static void check(long ret, int err, int is_fd, const char *what)
{
	int got = ret < 0 ? errno : 0;

	if (ret >= 0 && is_fd)
		close((int)ret);
	tap_ok(got == err, "%s: errno %d, expected %d", what, got, err);
}

int main(void)
{
	static char long_path[4100];
	char name[64], target[64];
	int dir;

	tap_plan(36);
	syscall(SYS_mkdir, BASE, 0755);
	syscall(SYS_mkdir, BASE "/d", 0755);
	close((int)sys_open(BASE "/f", O_CREAT | O_RDWR));
	close((int)sys_open(BASE "/d/inner", O_CREAT | O_RDWR));
	syscall(SYS_symlink, "../f", BASE "/d/up");
	syscall(SYS_symlink, "/inner", BASE "/d/abs");
	// c0 -> c1 -> ... -> c40 -> f: from c1 forty links, from c0 one more.
	for (int i = 0; i <= 40; i++) {
		snprintf(name, sizeof(name), BASE "/c%d", i);
		if (i < 40)
			snprintf(target, sizeof(target), "c%d", i + 1);
		else
			snprintf(target, sizeof(target), "f");
		syscall(SYS_symlink, target, name);
	}
	memset(long_path, 'a', 4096);

	check(sys_open(BASE "/nofile", O_RDONLY), ENOENT, 1, "open a missing name");
	check(sys_open(BASE "/f/x", O_RDONLY), ENOTDIR, 1, "open under a file");
	check(syscall(SYS_mkdir, BASE "/f", 0755), EEXIST, 0, "mkdir an existing name");
	check(sys_open(long_path, O_RDONLY), ENAMETOOLONG, 1, "open a 4096-byte path");
	check(sys_open(BASE "/c1", O_RDONLY), 0, 1, "open through 40 links");
	check(sys_open(BASE "/c0", O_RDONLY), ELOOP, 1, "open through 41 links");
	check(close(999), EBADF, 0, "close a free descriptor");
	check(sys_open((const char *)1, O_RDONLY), EFAULT, 1, "open an unmapped name");
	check(sys_open(BASE, O_WRONLY), EISDIR, 1, "open a directory for writing");
	check(syscall(SYS_rename, BASE "/f", "/proc/f"), EXDEV, 0, "rename onto another mount");
	check(syscall(SYS_rmdir, "/proc"), EBUSY, 0, "rmdir a mount point");
	// A file open for writing cannot be executed.
	int w = (int)sys_open(BASE "/f", O_RDWR);
	(void)!write(w, "#!/bin/sh\n", 10);
	syscall(SYS_chmod, BASE "/f", 0755);
	char *const argv[] = {(char *)BASE "/f", NULL};
	check(syscall(SYS_execve, BASE "/f", argv, NULL), ETXTBSY, 0, "execve a file open for writing");
	close(w);

	dir = (int)sys_open(BASE "/d", O_RDONLY | O_DIRECTORY);
	tap_ok(dir >= 0, "a descriptor of the start directory");
	const struct {
		long dfd;
		const char *name;
		unsigned long long resolve;
		int err;
	} rows[] = {
		{dir, "inner", RSLV_BENEATH, 0},
		{dir, "../f", RSLV_BENEATH, EXDEV},
		{dir, "up", RSLV_BENEATH, EXDEV},
		{dir, "/tmp", RSLV_BENEATH, EXDEV},
		{dir, "../inner", RSLV_IN_ROOT, 0},
		{dir, "abs", RSLV_IN_ROOT, 0},
		{dir, "abs", 0, ENOENT},
		{dir, "up", RSLV_NO_SYMLINKS, ELOOP},
		{AT_FDCWD, "/proc/self/exe", 0, 0},
		{AT_FDCWD, "/proc/self/exe", RSLV_NO_MAGICLINKS, ELOOP},
		{AT_FDCWD, "/proc/self/status", RSLV_NO_XDEV, EXDEV},
		{dir, "never-looked-up", RSLV_CACHED, EAGAIN},
		{dir, "inner", 0x40, EINVAL},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		snprintf(name, sizeof(name), "openat2 %s resolve 0x%llx", rows[i].name, rows[i].resolve);
		check(sys_openat2(rows[i].dfd, rows[i].name, rows[i].resolve, sizeof(struct open_how)), rows[i].err, 1,
		      name);
	}
	check(sys_openat2(dir, "inner", 0, 8), EINVAL, 1, "openat2 with a short record");
	close(dir);

	// Three adjacent descriptors: marked close-on-exec, then closed.
	int a = dup(0), b = dup(0), c = dup(0);
	tap_ok(b == a + 1 && c == b + 1, "three adjacent descriptors (%d %d %d)", a, b, c);
	check(syscall(SYS_close_range, a, c, CR_SET_CLOEXEC), 0, 0, "close_range sets close-on-exec");
	tap_ok(syscall(SYS_fcntl, a, F_GETFD) == FD_CLOEXEC && syscall(SYS_fcntl, c, F_GETFD) == FD_CLOEXEC, "the whole range is close-on-exec");
	check(syscall(SYS_close_range, 5000, ~0U, CR_SET_CLOEXEC), 0, 0, "close_range past the table marks nothing");
	check(syscall(SYS_close_range, c, a, 0), EINVAL, 0, "close_range with first above last");
	check(syscall(SYS_close_range, a, c, 0x1), EINVAL, 0, "close_range with an unknown flag");
	check(syscall(SYS_close_range, a, c, 0), 0, 0, "close_range closes the range");
	check(syscall(SYS_fcntl, b, F_GETFD), EBADF, 0, "a closed descriptor");

	// With the descriptor limit at 8, dup fails once it is reached.
	struct rlimit lim = {8, 8};
	setrlimit(RLIMIT_NOFILE, &lim);
	long last = 0;
	for (int i = 0; i < 16 && last >= 0; i++)
		last = dup(0);
	check(last, EMFILE, 0, "dup beyond RLIMIT_NOFILE");
	return tap_done();
}
