/* The common exit that restores a saved register frame and returns from
 * an exception taken in kernel mode. */

	.text
	.globl restore_regs_and_return_to_kernel
restore_regs_and_return_to_kernel:
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	popq	%rcx
	popq	%rdx
	popq	%rsi
	popq	%rdi
	addq	$8, %rsp	/* the error code */
	iretq

	.section .note.GNU-stack, "", @progbits
