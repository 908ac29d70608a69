/*
 * Interrupt and exception entry: the stubs every IDT gate points at, the
 * register-saving entry routines, the NMI nesting protocol and the common
 * returns to user and kernel mode.
 *
 * Every stub completes a struct pt_regs behind the hardware frame, calls
 * its handler with it and leaves through error_return or paranoid_exit.
 * Page-table isolation is never enabled on the processors this kernel
 * runs on (no PTI on AMD), so no CR3 switch is made on entry or exit.
 */

	.set __KERNEL_CS, 0x10
	.set __KERNEL_DS, 0x18
	.set __USER_DS, 0x2b
	.set MSR_GS_BASE, 0xc0000101
	.set __CPUNODE_SEG, 0x7b
	.set THREAD_SIZE, 16384
	.set EXCEPTION_STKSZ, 8192
	.set X86_EFLAGS_DF, 0x400
	.set TSS_sp0, 4
	.set TSS_sp2, 20
	.set __USER_CS, 0x33
	.set ENOSYS, 38
	.set FIRST_EXTERNAL_VECTOR, 0x20
	.set FIRST_SYSTEM_VECTOR, 0xec
	.set PER_CPU_THIS_OFF, 0
	.set PER_CPU_CURRENT_TASK, 16

	/* struct pt_regs */
	.set R15, 0
	.set R14, 8
	.set R13, 16
	.set R12, 24
	.set RBP, 32
	.set RBX, 40
	.set R11, 48
	.set R10, 56
	.set R9, 64
	.set R8, 72
	.set RAX, 80
	.set RCX, 88
	.set RDX, 96
	.set RSI, 104
	.set RDI, 112
	.set ORIG_RAX, 120
	.set RIP, 128
	.set CS, 136
	.set EFLAGS, 144
	.set RSP, 152
	.set SS, 160
	.set PTREGS_SIZE, 168

/*
 * Pushes the general registers below orig_ax so that they complete a
 * pt_regs, then clears the ones an interrupted context could use to steer
 * speculation. With save_ret=1 the word on top of the stack is a return
 * address: it is moved below the frame so that a called routine can ret.
 */
	.macro PUSH_AND_CLEAR_REGS rdx=%rdx rcx=%rcx rax=%rax save_ret=0
	.if \save_ret
	pushq	%rsi
	movq	8(%rsp), %rsi
	movq	%rdi, 8(%rsp)
	.else
	pushq	%rdi
	pushq	%rsi
	.endif
	pushq	\rdx
	pushq	\rcx
	pushq	\rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	.if \save_ret
	pushq	%rsi
	.endif
	xorl	%esi, %esi
	xorl	%edx, %edx
	xorl	%ecx, %ecx
	xorl	%r8d, %r8d
	xorl	%r9d, %r9d
	xorl	%r10d, %r10d
	xorl	%r11d, %r11d
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%r12d, %r12d
	xorl	%r13d, %r13d
	xorl	%r14d, %r14d
	xorl	%r15d, %r15d
	.endm

	.macro POP_REGS pop_rdi=1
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
	.if \pop_rdi
	popq	%rdi
	.endif
	.endm

/* An odd frame pointer marks a pt_regs frame for the unwinder. */
	.macro ENCODE_FRAME_POINTER
	leaq	1(%rsp), %rbp
	.endm

	.macro EXTABLE from, to
	.pushsection __ex_table, "a"
	.balign 4
	.long	(\from) - .
	.long	(\to) - .
	.long	1
	.popsection
	.endm

/*
 * An exception stub on the task stack. has_error_code=0 pushes the -1 the
 * processor did not; pass_error hands orig_ax to the handler as its second
 * argument and leaves -1 in the frame.
 */
	.macro idtentry asmsym, cfunc, has_error_code=0, pass_error=0, int3=0
	.globl \asmsym
	.type \asmsym, @function
	.balign 16
\asmsym:
	cld
	.if \has_error_code == 0
	pushq	$-1
	.endif
	.if \int3
	/* From kernel mode, open a gap below the hardware frame so that the
	 * handler can emulate a CALL on the interrupted stack. */
	testb	$3, CS-ORIG_RAX(%rsp)
	jnz	1f
	.rept 6
	pushq	5*8(%rsp)
	.endr
1:
	.endif
	call	error_entry
	movq	%rax, %rsp
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	.if \pass_error
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	.endif
	call	\cfunc
	jmp	error_return
	.size \asmsym, . - \asmsym
	.endm

/* Debug and machine check: IST from kernel mode, task stack from user mode. */
	.macro idtentry_mce_db asmsym, cfunc, noist_cfunc
	.globl \asmsym
	.type \asmsym, @function
	.balign 16
