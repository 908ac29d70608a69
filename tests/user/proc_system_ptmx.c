// A ptmx node outside devpts (the one devtmpfs holds, or one made with
// mknod) opens a terminal pair in the devpts instance mounted on "pts"
// beside it, and fails without one.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tap.h"

// The pair behind master: unlocked, its slave opened from the pts
// directory, and one byte carried from master to slave.
static int check_pair(int master, const char *pts_dir)
{
	char path[64], c = 0;
	int n = -1, unlock = 0, slave, ok;

	if (ioctl(master, TIOCGPTN, &n) || ioctl(master, TIOCSPTLCK, &unlock))
		return 0;
	snprintf(path, sizeof(path), "%s/%d", pts_dir, n);
	slave = open(path, O_RDWR | O_NOCTTY);
	if (slave < 0)
		return 0;
	ok = write(master, "x\n", 2) == 2 && read(slave, &c, 1) == 1 && c == 'x';
	close(slave);
	return ok;
}

int main(void)
{
	static const struct {
		const char *what;
		int pts;  // 0 none, 1 a plain directory, 2 a devpts mount
		int err;
	} cases[] = {
		{ "no pts beside the node", 0, ENOENT },
		{ "a plain directory as pts", 1, ENODEV },
		{ "devpts mounted on pts", 2, 0 },
	};
	int fd;

	tap_plan(4);
	mkdir("/tmp/ptmx_dev", 0755);
	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		mkdir("/tmp/ptmx_mk", 0755);
		mknod("/tmp/ptmx_mk/ptmx", S_IFCHR | 0666, makedev(5, 2));
		if (cases[i].pts)
			mkdir("/tmp/ptmx_mk/pts", 0755);
		if (cases[i].pts == 2 && mount("devpts", "/tmp/ptmx_mk/pts", "devpts", 0, "ptmxmode=666"))
			tap_diag("mount devpts: %d", errno);
		errno = 0;
		fd = open("/tmp/ptmx_mk/ptmx", O_RDWR | O_NOCTTY);
		if (cases[i].err)
			tap_ok(fd < 0 && errno == cases[i].err, "ptmx with %s fails with errno %d (%d)", cases[i].what,
			       cases[i].err, errno);
		else
			tap_ok(fd >= 0 && check_pair(fd, "/tmp/ptmx_mk/pts"),
			       "ptmx with %s opens a pair whose slave is there (%d)", cases[i].what, errno);
		if (fd >= 0)
			close(fd);
		if (cases[i].pts == 2)
			umount("/tmp/ptmx_mk/pts");
		rmdir("/tmp/ptmx_mk/pts");
		unlink("/tmp/ptmx_mk/ptmx");
		rmdir("/tmp/ptmx_mk");
	}

	// The devtmpfs node, with devpts on the devtmpfs's own pts directory.
	int ok = mount("devtmpfs", "/tmp/ptmx_dev", "devtmpfs", 0, NULL) == 0;
	mkdir("/tmp/ptmx_dev/pts", 0755);
	ok = ok && mount("devpts", "/tmp/ptmx_dev/pts", "devpts", 0, "ptmxmode=666") == 0;
	fd = ok ? open("/tmp/ptmx_dev/ptmx", O_RDWR | O_NOCTTY) : -1;
	tap_ok(fd >= 0 && check_pair(fd, "/tmp/ptmx_dev/pts"),
	       "devtmpfs's ptmx opens a pair in the devpts instance at pts beside it (%d)", errno);
	if (fd >= 0)
		close(fd);
	umount("/tmp/ptmx_dev/pts");
	umount("/tmp/ptmx_dev");
	return tap_done();
}
