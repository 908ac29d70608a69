// /proc/N/ns: the link texts, the listing, namespace files opened
// through the links (one inode per namespace), their ioctls, and the
// access check for another user's process.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

#define NS_GET_USERNS 0xb701
#define NS_GET_PARENT 0xb702
#define NS_GET_NSTYPE 0xb703
#define NS_GET_OWNER_UID 0xb704
#define CLONE_NEWNS 0x00020000
#define CLONE_NEWUTS 0x04000000
#define CLONE_NEWUSER 0x10000000

static const struct {
	const char *name;
	const char *kind;
} links[] = {
	{ "uts", "uts" }, { "pid", "pid" }, { "pid_for_children", "pid" }, { "user", "user" }, { "mnt", "mnt" },
};
#define NLINKS (sizeof(links) / sizeof(links[0]))

// The inode number in the link text, or 0 when the text is not
// "kind:[number]".
static unsigned long link_inode(const char *path, const char *kind, char *text, size_t size)
{
	char prefix[32];
	ssize_t n = readlink(path, text, size - 1);
	size_t plen;
	char *end;
	unsigned long ino;

	if (n <= 0)
		return 0;
	text[n] = '\0';
	plen = (size_t)snprintf(prefix, sizeof(prefix), "%s:[", kind);
	if (strncmp(text, prefix, plen))
		return 0;
	ino = strtoul(text + plen, &end, 10);
	return *end == ']' && end[1] == '\0' ? ino : 0;
}

static void check_link_texts(void)
{
	char path[64], text[64], other[64];

	for (unsigned int i = 0; i < NLINKS; i++) {
		snprintf(path, sizeof(path), "/proc/self/ns/%s", links[i].name);
		tap_ok(link_inode(path, links[i].kind, text, sizeof(text)) != 0, "readlink %s reads %s:[N] (%s)", path,
		       links[i].kind, text);
	}
	link_inode("/proc/self/ns/pid", "pid", text, sizeof(text));
	link_inode("/proc/self/ns/pid_for_children", "pid", other, sizeof(other));
	tap_ok(!strcmp(text, other), "pid_for_children names the same pid namespace as pid");

	// A child in the same namespaces reads the same texts.
	int fds[2];
	if (pipe(fds) < 0)
		return;
	pid_t child = fork();
	if (child == 0) {
		char t[64];
		ssize_t n = readlink("/proc/self/ns/uts", t, sizeof(t));
		_exit(n > 0 && write(fds[1], t, (size_t)n) == n ? 0 : 1);
	}
	close(fds[1]);
	memset(other, 0, sizeof(other));
	ssize_t got = read(fds[0], other, sizeof(other) - 1);
	close(fds[0]);
	waitpid(child, NULL, 0);
	link_inode("/proc/self/ns/uts", "uts", text, sizeof(text));
	tap_ok(got > 0 && !strcmp(text, other), "a forked child reads the same uts link text (%s)", other);
}

static void check_listing(void)
{
	DIR *d = opendir("/proc/self/ns");
	char seen[256] = "";
	char expect[256] = ". ..";
	struct dirent *e;

	for (unsigned int i = 0; i < NLINKS; i++) {
		strcat(expect, " ");
		strcat(expect, links[i].name);
	}
	while (d && (e = readdir(d)) != NULL) {
		if (seen[0])
			strcat(seen, " ");
		strcat(seen, e->d_name);
	}
	if (d)
		closedir(d);
	tap_ok(!strcmp(seen, expect), "listing /proc/self/ns gives %s (%s)", expect, seen);
}