\asmsym:
	cld
	pushq	$-1
	testb	$3, CS-ORIG_RAX(%rsp)
	jnz	1f
	call	paranoid_entry
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	call	\cfunc
	jmp	paranoid_exit
1:
	call	error_entry
	movq	%rax, %rsp
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	call	\noist_cfunc
	jmp	error_return
	.size \asmsym, . - \asmsym
	.endm

	.section .entry.text, "ax"

	idtentry asm_exc_divide_error, exc_divide_error
	idtentry asm_exc_overflow, exc_overflow
	idtentry asm_exc_bounds, exc_bounds
	idtentry asm_exc_device_not_available, exc_device_not_available
	idtentry asm_exc_coproc_segment_overrun, exc_coproc_segment_overrun
	idtentry asm_exc_spurious_interrupt_bug, exc_spurious_interrupt_bug
	idtentry asm_exc_coprocessor_error, exc_coprocessor_error
	idtentry asm_exc_simd_coprocessor_error, exc_simd_coprocessor_error
	idtentry asm_exc_invalid_op, exc_invalid_op
	idtentry asm_exc_virtualization_exception, exc_virtualization_exception
	idtentry asm_int80_emulation, int80_emulation
	idtentry asm_exc_int3, exc_int3, int3=1

	idtentry asm_exc_invalid_tss, exc_invalid_tss, 1, 1
	idtentry asm_exc_segment_not_present, exc_segment_not_present, 1, 1
	idtentry asm_exc_stack_segment, exc_stack_segment, 1, 1
	idtentry asm_exc_general_protection, exc_general_protection, 1, 1
	idtentry asm_exc_alignment_check, exc_alignment_check, 1, 1
	idtentry asm_exc_page_fault, exc_page_fault, 1, 1

	idtentry_mce_db asm_exc_debug, exc_debug, noist_exc_debug
	idtentry_mce_db asm_exc_machine_check, exc_machine_check, noist_exc_machine_check

/* Double fault: always on its IST stack, with an error code. */
	.globl asm_exc_double_fault
	.balign 16
asm_exc_double_fault:
	cld
	call	paranoid_entry
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	call	exc_double_fault
	jmp	paranoid_exit

/* VMM communication: only an encrypted guest raises it, and this kernel
 * refuses to run as one; the kernel-mode form stays on its IST stack. */
	.globl asm_exc_vmm_communication
	.balign 16
asm_exc_vmm_communication:
	cld
	testb	$3, CS-ORIG_RAX(%rsp)
	jnz	1f
	call	paranoid_entry
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	call	kernel_exc_vmm_communication
	jmp	paranoid_exit
1:
	call	error_entry
	movq	%rax, %rsp
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	call	user_exc_vmm_communication
	jmp	error_return

/*
 * entry_SYSCALL_64: the 64-bit SYSCALL target. rcx holds the user return
 * address, r11 the user flags, rsp the user stack; interrupts are off
 * (SFMASK). Builds the pt_regs frame on the task stack, dispatches, and
 * returns with SYSRET when the frame allows it, else with IRET.
 */
	.globl entry_SYSCALL_64
	.globl entry_SYSCALL_64_safe_stack
	.globl entry_SYSCALL_64_after_hwframe
	.globl entry_SYSRETQ_unsafe_stack
	.globl entry_SYSRETQ_end
	.balign 16
entry_SYSCALL_64:
	swapgs
	movq	%rsp, %gs:cpu_tss_rw_gs_offset + TSS_sp2
	movq	%gs:PER_CPU_CURRENT_TASK, %rsp
	movq	(%rsp), %rsp
	addq	$THREAD_SIZE, %rsp
entry_SYSCALL_64_safe_stack:
	pushq	$__USER_DS
	pushq	%gs:cpu_tss_rw_gs_offset + TSS_sp2
	pushq	%r11
	pushq	$__USER_CS
	pushq	%rcx
entry_SYSCALL_64_after_hwframe:
	pushq	%rax
	PUSH_AND_CLEAR_REGS rax=$-ENOSYS
	movq	%rsp, %rdi
	movslq	%eax, %rsi
	call	do_syscall_64

	/* SYSRET reloads ip from rcx and flags from r11, and cannot return
	 * to a non-canonical address or with TF/RF: IRET otherwise. */
	movq	RCX(%rsp), %rcx
	movq	RIP(%rsp), %r11
	cmpq	%rcx, %r11
	jne	swapgs_restore_regs_and_return_to_usermode
	shlq	$16, %rcx
	sarq	$16, %rcx
	cmpq	%rcx, %r11
	jne	swapgs_restore_regs_and_return_to_usermode
	cmpq	$__USER_CS, CS(%rsp)
	jne	swapgs_restore_regs_and_return_to_usermode
	movq	R11(%rsp), %r11
	cmpq	%r11, EFLAGS(%rsp)
	jne	swapgs_restore_regs_and_return_to_usermode
	testq	$0x10100, %r11
	jnz	swapgs_restore_regs_and_return_to_usermode
	cmpq	$__USER_DS, SS(%rsp)
	jne	swapgs_restore_regs_and_return_to_usermode

	.globl syscall_return_via_sysret
