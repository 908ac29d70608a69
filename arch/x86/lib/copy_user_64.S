/*
 * Copies to and from user memory with fault fix-ups. Every routine takes
 * the destination in rdi, the source in rsi and the length in edx, and
 * returns in eax the bytes not copied. A fault in the word loop retries
 * the remainder bytewise, so that everything before the faulting byte is
 * copied and the count is exact.
 *
 * With supervisor-mode access prevention on, a kernel access to user
 * memory faults unless EFLAGS.AC is set: every routine sets it (STAC)
 * before its first user access and clears it (CLAC) on every way out.
 * The instructions exist only on processors with SMAP, hence the test.
 * An exception taken inside keeps the flag in its saved frame and IRET
 * restores it.
 */

	.macro EXTABLE from, to
	.pushsection __ex_table, "a"
	.balign 4
	.long	(\from) - .
	.long	(\to) - .
	.long	1
	.popsection
	.endm

	.macro ASM_STAC
	testb	$1, x86_smap_enabled(%rip)
	jz	9f
	stac
9:
	.endm

	.macro ASM_CLAC
	testb	$1, x86_smap_enabled(%rip)
	jz	9f
	clac
9:
	.endm

	.text

/* Below 8 bytes REP MOVSB; else align the destination to 8, REP MOVSQ,
 * then REP MOVSB for the rest. */
	.globl copy_user_generic_string
	.type copy_user_generic_string, @function
copy_user_generic_string:
	ASM_STAC
	movl	%edx, %ecx
	cmpl	$8, %edx
	jb	.Lcug_bytes
	movl	%edi, %ecx
	negl	%ecx
	andl	$7, %ecx
	subl	%ecx, %edx
.Lcug_align:
	rep movsb
	movl	%edx, %ecx
	shrl	$3, %ecx
	andl	$7, %edx
.Lcug_words:
	rep movsq
	movl	%edx, %ecx
.Lcug_bytes:
	rep movsb
	ASM_CLAC
	xorl	%eax, %eax
	ret
.Lcug_align_fault:
	addl	%edx, %ecx
	jmp	.Lcug_done
.Lcug_words_fault:
	leal	(%rdx, %rcx, 8), %ecx
.Lcug_retry:
	rep movsb
.Lcug_done:
	ASM_CLAC
	movl	%ecx, %eax
	ret
	.size copy_user_generic_string, . - copy_user_generic_string
	EXTABLE .Lcug_align, .Lcug_align_fault
	EXTABLE .Lcug_words, .Lcug_words_fault
	EXTABLE .Lcug_bytes, .Lcug_done
	EXTABLE .Lcug_retry, .Lcug_done

/* clear_user_rep_good: destination rdi, count rcx; returns in rcx the
 * bytes not cleared. */
	.globl clear_user_rep_good
	.type clear_user_rep_good, @function
clear_user_rep_good:
	ASM_STAC
	movq	%rcx, %rdx
	shrq	$3, %rcx
	andl	$7, %edx
	xorl	%eax, %eax
.Lcl_words:
	rep stosq
	movl	%edx, %ecx
.Lcl_bytes:
	rep stosb
	ASM_CLAC
	ret
.Lcl_words_fault:
	leaq	(%rdx, %rcx, 8), %rcx
.Lcl_retry:
	rep stosb
.Lcl_done:
	ASM_CLAC
	ret
	.size clear_user_rep_good, . - clear_user_rep_good
	EXTABLE .Lcl_words, .Lcl_words_fault
	EXTABLE .Lcl_bytes, .Lcl_done
	EXTABLE .Lcl_retry, .Lcl_done

/*
 * Single values: address in rax; on success rax = 0 and rdx the value,
 * else rax = -EFAULT and rdx = 0. The address is masked with the limit
 * comparison so that a mispredicted check cannot load kernel memory.
 */
	.set EFAULT, 14

	.macro GET_USER size, insn, limit
	.globl __get_user_\size
	.type __get_user_\size, @function
__get_user_\size:
	movabsq	$\limit, %rdx
	cmpq	%rdx, %rax
	jae	.Lbad_get_user
	sbbq	%rdx, %rdx
	andq	%rdx, %rax
	.globl __get_user_nocheck_\size
__get_user_nocheck_\size:
	ASM_STAC
	lfence
1:	\insn
	ASM_CLAC
	xorl	%eax, %eax
	ret
	EXTABLE 1b, .Lbad_get_user
	.size __get_user_\size, . - __get_user_\size
	.endm

	GET_USER 1, "movzbl (%rax), %edx", 0x7ffffffff000
	GET_USER 2, "movzwl (%rax), %edx", 0x7fffffffefff
	GET_USER 4, "movl (%rax), %edx", 0x7fffffffeffd
	GET_USER 8, "movq (%rax), %rdx", 0x7fffffffeff9

.Lbad_get_user:
	ASM_CLAC
	xorl	%edx, %edx
	movq	$-EFAULT, %rax
	ret

/* Value in rax, address in rcx, rbx scratch; ecx = 0 or -EFAULT. */
	.macro PUT_USER size, insn, limit
	.globl __put_user_\size
	.type __put_user_\size, @function
__put_user_\size:
	movabsq	$\limit, %rbx
	cmpq	%rbx, %rcx
	jae	.Lbad_put_user
	.globl __put_user_nocheck_\size
__put_user_nocheck_\size:
	ASM_STAC
1:	\insn
	ASM_CLAC
	xorl	%ecx, %ecx
	ret
	EXTABLE 1b, .Lbad_put_user
	.size __put_user_\size, . - __put_user_\size
	.endm

	PUT_USER 1, "movb %al, (%rcx)", 0x7ffffffff000
	PUT_USER 2, "movw %ax, (%rcx)", 0x7fffffffefff
	PUT_USER 4, "movl %eax, (%rcx)", 0x7fffffffeffd
	PUT_USER 8, "movq %rax, (%rcx)", 0x7fffffffeff9

.Lbad_put_user:
	ASM_CLAC
	movl	$-EFAULT, %ecx
	ret

	.section .note.GNU-stack, "", @progbits