static void check_files(void)
{
	char text[64];
	unsigned long mnt_ino = link_inode("/proc/self/ns/mnt", "mnt", text, sizeof(text));
	unsigned long user_ino = link_inode("/proc/self/ns/user", "user", text, sizeof(text));
	int a = open("/proc/self/ns/mnt", O_RDONLY);
	int b = open("/proc/self/ns/mnt", O_RDONLY);
	int uts = open("/proc/self/ns/uts", O_RDONLY);
	struct stat sa, sb, sl;

	if (a < 0 || b < 0 || uts < 0 || fstat(a, &sa) || fstat(b, &sb) || stat("/proc/self/ns/mnt", &sl)) {
		tap_ok(0, "open and stat of the ns links (%d)", errno);
		return;
	}
	tap_ok(sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev && sa.st_ino == mnt_ino && sl.st_ino == mnt_ino &&
		       S_ISREG(sa.st_mode) && (sa.st_mode & 0777) == 0444,
	       "two opens of the mnt link reach one 0444 inode numbered as the link text (%lu %lu %lu)",
	       (unsigned long)sa.st_ino, (unsigned long)sb.st_ino, mnt_ino);

	char fdpath[64], expect[64], got[64] = "";
	snprintf(fdpath, sizeof(fdpath), "/proc/self/fd/%d", a);
	snprintf(expect, sizeof(expect), "mnt:[%lu]", mnt_ino);
	ssize_t n = readlink(fdpath, got, sizeof(got) - 1);
	tap_ok(n > 0 && !strcmp(got, expect), "the open namespace file is named %s in /proc/self/fd (%s)", expect,
	       got);

	const struct {
		int *fd;
		unsigned long request;
		int result;
		int err;
		const char *what;
	} calls[] = {
		{ &a, NS_GET_NSTYPE, CLONE_NEWNS, 0, "NS_GET_NSTYPE of mnt" },
		{ &uts, NS_GET_NSTYPE, CLONE_NEWUTS, 0, "NS_GET_NSTYPE of uts" },
		{ &a, NS_GET_PARENT, -1, EINVAL, "NS_GET_PARENT of mnt" },
		{ &uts, NS_GET_OWNER_UID, -1, EINVAL, "NS_GET_OWNER_UID of uts" },
		{ &a, 0xb7ff, -1, ENOTTY, "an unknown request" },
	};
	for (unsigned int i = 0; i < sizeof(calls) / sizeof(calls[0]); i++) {
		unsigned int uid;
		errno = 0;
		int r = ioctl(*calls[i].fd, calls[i].request, &uid);
		tap_ok(r == calls[i].result && errno == calls[i].err, "%s gives %d, errno %d (%d, %d)", calls[i].what,
		       calls[i].result, calls[i].err, r, errno);
	}

	int owner = ioctl(uts, NS_GET_USERNS);
	struct stat so;
	unsigned int uid = 12345;
	int type = owner >= 0 ? ioctl(owner, NS_GET_NSTYPE) : -1;
	tap_ok(owner >= 0 && !fstat(owner, &so) && so.st_ino == user_ino && type == CLONE_NEWUSER &&
		       ioctl(owner, NS_GET_OWNER_UID, &uid) == 0 && uid == 0 &&
		       (fcntl(owner, F_GETFD) & FD_CLOEXEC),
	       "NS_GET_USERNS of uts opens the user namespace of the user link, close-on-exec, owner uid 0");
	errno = 0;
	tap_ok(owner >= 0 && ioctl(owner, NS_GET_USERNS) < 0 && errno == EPERM,
	       "NS_GET_USERNS of the initial user namespace is EPERM");
	close(a);
	close(b);
	close(uts);
	if (owner >= 0)
		close(owner);
}

// Opens racing with the last close of the namespace file: every open
// reaches the namespace's one inode number.
static void check_racing_opens(void)
{
	char text[64];
	unsigned long ino = link_inode("/proc/self/ns/uts", "uts", text, sizeof(text));
	pid_t kids[4];
	int bad = 0;

	for (int k = 0; k < 4; k++) {
		kids[k] = fork();
		if (kids[k] == 0) {
			for (int i = 0; i < 500; i++) {
				struct stat st;
				int fd = open("/proc/self/ns/uts", O_RDONLY);
				if (fd < 0 || fstat(fd, &st) || st.st_ino != ino)
					_exit(1);
				close(fd);
			}
			_exit(0);
		}
	}
	for (int k = 0; k < 4; k++) {
		int status = -1;
		waitpid(kids[k], &status, 0);
		bad |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
	}
	tap_ok(!bad, "4 processes opening and closing the uts link 500 times each all reach inode %lu", ino);
}

// Another user may look init's links up but neither read nor follow them.
static void check_access(void)
{
	pid_t child = fork();
	int status = 0;

	if (child == 0) {
		char t[64];
		int bad = 0;
		struct stat st;

		if (setgid(1000) || setuid(1000))
			_exit(10);
		if (readlink("/proc/1/ns/uts", t, sizeof(t)) >= 0 || errno != EACCES)
			bad |= 1;
		if (open("/proc/1/ns/uts", O_RDONLY) >= 0 || errno != EACCES)
			bad |= 2;
		if (lstat("/proc/1/ns/uts", &st) || !S_ISLNK(st.st_mode))
			bad |= 4;
		_exit(bad);
	}
	waitpid(child, &status, 0);
	tap_ok(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	       "another user finds init's ns link, but its readlink and open are EACCES (status %d)", status);
}

int main(void)
{
	tap_plan(19);
	check_link_texts();
	check_listing();
	check_files();
	check_racing_opens();
	check_access();
	return tap_done();
}
