/*
 * A 32-bit static program, run by exec_elf32: checks the initial stack a
 * 32-bit program gets (4-byte argc, argv, envp and auxiliary words) and
 * the 32-bit address space, then prints its arguments and environment
 * through INT 0x80. With "exec" as its first argument it then runs the
 * rest of its arguments as a new program. A failed check exits with the
 * check's number.
 */
#define SYS_exit_group 252
#define SYS_execve 11
#define SYS_write 4
#define SYS_brk 45
#define SYS_mmap2 192

#define AT_PHDR 3
#define AT_PHENT 4
#define AT_PHNUM 5
#define AT_PAGESZ 6
#define AT_BASE 7
#define AT_ENTRY 9
#define AT_PLATFORM 15
#define AT_RANDOM 25
#define AT_EXECFN 31
#define AT_SYSINFO 32
#define AT_SYSINFO_EHDR 33
#define AUX_SLOTS 64

/* The top of a 32-bit task's address space. */
#define TASK_TOP 0xffffe000

#define CHECK(cond_jump, code) cond_jump 1f; mov $code, %ebx; jmp fail; 1:

	.text
	.globl _start
_start:
	mov %esp, %ebp
	test $15, %esp
	CHECK(jz, 9)
	cmp $TASK_TOP, %esp
	CHECK(jb, 8)

	/* argc, argv[argc] == NULL, envp follows it. */
	mov (%ebp), %ecx
	mov %ecx, argc
	cmp $1, %ecx
	CHECK(jge, 10)
	lea 4(%ebp), %esi
	mov %esi, argv
	cmpl $0, (%esi,%ecx,4)
	CHECK(je, 11)
	lea 8(%ebp,%ecx,4), %edi
	mov %edi, envp
2:	mov (%edi), %eax
	add $4, %edi
	test %eax, %eax
	jnz 2b

	/* The auxiliary pairs, up to AT_NULL, into aux[tag]. */
	mov $AUX_SLOTS, %ecx
3:	mov (%edi), %eax
	mov 4(%edi), %edx
	add $8, %edi
	test %eax, %eax
	jz 4f
	cmp $AUX_SLOTS, %eax
	CHECK(jb, 12)
	mov %edx, aux(,%eax,4)
	loop 3b
	mov $13, %ebx
	jmp fail
4:
	cmpl $4096, aux + 4 * AT_PAGESZ
	CHECK(je, 20)
	cmpl $_start, aux + 4 * AT_ENTRY
	CHECK(je, 21)
	cmpl $32, aux + 4 * AT_PHENT
	CHECK(je, 22)
	movzwl __executable_start + 44, %eax
	cmp %eax, aux + 4 * AT_PHNUM
	CHECK(je, 23)
	mov __executable_start + 28, %eax
	add $__executable_start, %eax
	cmp %eax, aux + 4 * AT_PHDR
	CHECK(je, 24)
	/* The random bytes, the platform and file name lie above the
	 * vectors, below the top. */
	mov aux + 4 * AT_RANDOM, %eax
	cmp %ebp, %eax
	CHECK(ja, 25)
	cmp $TASK_TOP - 16, %eax
	CHECK(jbe, 25)
	mov aux + 4 * AT_PLATFORM, %eax
	cmp %ebp, %eax
	CHECK(ja, 26)
	cmp $TASK_TOP - 5, %eax
	CHECK(jbe, 26)
	cmpl $0x36383669, (%eax)	/* "i686" */
	CHECK(je, 26)
	cmpb $0, 4(%eax)
	CHECK(je, 26)
	mov aux + 4 * AT_EXECFN, %eax
	cmp %ebp, %eax
	CHECK(ja, 27)
	/* No vDSO, no interpreter. */
	cmpl $-1, aux + 4 * AT_SYSINFO
	CHECK(je, 28)
	cmpl $-1, aux + 4 * AT_SYSINFO_EHDR
	CHECK(je, 28)
	cmpl $0, aux + 4 * AT_BASE
	CHECK(je, 29)

	/* The file-backed data and the zero-filled tail. */
	cmpl $0x12345678, data_word
	CHECK(je, 30)
	cmpl $0, bss_word
	CHECK(je, 31)
	cmpl $0, bss_word + 4092
	CHECK(je, 31)

	/* A new mapping and the break lie in the 32-bit space. */
	mov $SYS_mmap2, %eax
	xor %ebx, %ebx
	mov $4096, %ecx
	mov $3, %edx		/* PROT_READ | PROT_WRITE */
	mov $0x22, %esi		/* MAP_PRIVATE | MAP_ANONYMOUS */
	mov $-1, %edi
	push %ebp
	xor %ebp, %ebp
	int $0x80
	pop %ebp
	cmp $TASK_TOP, %eax
	CHECK(jb, 32)
	test %eax, %eax
	CHECK(jnz, 32)
	movl $0x5a5a5a5a, 4092(%eax)
	mov $SYS_brk, %eax
	xor %ebx, %ebx
	int $0x80
	cmp $_end, %eax
	CHECK(jae, 33)
	cmp $TASK_TOP, %eax
	CHECK(jb, 33)

	/* The report. */
	mov $hello, %ecx
	mov $hello_len, %edx
	call write_out
	cmp $hello_len, %eax
	CHECK(je, 35)
	mov argv, %esi
	mov $arg_prefix, %edi
	call print_list
	mov envp, %esi
	mov $env_prefix, %edi
	call print_list

	/* "exec PATH ARGS...": execve(PATH, &argv[2], envp). */
	cmpl $3, argc
	jb 9f
	mov argv, %esi
	mov 4(%esi), %eax
	cmpl $0x63657865, (%eax)	/* "exec" */
	jne 9f
	cmpb $0, 4(%eax)
	jne 9f
	mov $SYS_execve, %eax
	mov 8(%esi), %ebx
	lea 8(%esi), %ecx
	mov envp, %edx
	int $0x80
	mov $40, %ebx
	jmp fail
9:	xor %ebx, %ebx
fail:
	mov $SYS_exit_group, %eax
	int $0x80
	hlt

/* write(1, ecx, edx); result in eax. */
write_out:
	push %ebx
	mov $SYS_write, %eax
	mov $1, %ebx
	int $0x80
	pop %ebx
	ret

/* One line "<prefix><string>\n" for each string of the NULL-ended array
 * at esi; the 5-byte prefix at edi. */
print_list:
5:	mov (%esi), %ebx
	test %ebx, %ebx
	jz 7f
	mov %edi, %ecx
	mov $5, %edx
	call write_out
	mov %ebx, %ecx
	xor %edx, %edx
6:	cmpb $0, (%ebx,%edx)
	je 8f
	inc %edx
	jmp 6b
8:	call write_out
	mov $newline, %ecx
	mov $1, %edx
	call write_out
	add $4, %esi
	jmp 5b
7:	ret

	.section .rodata
hello:	.ascii "elf32 hello\n"
	hello_len = . - hello
arg_prefix: .ascii "arg: "
env_prefix: .ascii "env: "
newline: .ascii "\n"

	.data
data_word: .long 0x12345678
	.balign 4
aux:	.fill AUX_SLOTS, 4, 0xffffffff

	.bss
	.balign 4
argc:	.long 0
argv:	.long 0
envp:	.long 0
bss_word: .fill 1024, 4, 0

	.section .note.GNU-stack, "", @progbits