syscall_return_via_sysret:
	POP_REGS pop_rdi=0
	movq	%rsp, %rdi
	movq	%gs:PER_CPU_THIS_OFF, %rsp
	movq	cpu_tss_rw + TSS_sp0(%rsp), %rsp
	pushq	RSP-RDI(%rdi)
	pushq	(%rdi)
	popq	%rdi
	popq	%rsp
entry_SYSRETQ_unsafe_stack:
	swapgs
	sysretq
entry_SYSRETQ_end:

/*
 * Temporary CSTAR target until the 32-bit SYSCALL entry, which returns
 * through the vDSO, exists: the call fails with -ENOSYS at once.
 */
	.globl ignore_sysret
ignore_sysret:
	movl	$-ENOSYS, %eax
	sysretl

/*
 * error_entry: saves the registers below the frame (the return address
 * stays on top), makes the kernel GS base current and returns in rax the
 * address the frame must have: the top of the task stack for user-mode
 * entries, the frame itself for kernel-mode ones.
 */
	.globl error_entry
error_entry:
	PUSH_AND_CLEAR_REGS save_ret=1
	testb	$3, CS+8(%rsp)
	jz	.Lerror_kernelspace
	swapgs
	leaq	8(%rsp), %rdi
	call	sync_regs
	ret

.Lerror_kernelspace:
	/* The IRET back to user mode faulted: user GS is still current. */
	leaq	native_irq_return_iret(%rip), %rcx
	cmpq	%rcx, RIP+8(%rsp)
	je	.Lerror_bad_iret
	movl	%ecx, %eax
	cmpq	%rax, RIP+8(%rsp)
	je	.Lbstep_iret
	/* The selector load in asm_load_gs_index runs with user GS. */
	leaq	asm_load_gs_index_gs_change(%rip), %rcx
	cmpq	%rcx, RIP+8(%rsp)
	jne	.Lerror_entry_done
	swapgs
.Lerror_entry_done:
	leaq	8(%rsp), %rax
	ret

.Lbstep_iret:
	/* The processor reported the IRET's address truncated to 32 bits. */
	movq	%rcx, RIP+8(%rsp)
.Lerror_bad_iret:
	swapgs
	leaq	8(%rsp), %rdi
	call	fixup_bad_iret
	movq	%rax, %rdi
	call	sync_regs
	ret

	.globl error_return
error_return:
	testb	$3, CS(%rsp)
	jz	restore_regs_and_return_to_kernel
	jmp	swapgs_restore_regs_and_return_to_usermode

/*
 * paranoid_entry: for entries that may arrive with either GS base.
 *
 * With FSGSBASE user mode can load any GS base, so its sign proves
 * nothing: save the current base in rbx and load this CPU's own, found
 * through the CPU number in the limit of the per-CPU GDT entry.
 *
 * Without it, read the GS base MSR: a kernel (negative) base stays and
 * ebx = 1; otherwise SWAPGS and ebx = 0. paranoid_exit undoes either.
 */
	.globl paranoid_entry
paranoid_entry:
	PUSH_AND_CLEAR_REGS save_ret=1
	testb	$1, x86_fsgsbase_enabled(%rip)
	jz	.Lparanoid_entry_msr
	rdgsbase %rbx
	movl	$__CPUNODE_SEG, %eax
	lsl	%eax, %eax
	andl	$0xfff, %eax
	movq	__per_cpu_offset(, %rax, 8), %rax
	addq	$fixed_percpu_data, %rax
	wrgsbase %rax
	ret
.Lparanoid_entry_msr:
	movl	$1, %ebx
	movl	$MSR_GS_BASE, %ecx
	rdmsr
	testl	%edx, %edx
	js	1f
	swapgs
	xorl	%ebx, %ebx
1:
	ret

	.globl paranoid_exit
paranoid_exit:
	testb	$1, x86_fsgsbase_enabled(%rip)
	jz	.Lparanoid_exit_msr
	wrgsbase %rbx
	jmp	restore_regs_and_return_to_kernel
