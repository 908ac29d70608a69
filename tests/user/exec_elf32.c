// 32-bit programs: a static i386 program started from a 64-bit one gets
// its arguments, environment and 32-bit initial stack, and runs through
// INT 0x80; malformed 32-bit files are refused before the old program
// is given up.
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

#define PROG32 "/tests/elf32_hello"

// The personality the next run's child takes before its execve.
static unsigned long child_persona;

// Runs path with argv/envp, its output into out; returns the wait status
// (exit status 100 + errno when the execve fails), or -1.
static int run(const char *path, char *const argv[], char *const envp[], char *out, size_t outsz)
{
	int fds[2], status;
	size_t len = 0;
	ssize_t n;
	pid_t pid;

	if (pipe(fds) < 0)
		return -1;
	pid = fork();
	if (pid == 0) {
		dup2(fds[1], 1);
		close(fds[0]);
		close(fds[1]);
		if (child_persona)
			personality(child_persona);
		execve(path, argv, envp);
		_exit(100 + errno);
	}
	close(fds[1]);
	while (len < outsz - 1 && (n = read(fds[0], out + len, outsz - 1 - len)) > 0)
		len += (size_t)n;
	out[len] = '\0';
	close(fds[0]);
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return status;
}

static int write_bytes(const char *path, const void *data, size_t len)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0755);
	int ok;

	if (fd < 0)
		return 0;
	ok = write(fd, data, len) == (ssize_t)len;
	close(fd);
	return ok;
}

// A 32-bit executable header with one PT_LOAD and, when interp_size is
// not 0, a PT_INTERP of that many bytes; the mutations of each case are
// applied to it.
struct image32 {
	Elf32_Ehdr eh;
	Elf32_Phdr ph[2];
	char tail[64];
};

static void make_image(struct image32 *im, unsigned int interp_size)
{
	memset(im, 0, sizeof(*im));
	memcpy(im->eh.e_ident, ELFMAG, SELFMAG);
	im->eh.e_ident[EI_CLASS] = ELFCLASS32;
	im->eh.e_ident[EI_DATA] = ELFDATA2LSB;
	im->eh.e_ident[EI_VERSION] = EV_CURRENT;
	im->eh.e_type = ET_EXEC;
	im->eh.e_machine = EM_386;
	im->eh.e_version = EV_CURRENT;
	im->eh.e_entry = 0x08048000 + sizeof(*im) - sizeof(im->tail);
	im->eh.e_phoff = sizeof(Elf32_Ehdr);
	im->eh.e_ehsize = sizeof(Elf32_Ehdr);
	im->eh.e_phentsize = sizeof(Elf32_Phdr);
	im->eh.e_phnum = interp_size ? 2 : 1;
	im->ph[0].p_type = PT_LOAD;
	im->ph[0].p_vaddr = 0x08048000;
	im->ph[0].p_filesz = im->ph[0].p_memsz = sizeof(*im);
	im->ph[0].p_flags = PF_R | PF_X;
	im->ph[0].p_align = 4096;
	if (interp_size) {
		im->ph[1].p_type = PT_INTERP;
		im->ph[1].p_offset = sizeof(*im) - sizeof(im->tail);
		im->ph[1].p_filesz = interp_size;
		strcpy(im->tail, "/lib/ld.so");
	}
}

static void check_run(void)
{
	char *argv[] = { "elf32", "one", "two words", NULL };
	char *envp[] = { "E32=1", "SECOND=x", NULL };
	char out[512];
	int status = run(PROG32, argv, envp, out, sizeof(out));

	tap_ok(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
	       "a 32-bit program passes its start-up checks (status %#x)", status);
	tap_ok(!strcmp(out, "elf32 hello\narg: elf32\narg: one\narg: two words\nenv: E32=1\nenv: SECOND=x\n"),
	       "it sees its arguments and environment through 4-byte pointers");
	if (strcmp(out, "elf32 hello\narg: elf32\narg: one\narg: two words\nenv: E32=1\nenv: SECOND=x\n"))
		tap_diag("output: %s", out);

	// Twice from the same parent: the 64-bit state of the caller is not
	// changed by the 32-bit child's exec.
	char *argv_bare[] = { "x", NULL };
	char *envp_none[] = { NULL };
	status = run(PROG32, argv_bare, envp_none, out, sizeof(out));
	tap_ok(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !strcmp(out, "elf32 hello\narg: x\n"),
	       "with one argument and no environment (status %#x)", status);
}

