// proc instances mounted with hidepid=2 and subset=pid, seen by root and
// by another user.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

// Whether the directory listing holds the name.
static int listed(const char *dir, const char *name)
{
	DIR *d = opendir(dir);
	struct dirent *e;
	int found = 0;

	if (!d)
		return -1;
	while ((e = readdir(d)) != NULL)
		found |= !strcmp(e->d_name, name);
	closedir(d);
	return found;
}

// Run by another user: pid 1 is neither found nor listed, its own
// directory is both.
static int other_user_view(void)
{
	char own[16];
	struct stat st;

	if (setgid(65534) || setuid(65534))
		return 2;
	snprintf(own, sizeof(own), "%d", getpid());
	if (!(stat("/tmp/hp/1", &st) == -1 && errno == ENOENT))
		return 3;
	if (listed("/tmp/hp", "1") != 0)
		return 4;
	if (listed("/tmp/hp", own) != 1 || chdir("/tmp/hp") || stat(own, &st))
		return 5;
	return 0;
}

int main(void)
{
	struct stat st;
	int status = -1, hp, sp;
	pid_t pid;

	tap_plan(4);
	mkdir("/tmp/hp", 0755);
	mkdir("/tmp/sp", 0755);
	hp = mount("proc", "/tmp/hp", "proc", 0, "hidepid=2");
	sp = mount("proc", "/tmp/sp", "proc", 0, "subset=pid");

	tap_ok(hp == 0 && stat("/tmp/hp/1", &st) == 0 && listed("/tmp/hp", "1") == 1,
	       "hidepid=2: root finds and lists /proc/1 (%d)", hp ? errno : 0);
	pid = fork();
	if (pid == 0)
		_exit(other_user_view());
	if (pid > 0)
		waitpid(pid, &status, 0);
	tap_ok(pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
	       "hidepid=2: another user finds and lists only its own processes (step %d)",
	       WIFEXITED(status) ? WEXITSTATUS(status) : -1);

	tap_ok(sp == 0 && stat("/tmp/sp/self", &st) == 0 && stat("/tmp/sp/1/status", &st) == 0,
	       "subset=pid: self and the process directories (%d)", sp ? errno : 0);
	tap_ok(stat("/tmp/sp/meminfo", &st) == -1 && errno == ENOENT && listed("/tmp/sp", "sys") == 0,
	       "subset=pid: no system files");

	umount("/tmp/hp");
	umount("/tmp/sp");
	return tap_done();
}