.Lparanoid_exit_msr:
	testl	%ebx, %ebx
	jnz	restore_regs_and_return_to_kernel
	swapgs
	jmp	restore_regs_and_return_to_kernel

/*
 * Return to user mode: restore the registers, move the IRET frame and di
 * to this CPU's entry stack (sp0 of its TSS), SWAPGS and IRET.
 */
	.globl swapgs_restore_regs_and_return_to_usermode
swapgs_restore_regs_and_return_to_usermode:
	POP_REGS pop_rdi=0
	movq	%rsp, %rdi
	movq	%gs:PER_CPU_THIS_OFF, %rsp
	movq	cpu_tss_rw + TSS_sp0(%rsp), %rsp
	pushq	6*8(%rdi)	/* ss */
	pushq	5*8(%rdi)	/* sp */
	pushq	4*8(%rdi)	/* flags */
	pushq	3*8(%rdi)	/* cs */
	pushq	2*8(%rdi)	/* ip */
	pushq	(%rdi)
	popq	%rdi
	swapgs
	jmp	.Lnative_iret

	.globl restore_regs_and_return_to_kernel
restore_regs_and_return_to_kernel:
	POP_REGS
	addq	$8, %rsp	/* orig_ax */
.Lnative_iret:
	.globl native_irq_return_iret
native_irq_return_iret:
	iretq

/*
 * asm_load_gs_index(selector): loads GS with the user GS base current. A
 * bad selector faults at the load; the fixup loads the null selector.
 */
	.globl asm_load_gs_index
	.globl asm_load_gs_index_gs_change
asm_load_gs_index:
	swapgs
asm_load_gs_index_gs_change:
	movl	%edi, %gs
.Lgs_change_end:
	swapgs
	ret
.Lbad_gs:
	swapgs
	movl	$__USER_DS, %eax
	movl	%eax, %gs
	xorl	%eax, %eax
	movl	%eax, %gs
	jmp	.Lgs_change_end
	EXTABLE asm_load_gs_index_gs_change, .Lbad_gs

/*
 * NMI. Words from the top of the NMI IST stack: 1-5 the hardware frame,
 * 6 the saved rdx, 7 the NMI-executing flag, 8-12 the frame the final
 * IRET uses, 13-17 a copy of the first NMI's hardware frame, 18 orig_ax.
 * A nested NMI rewrites the IRET frame so that the outer NMI repeats.
 */
	.globl asm_exc_nmi
	.balign 16
asm_exc_nmi:
	pushq	%rdx
	testb	$3, 2*8(%rsp)
	jz	.Lnmi_from_kernel

	/* From user mode: continue on the task stack at once. */
	swapgs
	cld
	movq	%rsp, %rdx
	movq	%gs:PER_CPU_CURRENT_TASK, %rsp
	movq	(%rsp), %rsp
	addq	$THREAD_SIZE, %rsp
	pushq	5*8(%rdx)	/* ss */
	pushq	4*8(%rdx)	/* sp */
	pushq	3*8(%rdx)	/* flags */
	pushq	2*8(%rdx)	/* cs */
	pushq	1*8(%rdx)	/* ip */
	pushq	$-1
	PUSH_AND_CLEAR_REGS rdx=(%rdx)
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	movq	$-1, %rsi
	call	exc_nmi
	jmp	swapgs_restore_regs_and_return_to_usermode

.Lnmi_from_kernel:
	/* Interrupted while the outer NMI copies its frame: it repeats anyway. */
	leaq	repeat_nmi(%rip), %rdx
	cmpq	8(%rsp), %rdx
	ja	1f
	leaq	end_repeat_nmi(%rip), %rdx
	cmpq	8(%rsp), %rdx
	ja	nested_nmi_out
1:
	cmpl	$1, -8(%rsp)
	je	nested_nmi
	/* Interrupted between the outer NMI's STD and IRET? */
	leaq	6*8(%rsp), %rdx
	cmpq	%rdx, 4*8(%rsp)
	ja	first_nmi
	subq	$EXCEPTION_STKSZ, %rdx
	cmpq	%rdx, 4*8(%rsp)
	jb	first_nmi
	testl	$X86_EFLAGS_DF, 3*8(%rsp)
	jz	first_nmi

nested_nmi:
	/* Point the outer NMI's IRET frame at repeat_nmi. */
	subq	$8, %rsp
	leaq	-10*8(%rsp), %rdx
	pushq	$__KERNEL_DS
	pushq	%rdx
	pushfq
	pushq	$__KERNEL_CS
	pushq	$repeat_nmi
	addq	$6*8, %rsp