// A 32-bit program executes a 64-bit one and another 32-bit one through
// its own execve: each new image gets its own width.
static void check_exec_from_32bit(void)
{
	static const struct {
		const char *name;
		char *argv[6];
		const char *want;
	} cases[] = {
		{ "a 32-bit program runs a 64-bit one",
		  { "elf32", "exec", "/bin/busybox", "echo", "back in 64-bit", NULL },
		  "elf32 hello\narg: elf32\narg: exec\narg: /bin/busybox\narg: echo\narg: back in 64-bit\n"
		  "env: E=2\nback in 64-bit\n" },
		{ "a 32-bit program runs a 32-bit one",
		  { "elf32", "exec", PROG32, "again", NULL },
		  "elf32 hello\narg: elf32\narg: exec\narg: " PROG32 "\narg: again\nenv: E=2\n"
		  "elf32 hello\narg: " PROG32 "\narg: again\nenv: E=2\n" },
	};
	char *envp[] = { "E=2", NULL };
	char out[512];

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int status = run(PROG32, (char *const *)cases[i].argv, envp, out, sizeof(out));
		int ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !strcmp(out, cases[i].want);

		tap_ok(ok, "%s (status %#x)", cases[i].name, status);
		if (!ok)
			tap_diag("output: %s", out);
	}
}

// Hand-built 32-bit programs: one PT_LOAD maps the whole file, the code
// at its end exits through INT 0x80.
static const unsigned char code_report_rie[] = {
	0xb8, 0x88, 0x00, 0x00, 0x00, // mov $136 (personality), %eax
	0xbb, 0xff, 0xff, 0xff, 0xff, // mov $-1 (query), %ebx
	0xcd, 0x80,		      // int $0x80
	0x89, 0xc3,		      // mov %eax, %ebx
	0xc1, 0xeb, 0x16,	      // shr $22 (READ_IMPLIES_EXEC), %ebx
	0x83, 0xe3, 0x01,	      // and $1, %ebx
	0xb8, 0xfc, 0x00, 0x00, 0x00, // mov $252 (exit_group), %eax
	0xcd, 0x80,		      // int $0x80
};
static const unsigned char code_report_sp_gib[] = {
	0x89, 0xe3,		      // mov %esp, %ebx
	0xc1, 0xeb, 0x1e,	      // shr $30, %ebx
	0xb8, 0xfc, 0x00, 0x00, 0x00, // mov $252 (exit_group), %eax
	0xcd, 0x80,		      // int $0x80
};
static const unsigned char code_exit_7[] = {
	0xbb, 0x07, 0x00, 0x00, 0x00, // mov $7, %ebx
	0xb8, 0xfc, 0x00, 0x00, 0x00, // mov $252 (exit_group), %eax
	0xcd, 0x80,		      // int $0x80
};

enum gnu_stack { NO_STACK_HDR, STACK_RW, STACK_RWX };

struct build32 {
	uint16_t type;
	enum gnu_stack stack;
	int nulls;		// extra PT_NULL headers before the PT_LOAD
	const char *interp;	// PT_INTERP path, or NULL
	const unsigned char *code;
	size_t code_len;
};

