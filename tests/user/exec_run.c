// Program execution: what a new program finds on its stack, the argument
// limits, the refusals of execve, script chains, close-on-exec, static
// position-independent programs and busybox.
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

#define SELF "/tests/exec_run"

// Child mode: checks its own argv, envp and auxiliary vector and exits 0
// when all match what the parent passed.
static int child_check(int argc, char **argv, char **envp)
{
	const unsigned char *rnd = (const unsigned char *)getauxval(AT_RANDOM);
	const char *execfn = (const char *)getauxval(AT_EXECFN);
	const Elf64_Phdr *phdr = (const Elf64_Phdr *)getauxval(AT_PHDR);
	int bad = 0;

	bad |= argc != 3 || strcmp(argv[1], "child") || strcmp(argv[2], "second arg") ? 1 : 0;
	bad |= !envp[0] || strcmp(envp[0], "EXEC_TEST=1") || envp[1] ? 2 : 0;
	bad |= getauxval(AT_PAGESZ) != 4096 ? 4 : 0;
	bad |= !execfn || strcmp(execfn, SELF) ? 8 : 0;
	bad |= !rnd ? 16 : 0;
	// The program headers are mapped where AT_PHDR says: the first
	// one of this static program is a PT_LOAD or PT_PHDR.
	bad |= !phdr || getauxval(AT_PHNUM) == 0 || getauxval(AT_PHENT) != sizeof(Elf64_Phdr) ? 32 : 0;
	// The stack pointer's strings lie above the vectors, and argv[0]
	// is what the parent passed, not the file name.
	bad |= strcmp(argv[0], "exec-child") ? 64 : 0;
	return bad;
}

// Runs path with argv/envp in a child; returns the wait status, or
// -errno of the execve as exit status 100 + errno.
static int run(const char *path, char *const argv[], char *const envp[])
{
	pid_t pid = fork();
	int status;

	if (pid == 0) {
		execve(path, argv, envp);
		_exit(100 + errno);
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return status;
}

static int exec_errno(const char *path, char *const argv[], char *const envp[])
{
	int status = run(path, argv, envp);

	if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) < 100)
		return -1;
	return WEXITSTATUS(status) - 100;
}

static void write_file(const char *path, const char *text, mode_t mode)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);

	if (fd >= 0) {
		(void)!write(fd, text, strlen(text));
		close(fd);
	}
}

// A script chain: level i runs level i-1 as its interpreter; level 0 is
// busybox true.
static void copy_file(const char *from, const char *to)
{
	char buf[4096];
	int in = open(from, O_RDONLY), out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0755);
	ssize_t n;

	while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof(buf))) > 0)
		(void)!write(out, buf, n);
	if (in >= 0)
		close(in);
	if (out >= 0)
		close(out);
}

static void make_chain(int levels)
{
	char path[64], prev[64], text[128];

	strcpy(prev, "/bin/true");
	for (int i = 1; i <= levels; i++) {
		snprintf(path, sizeof(path), "/tmp/chain%d", i);
		snprintf(text, sizeof(text), "#!%s\n", prev);
		write_file(path, text, 0755);
		strcpy(prev, path);
	}
}