nested_nmi_out:
	popq	%rdx
	iretq

first_nmi:
	movq	(%rsp), %rdx
	pushq	$0
	subq	$5*8, %rsp
	.rept 5
	pushq	11*8(%rsp)
	.endr

	.globl repeat_nmi
repeat_nmi:
	movq	$1, 10*8(%rsp)
	addq	$10*8, %rsp
	.rept 5
	pushq	-6*8(%rsp)
	.endr
	subq	$5*8, %rsp
	.globl end_repeat_nmi
end_repeat_nmi:
	cld
	pushq	$-1
	call	paranoid_entry
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	movq	$-1, %rsi
	call	exc_nmi
	testb	$1, x86_fsgsbase_enabled(%rip)
	jz	1f
	wrgsbase %rbx
	jmp	2f
1:
	testl	%ebx, %ebx
	jnz	2f
	swapgs
2:
	POP_REGS
	addq	$6*8, %rsp
	std
	movq	$0, 5*8(%rsp)
	iretq

/*
 * Device-interrupt and spurious stubs: 8 bytes per vector, pushing the
 * vector as a sign-extended byte (0x80 and above arrive negative; the
 * handler takes the low 8 bits) into the orig_ax slot.
 */
	.macro idtentry_irq asmsym, cfunc
	.globl \asmsym
	.balign 16
\asmsym:
	cld
	call	error_entry
	movq	%rax, %rsp
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	call	\cfunc
	jmp	error_return
	.endm

	.section .irqentry.text, "ax"
	.balign 8
	.globl irq_entries_start
irq_entries_start:
	vector = FIRST_EXTERNAL_VECTOR
	.rept FIRST_SYSTEM_VECTOR - FIRST_EXTERNAL_VECTOR
	.byte	0x6a, vector & 0xff
	jmp	asm_common_interrupt
	.fill	irq_entries_start + 8 * (vector - FIRST_EXTERNAL_VECTOR + 1) - ., 1, 0xcc
	vector = vector + 1
	.endr

	.balign 8
	.globl spurious_entries_start
spurious_entries_start:
	vector = FIRST_SYSTEM_VECTOR
	.rept 256 - FIRST_SYSTEM_VECTOR
	.byte	0x6a, vector & 0xff
	jmp	asm_spurious_interrupt
	.fill	spurious_entries_start + 8 * (vector - FIRST_SYSTEM_VECTOR + 1) - ., 1, 0xcc
	vector = vector + 1
	.endr

	idtentry_irq asm_common_interrupt, common_interrupt
	idtentry_irq asm_spurious_interrupt, spurious_interrupt

/* System vectors: no error code, handler called with the frame. */
	.macro idtentry_sysvec asmsym, cfunc
	.globl \asmsym
	.balign 16
\asmsym:
	cld
	pushq	$-1
	call	error_entry
	movq	%rax, %rsp
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	call	\cfunc
	jmp	error_return
	.endm

	idtentry_sysvec asm_sysvec_error_interrupt, sysvec_error_interrupt
	idtentry_sysvec asm_sysvec_spurious_apic_interrupt, sysvec_spurious_apic_interrupt
	idtentry_sysvec asm_sysvec_apic_timer_interrupt, sysvec_apic_timer_interrupt
	idtentry_sysvec asm_sysvec_x86_platform_ipi, sysvec_x86_platform_ipi
	idtentry_sysvec asm_sysvec_reschedule_ipi, sysvec_reschedule_ipi
	idtentry_sysvec asm_sysvec_irq_move_cleanup, sysvec_irq_move_cleanup
	idtentry_sysvec asm_sysvec_reboot, sysvec_reboot
	idtentry_sysvec asm_sysvec_call_function_single, sysvec_call_function_single
	idtentry_sysvec asm_sysvec_call_function, sysvec_call_function
	idtentry_sysvec asm_sysvec_threshold, sysvec_threshold
	idtentry_sysvec asm_sysvec_deferred_error, sysvec_deferred_error
	idtentry_sysvec asm_sysvec_thermal, sysvec_thermal
	idtentry_sysvec asm_sysvec_irq_work, sysvec_irq_work
	idtentry_sysvec asm_sysvec_kvm_posted_intr_ipi, sysvec_kvm_posted_intr_ipi
	idtentry_sysvec asm_sysvec_kvm_posted_intr_wakeup_ipi, sysvec_kvm_posted_intr_wakeup_ipi
	idtentry_sysvec asm_sysvec_kvm_posted_intr_nested_ipi, sysvec_kvm_posted_intr_nested_ipi

	.section .note.GNU-stack, "", @progbits