static int build_image(const char *path, const struct build32 *b)
{
	static unsigned char buf[8192];
	Elf32_Ehdr *eh = (Elf32_Ehdr *)buf;
	Elf32_Phdr *ph = (Elf32_Phdr *)(buf + sizeof(*eh));
	uint32_t base = b->type == ET_EXEC ? 0x08048000 : 0;
	int n = 0;

	memset(buf, 0, sizeof(buf));
	for (int i = 0; i < b->nulls; i++)
		ph[n++].p_type = PT_NULL;
	Elf32_Phdr *load = &ph[n++];
	Elf32_Phdr *interp = b->interp ? &ph[n++] : NULL;
	if (b->stack != NO_STACK_HDR) {
		ph[n].p_type = PT_GNU_STACK;
		ph[n++].p_flags = PF_R | PF_W | (b->stack == STACK_RWX ? PF_X : 0);
	}
	size_t off = sizeof(*eh) + (size_t)n * sizeof(*ph);
	if (interp) {
		size_t len = strlen(b->interp) + 1;

		interp->p_type = PT_INTERP;
		interp->p_offset = interp->p_vaddr = (uint32_t)off;
		interp->p_filesz = interp->p_memsz = (uint32_t)len;
		memcpy(buf + off, b->interp, len);
		off += len;
	}
	memcpy(buf + off, b->code, b->code_len);

	memcpy(eh->e_ident, ELFMAG, SELFMAG);
	eh->e_ident[EI_CLASS] = ELFCLASS32;
	eh->e_ident[EI_DATA] = ELFDATA2LSB;
	eh->e_ident[EI_VERSION] = EV_CURRENT;
	eh->e_type = b->type;
	eh->e_machine = EM_386;
	eh->e_version = EV_CURRENT;
	eh->e_entry = base + (uint32_t)off;
	eh->e_phoff = sizeof(*eh);
	eh->e_ehsize = sizeof(*eh);
	eh->e_phentsize = sizeof(*ph);
	eh->e_phnum = (uint16_t)n;
	off += b->code_len;
	load->p_type = PT_LOAD;
	load->p_vaddr = load->p_paddr = base;
	load->p_filesz = load->p_memsz = (uint32_t)off;
	load->p_flags = PF_R | PF_X;
	load->p_align = 4096;
	return write_bytes(path, buf, off);
}

#define INTERP32 "/tmp/interp32"

// Each program's exit status, or 100 + errno when execve refuses it.
static void check_built(void)
{
	static const struct {
		const char *name;
		struct build32 b;
		int want;
		unsigned long persona;
	} cases[] = {
		{ "the stack starts in the top GiB of the 32-bit space",
		  { ET_EXEC, STACK_RW, 0, NULL, code_report_sp_gib, sizeof(code_report_sp_gib) }, 3, 0 },
		{ "with the 3 GiB personality it starts below 3 GiB",
		  { ET_EXEC, STACK_RW, 0, NULL, code_report_sp_gib, sizeof(code_report_sp_gib) }, 2, ADDR_LIMIT_3GB },
		{ "without PT_GNU_STACK a 32-bit program reads-implies-exec",
		  { ET_EXEC, NO_STACK_HDR, 0, NULL, code_report_rie, sizeof(code_report_rie) }, 1, 0 },
		{ "a non-executable PT_GNU_STACK keeps it off",
		  { ET_EXEC, STACK_RW, 0, NULL, code_report_rie, sizeof(code_report_rie) }, 0, 0 },
		{ "an executable PT_GNU_STACK keeps it off",
		  { ET_EXEC, STACK_RWX, 0, NULL, code_report_rie, sizeof(code_report_rie) }, 0, 0 },
		{ "128 program headers load",
		  { ET_EXEC, STACK_RW, 126, NULL, code_report_rie, sizeof(code_report_rie) }, 0, 0 },
		{ "a static position-independent program is placed in the 32-bit space",
		  { ET_DYN, STACK_RW, 0, NULL, code_report_rie, sizeof(code_report_rie) }, 0, 0 },
		{ "a fixed program starts in its 32-bit interpreter",
		  { ET_EXEC, STACK_RW, 0, INTERP32, code_report_rie, sizeof(code_report_rie) }, 7, 0 },
		{ "a position-independent program starts in its 32-bit interpreter",
		  { ET_DYN, STACK_RW, 0, INTERP32, code_report_rie, sizeof(code_report_rie) }, 7, 0 },
		{ "a 64-bit interpreter is refused",
		  { ET_EXEC, STACK_RW, 0, "/bin/busybox", code_report_rie, sizeof(code_report_rie) }, 100 + ELIBBAD, 0 },
		{ "a missing interpreter is refused",
		  { ET_EXEC, STACK_RW, 0, "/tmp/no-such-interp", code_report_rie, sizeof(code_report_rie) },
		  100 + ENOENT, 0 },
	};
	static const struct build32 interp = { ET_DYN, STACK_RW, 0, NULL, code_exit_7, sizeof(code_exit_7) };
	char *argv[] = { "built", NULL };
	char *envp[] = { NULL };
	char out[64];

	if (!build_image(INTERP32, &interp))
		tap_diag("cannot write " INTERP32);
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int status = -1;

		child_persona = cases[i].persona;
		if (build_image("/tmp/prog32", &cases[i].b))
			status = run("/tmp/prog32", argv, envp, out, sizeof(out));
		child_persona = 0;
		tap_ok(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == cases[i].want, "%s (status %#x, want %d)",
		       cases[i].name, status, cases[i].want);
	}
	unlink("/tmp/prog32");
	unlink(INTERP32);
}

