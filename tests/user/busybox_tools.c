// busybox's process, memory and mount tools, run under busybox sh, read
// their /proc files and exit 0 with the output they are meant to give.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

static char out[32768];

// Runs command under busybox sh; its exit status, with its standard
// output (and error) in out.
static int sh(const char *command)
{
	int fds[2], status = -1;
	size_t got = 0;
	ssize_t n;
	pid_t pid;

	if (pipe(fds) < 0)
		return -1;
	pid = fork();
	if (pid == 0) {
		char *const argv[] = { "sh", "-c", (char *)command, NULL };
		char *const envp[] = { "PATH=/bin:/sbin:/usr/bin:/usr/sbin", NULL };
		dup2(fds[1], 1);
		dup2(fds[1], 2);
		close(fds[0]);
		execve("/bin/busybox", argv, envp);
		_exit(127);
	}
	close(fds[1]);
	while (got < sizeof(out) - 1 && (n = read(fds[0], out + got, sizeof(out) - 1 - got)) > 0)
		got += (size_t)n;
	out[got] = '\0';
	close(fds[0]);
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int main(void)
{
	static const struct {
		const char *command;
		const char *expect; // a text the output must hold
	} cases[] = {
		{ "ps", "PID" },
		{ "ps -o pid,ppid,vsz,rss,comm", "busybox_tools" },
		{ "free", "Mem:" },
		{ "mount", " on /proc type proc " },
		{ "cat /proc/cpuinfo", "processor\t: 0" },
		{ "cat /proc/self/maps", "[stack]" },
		{ "ls -l /proc/self/fd", "->" },
		{ "cat /proc/devices", "Character devices:" },
		{ "cat /proc/interrupts /proc/consoles", "ttyS0" },
		{ "top -b -n 1", "PID" },
	};

	tap_plan((int)(sizeof(cases) / sizeof(cases[0])));
	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int status = sh(cases[i].command);
		tap_ok(status == 0 && strstr(out, cases[i].expect), "busybox %s exits 0 and shows \"%s\" (status %d)",
		       cases[i].command, cases[i].expect, status);
		if (status != 0 || !strstr(out, cases[i].expect))
			tap_diag("%.400s", out);
	}
	return tap_done();
}