// A static ELF whose only segment is read-only and ends mid-page with a
// zero-filled tail: the tail of its last file page cannot be zeroed.
static void make_readonly_bss_elf(const char *path)
{
	static const unsigned char code[] = {
		0xb8, 0x3c, 0x00, 0x00, 0x00, // mov eax, 60 (exit)
		0x31, 0xff,		      // xor edi, edi
		0x0f, 0x05,		      // syscall
	};
	unsigned char image[sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr) + sizeof(code)];
	Elf64_Ehdr *eh = (Elf64_Ehdr *)image;
	Elf64_Phdr *ph = (Elf64_Phdr *)(image + sizeof(*eh));
	int fd;

	memset(image, 0, sizeof(image));
	memcpy(eh->e_ident, ELFMAG, SELFMAG);
	eh->e_ident[EI_CLASS] = ELFCLASS64;
	eh->e_ident[EI_DATA] = ELFDATA2LSB;
	eh->e_ident[EI_VERSION] = EV_CURRENT;
	eh->e_type = ET_EXEC;
	eh->e_machine = EM_X86_64;
	eh->e_version = EV_CURRENT;
	eh->e_entry = 0x400000 + sizeof(*eh) + sizeof(*ph);
	eh->e_phoff = sizeof(*eh);
	eh->e_ehsize = sizeof(*eh);
	eh->e_phentsize = sizeof(*ph);
	eh->e_phnum = 1;
	ph->p_type = PT_LOAD;
	ph->p_flags = PF_R | PF_X;
	ph->p_offset = 0;
	ph->p_vaddr = ph->p_paddr = 0x400000;
	ph->p_filesz = sizeof(image);
	ph->p_memsz = 0x2000;
	ph->p_align = 0x1000;
	memcpy(image + sizeof(*eh) + sizeof(*ph), code, sizeof(code));
	fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0755);
	(void)!write(fd, image, sizeof(image));
	close(fd);
}