enum mutation { TRUNCATED, PHENTSIZE_64, PHNUM_0, PHNUM_129, MACHINE_X86_64, MACHINE_ARM, PHDRS_PAST_END,
		INTERP_1, INTERP_NO_NUL };

static const struct refusal {
	enum mutation what;
	const char *name;
	int err;
} refusals[] = {
	{ TRUNCATED, "a header cut short after e_machine", ENOEXEC },
	{ PHENTSIZE_64, "64-bit program-header entries in a 32-bit file", ENOEXEC },
	{ PHNUM_0, "no program headers", ENOEXEC },
	{ PHNUM_129, "129 program headers (over 4096 bytes)", ENOEXEC },
	{ MACHINE_X86_64, "a 32-bit class with machine x86-64", ENOEXEC },
	{ MACHINE_ARM, "a 32-bit file of another machine", ENOEXEC },
	{ PHDRS_PAST_END, "program headers past the end of the file", ENOEXEC },
	{ INTERP_1, "a 1-byte interpreter path", ENOEXEC },
	{ INTERP_NO_NUL, "an interpreter path without its NUL", ENOEXEC },
};

static void check_refusals(void)
{
	char *argv[] = { "bad", NULL };
	char *envp[] = { NULL };
	char out[64];

	for (size_t i = 0; i < sizeof(refusals) / sizeof(refusals[0]); i++) {
		const struct refusal *r = &refusals[i];
		struct image32 im;
		size_t len = sizeof(im);

		make_image(&im, r->what == INTERP_1 ? 1 : r->what == INTERP_NO_NUL ? 4 : 0);
		switch (r->what) {
		case TRUNCATED:
			len = offsetof(Elf32_Ehdr, e_version);
			break;
		case PHENTSIZE_64:
			im.eh.e_phentsize = sizeof(Elf64_Phdr);
			break;
		case PHNUM_0:
			im.eh.e_phnum = 0;
			break;
		case PHNUM_129:
			im.eh.e_phnum = 129;
			break;
		case MACHINE_X86_64:
			im.eh.e_machine = EM_X86_64;
			break;
		case MACHINE_ARM:
			im.eh.e_machine = EM_ARM;
			break;
		case PHDRS_PAST_END:
			im.eh.e_phoff = sizeof(im);
			break;
		case INTERP_1:
		case INTERP_NO_NUL:
			break;
		}
		int status = -1;
		if (write_bytes("/tmp/bad32", &im, len))
			status = run("/tmp/bad32", argv, envp, out, sizeof(out));
		int got = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) >= 100 ? WEXITSTATUS(status) - 100 : -1;
		tap_ok(got == r->err, "%s: errno %d (want %d)", r->name, got, r->err);
	}
	unlink("/tmp/bad32");
}

int main(void)
{
	tap_plan(16 + (int)(sizeof(refusals) / sizeof(refusals[0])));
	check_run();
	check_exec_from_32bit();
	check_built();
	check_refusals();
	return tap_done();
}
