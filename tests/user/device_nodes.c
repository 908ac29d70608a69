// Devices as user space sees them: the first serial port's sysfs entries
// give its numbers and uevent variables and take a "change" event, the
// memory devices are class devices, a devtmpfs instance holds their nodes
// with the class's modes, and /proc/iomem lists the resource tree with
// addresses for root only.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

static int read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	ssize_t n;

	if (fd < 0)
		return -errno;
	n = read(fd, buf, size - 1);
	close(fd);
	if (n < 0)
		return -errno;
	buf[n] = 0;
	return (int)n;
}

int main(void)
{
	char buf[4096];
	struct stat st;
	int n, fd;

	tap_plan(8);
	mkdir("/sys", 0755);
	mount("sysfs", "/sys", "sysfs", 0, NULL);

	n = read_file("/sys/class/tty/ttyS0/dev", buf, sizeof(buf));
	tap_ok(n > 0 && strcmp(buf, "4:64\n") == 0, "/sys/class/tty/ttyS0/dev reads 4:64 (%d)", n);

	n = read_file("/sys/class/mem/null/dev", buf, sizeof(buf));
	tap_ok(n > 0 && strcmp(buf, "1:3\n") == 0, "/sys/class/mem/null/dev reads 1:3 (%d)", n);

	n = read_file("/sys/class/tty/ttyS0/uevent", buf, sizeof(buf));
	tap_ok(n > 0 && strstr(buf, "MAJOR=4\n") && strstr(buf, "MINOR=64\n") && strstr(buf, "DEVNAME=ttyS0\n"),
	       "the device's uevent file lists MAJOR, MINOR and DEVNAME");

	fd = open("/sys/class/tty/ttyS0/uevent", O_WRONLY);
	n = fd >= 0 ? (int)write(fd, "change", 6) : -1;
	tap_ok(n == 6, "the uevent file takes a \"change\" event (%d)", n);
	if (fd >= 0)
		close(fd);

	mkdir("/tmp/devt", 0755);
	n = mount("devtmpfs", "/tmp/devt", "devtmpfs", 0, NULL);
	tap_ok(n == 0 && stat("/tmp/devt/ttyS0", &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(4, 64),
	       "devtmpfs holds ttyS0 as character device 4:64");
	fd = n == 0 ? stat("/tmp/devt/null", &st) : -1;
	tap_ok(fd == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3) && (st.st_mode & 07777) == 0666,
	       "devtmpfs holds null as 1:3 with mode 0666 (%o)", fd == 0 ? (unsigned int)(st.st_mode & 07777) : 0u);
	if (n == 0)
		umount("/tmp/devt");

	n = read_file("/proc/iomem", buf, sizeof(buf));
	{
		unsigned long start = 0, end = 0;
		int fields = n > 0 ? sscanf(buf, "%lx-%lx", &start, &end) : 0;

		// Other users see zeros in place of the addresses.
		tap_ok(fields == 2 && end > start && strstr(buf, " : ") != NULL,
		       "/proc/iomem lists the resource tree with addresses for root");
	}

	// Another user reads the same lines with zeros for the addresses.
	{
		int status = -1, lines = n > 0 ? 0 : -1;
		pid_t pid;

		for (const char *p = buf; n > 0 && *p; p++)
			lines += *p == '\n';
		pid = fork();
		if (pid == 0) {
			char other[4096];
			int m, zero_lines = 0;

			if (setgid(65534) || setuid(65534))
				_exit(2);
			m = read_file("/proc/iomem", other, sizeof(other));
			for (const char *p = other; m > 0 && *p; p = strchr(p, '\n') + 1) {
				const char *a = p;

				while (*a == ' ')
					a++;
				zero_lines += !strncmp(a, "00000000-00000000 : ", 20);
				if (!strchr(p, '\n'))
					break;
			}
			_exit(m > 0 && zero_lines == lines ? 0 : 1);
		}
		if (pid > 0)
			waitpid(pid, &status, 0);
		tap_ok(pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
		       "/proc/iomem shows another user every line with zero addresses (%d lines)", lines);
	}
	return tap_failures ? 1 : 0;
}