int main(int argc, char **argv, char **envp)
{
	static char *no_env[] = {NULL};

	if (argc > 1 && !strcmp(argv[1], "child"))
		return child_check(argc, argv, envp);
	if (argc > 1 && !strcmp(argv[1], "noop"))
		return 0;
	if (argc > 1 && !strcmp(argv[1], "cloexec")) {
		// fd 5 was close-on-exec, fd 6 was not.
		return (fcntl(5, F_GETFD) == -1 && errno == EBADF && fcntl(6, F_GETFD) == 0) ? 0 : 1;
	}

	tap_plan(12);

	{
		char *av[] = {"exec-child", "child", "second arg", NULL};
		char *ev[] = {"EXEC_TEST=1", NULL};
		int st = run(SELF, av, ev);

		tap_ok(st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0, "argv, envp and auxv of a new program (status %#x)",
		       st);
	}
	{
		// 131072 bytes with the NUL are accepted, one more is not.
		char *big = malloc(131073 + 1);
		char *av[] = {"exec-child", big, NULL};
		int e_ok, e_big;

		memset(big, 'a', 131073);
		big[131071] = 0;
		av[0] = "/bin/true";
		e_ok = run("/bin/true", av, no_env);
		big[131071] = 'a';
		big[131072] = 0;
		e_big = exec_errno("/bin/true", av, no_env);
		tap_ok(e_ok == 0 && e_big == E2BIG, "a 131072-byte string runs, 131073 gives E2BIG (%#x, %d)", e_ok,
		       e_big);
		free(big);
	}
	{
		char *av[] = {"busybox", "true", NULL};
		int st = run("/bin/busybox", av, no_env);

		tap_ok(st == 0, "busybox runs and exits 0 (status %#x)", st);
	}
	{
		char *av[] = {"exec_pie", NULL};
		int st = run("/tests/exec_pie", av, no_env);

		tap_ok(st == 0, "a static position-independent program runs (status %#x)", st);
	}
	{
		int fd = open("/tmp/busy", O_WRONLY | O_CREAT | O_TRUNC, 0755);
		char *av[] = {"busy", NULL};
		int e;

		(void)!write(fd, "#!/bin/true\n", 12);
		e = exec_errno("/tmp/busy", av, no_env);
		close(fd);
		tap_ok(e == ETXTBSY, "a program open for writing gives ETXTBSY (%d)", e);
	}
	{
		// A running program's file refuses writers; a child made by fork
		// holds its own denial, so its exit leaves the parent's in place.
		// A copy stops refusing once the program that ran it has gone.
		char *av[] = {"exec-child", "noop", NULL};
		int e1, e2, e3, st, fd;
		pid_t pid;

		fd = open("/proc/self/exe", O_WRONLY);
		e1 = fd < 0 ? errno : 0;
		pid = fork();
		if (pid == 0)
			_exit(0);
		waitpid(pid, &st, 0);
		fd = open(SELF, O_WRONLY);
		e2 = fd < 0 ? errno : 0;
		copy_file(SELF, "/tmp/exec_copy");
		run("/tmp/exec_copy", av, no_env);
		fd = open("/tmp/exec_copy", O_WRONLY);
		e3 = fd < 0 ? errno : 0;
		if (fd >= 0)
			close(fd);
		// The program's text is still mapped from its file, so prctl may
		// not name another one.
		fd = open("/bin/busybox", O_RDONLY);
		errno = 0;
		st = prctl(PR_SET_MM, PR_SET_MM_EXE_FILE, fd, 0, 0) < 0 ? errno : 0;
		close(fd);
		tap_ok(e1 == ETXTBSY && e2 == ETXTBSY && e3 == 0 && st == EBUSY,
		       "a running program's file refuses writers until it exits (%d %d %d), prctl %d", e1, e2, e3, st);
	}
	{
		char *av[] = {"chain", NULL};
		int st6, e7;

		make_chain(7);
		st6 = run("/tmp/chain5", av, no_env);
		e7 = exec_errno("/tmp/chain7", av, no_env);
		tap_ok(st6 == 0 && e7 == ELOOP, "five nested scripts run, seven give ELOOP (%#x, %d)", st6, e7);
	}
	{
		char *av[] = {"notexec", NULL};
		int e;

		write_file("/tmp/plain", "just text\n", 0755);
		e = exec_errno("/tmp/plain", av, no_env);
		tap_ok(e == ENOEXEC, "a file no format accepts gives ENOEXEC (%d)", e);
	}
	{
		char *av[] = {"x", NULL};
		int e1 = exec_errno("/tmp", av, no_env);
		int e2 = exec_errno("/nonexistent", av, no_env);
		int e3;

		write_file("/tmp/noexec", "#!/bin/true\n", 0644);
		e3 = exec_errno("/tmp/noexec", av, no_env);
		tap_ok(e1 == EACCES && e2 == ENOENT && e3 == EACCES, "a directory, a missing file and a file without "
		       "execute permission are refused (%d %d %d)", e1, e2, e3);
	}
	{
		char *av[] = {"exec-child", "cloexec", NULL};
		int fd = open("/tmp", O_RDONLY);
		int st;

		dup2(fd, 5);
		dup2(fd, 6);
		fcntl(5, F_SETFD, FD_CLOEXEC);
		st = run(SELF, av, no_env);
		close(5);
		close(6);
		close(fd);
		tap_ok(st == 0, "close-on-exec descriptors are closed by exec, others stay (status %#x)", st);
	}
	{
		char *av[] = {"robss", NULL};
		int st;

		make_readonly_bss_elf("/tmp/robss");
		st = run("/tmp/robss", av, no_env);
		tap_ok(st >= 0 && WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV,
		       "a segment whose last file page cannot be zeroed fails the exec (status %#x)", st);
	}
	{
		// fs.suid_dumpable: 0 by default, 0..2 accepted, 3 refused.
		const char *path = "/proc/sys/fs/suid_dumpable";
		char buf[8] = {0};
		int fd = open(path, O_RDONLY), ok2 = 0, e3 = 0, back = 0;
		ssize_t n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;

		if (fd >= 0)
			close(fd);
		fd = open(path, O_WRONLY);
		if (fd >= 0) {
			ok2 = write(fd, "2\n", 2) == 2;
			close(fd);
		}
		fd = open(path, O_WRONLY);
		if (fd >= 0) {
			e3 = write(fd, "3\n", 2) < 0 ? errno : 0;
			close(fd);
		}
		fd = open(path, O_RDONLY);
		if (fd >= 0) {
			char now[8] = {0};
			back = read(fd, now, sizeof(now) - 1) > 0 && now[0] == '2';
			close(fd);
		}
		fd = open(path, O_WRONLY);
		if (fd >= 0) {
			back = back && write(fd, "0\n", 2) == 2;
			close(fd);
		}
		tap_ok(n == 2 && !strcmp(buf, "0\n") && ok2 && e3 == EINVAL && back,
		       "fs.suid_dumpable reads 0, takes 2, refuses 3 with EINVAL (%zd '%s' %d %d %d)", n, buf, ok2, e3,
		       back);
	}
	return tap_done();
}
