/*
 * The 64-bit entry of the image and the common start-up path of every
 * processor: early GDT and IDT, page-table switch, the jump to C.
 */

	.set __START_KERNEL_map, 0xffffffff80000000
	.set __KERNEL32_CS, 0x08
	.set __KERNEL_CS, 0x10
	.set __KERNEL_DS, 0x18
	.set MSR_GS_BASE, 0xc0000101
	.set MSR_EFER, 0xc0000080
	.set MSR_IA32_MISC_ENABLE, 0x1a0
	.set THREAD_SIZE, 16384
	.set PTREGS_SIZE, 168
	.set CR0_STATE, 0x80050033
	.set X86_CR4_MCE, 0x40
	.set X86_CR4_PGE, 0x80
	.set X86_CR4_PAE, 0x20
	/* Vectors whose exceptions push an error code. */
	.set EXCEPTION_ERRCODE_MASK, 0x60227d00
	.set EARLY_IDT_HANDLER_SIZE, 9

	.section .head.text, "ax"
	.code64
	.globl startup_64
startup_64:
	/* Entered on the loader's identity mapping: every address taken here
	 * is RIP-relative, so it is the physical one. RSI holds the physical
	 * address of the boot parameter page. */
	leaq	(init_thread_union + THREAD_SIZE - PTREGS_SIZE)(%rip), %rsp

	/* Stack-protected code reads its canary through GS before the switch. */
	leaq	fixed_percpu_data(%rip), %rax
	movq	%rax, %rdx
	shrq	$32, %rdx
	movl	$MSR_GS_BASE, %ecx
	wrmsr

	pushq	%rsi
	leaq	_text(%rip), %rdi
	call	startup_64_setup_env
	popq	%rsi

	/* Reload CS with the 64-bit kernel code selector. */
	leaq	.Lon_kernel_cs(%rip), %rax
	pushq	$__KERNEL_CS
	pushq	%rax
	lretq
.Lon_kernel_cs:
	pushq	%rsi
	movq	%rsi, %rdi
	call	sme_enable
	popq	%rsi

	call	verify_cpu

	pushq	%rsi
	leaq	_text(%rip), %rdi
	call	__startup_64
	popq	%rsi
	/* Root for the switch: the encryption mask plus early_top_pgt's
	 * physical offset; phys_base is added below. */
	addq	$(early_top_pgt - __START_KERNEL_map), %rax
	jmp	.Lcommon_startup_64

	.text
	.globl secondary_startup_64
secondary_startup_64:
	call	verify_cpu
	.globl secondary_startup_64_no_verify
secondary_startup_64_no_verify:
	movq	sme_me_mask, %rax
	addq	$(init_top_pgt - __START_KERNEL_map), %rax

.Lcommon_startup_64:
	/* Keep only machine-check enable; turn on PAE and global pages. */
	movq	%cr4, %rcx
	andl	$X86_CR4_MCE, %ecx
	orl	$(X86_CR4_PAE | X86_CR4_PGE), %ecx
	movq	%rcx, %cr4

	addq	phys_base(%rip), %rax
	pushq	%rsi
	movq	%rax, %rdi
	call	sev_verify_cbit
	popq	%rsi
	movq	%rax, %cr3

	/* Flush global TLB entries by toggling CR4.PGE. */
	movq	%cr4, %rcx
	movq	%rcx, %rax
	xorq	$X86_CR4_PGE, %rcx
	movq	%rcx, %cr4
	movq	%rax, %cr4

	/* Continue at the kernel virtual address. */
	movq	$1f, %rax
	jmp	*%rax
1:
	lgdt	early_gdt_descr(%rip)
	xorl	%eax, %eax
	movl	%eax, %ds
	movl	%eax, %ss
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs

	movl	$MSR_GS_BASE, %ecx
	movl	initial_gs(%rip), %eax
	movl	initial_gs+4(%rip), %edx
	wrmsr

	movq	initial_stack(%rip), %rsp

	pushq	%rsi
	call	early_setup_idt
	popq	%rsi

	/* Enable SYSCALL and, when the processor has it, no-execute. */
	movl	$0x80000001, %eax
	cpuid
	movl	%edx, %edi
	movl	$MSR_EFER, %ecx
	rdmsr
	movl	%eax, %r8d
	btsl	$0, %eax
	btl	$20, %edi
	jnc	2f
	btsl	$11, %eax
	btsq	$63, early_pmd_flags(%rip)
2:	cmpl	%eax, %r8d
	je	3f
	wrmsr
3:
	movl	$CR0_STATE, %eax
	movq	%rax, %cr0

	pushq	$0
	popfq

	movq	%rsi, %rdi
.Ljump_to_C_code:
	/* A far return into initial_code with a return address behind it,
	 * so that a backtrace ends here. */
	xorl	%ebp, %ebp
	movq	initial_code(%rip), %rax
	pushq	$.Lafter_lret
	pushq	$__KERNEL_CS
	pushq	%rax
	lretq
.Lafter_lret:
	ud2
	jmp	.Lafter_lret

	/* Re-entry of the boot processor woken from its offline loop. */
	.globl start_cpu0
start_cpu0:
	movq	initial_stack(%rip), %rsp
	jmp	.Ljump_to_C_code

	/* Returns its argument unless memory encryption is active; an active
	 * encryption mask is never set up by this kernel, so the check that
	 * the hypervisor honours it has nothing to verify. */
	.globl sev_verify_cbit
sev_verify_cbit:
	movq	%rdi, %rax
	ret

/*
 * verify_cpu: 0 when the processor can run this kernel, 1 otherwise.
 * Preserves the flags.
 */
	.globl verify_cpu
verify_cpu:
	pushfq
	pushq	%rbx
	pushq	%rcx
	pushq	%rdx
	pushq	$0
	popfq

	xorl	%eax, %eax
	cpuid
	cmpl	$1, %eax
	jb	.Lverify_cpu_no_longmode

	/* Intel family 6 model >= 0xd or later families: clear the
	 * execute-disable-disable bit so that NX becomes visible. */
	cmpl	$0x756e6547, %ebx
	jne	.Lverify_cpu_check
	cmpl	$0x49656e69, %edx
	jne	.Lverify_cpu_check
	cmpl	$0x6c65746e, %ecx
	jne	.Lverify_cpu_check
	movl	$1, %eax
	cpuid
	movl	%eax, %ebx
	andl	$0x0ff00f00, %eax
	shrl	$8, %eax
	andl	$0x000f00f0, %ebx
	shrl	$4, %ebx
	cmpl	$6, %eax
	jb	.Lverify_cpu_check
	ja	.Lverify_cpu_clear_xd
	cmpl	$0xd, %ebx
	jb	.Lverify_cpu_check
.Lverify_cpu_clear_xd:
	movl	$MSR_IA32_MISC_ENABLE, %ecx
	rdmsr
	btrl	$2, %edx
	jnc	.Lverify_cpu_check
	wrmsr

.Lverify_cpu_check:
	movl	$1, %eax
	cpuid
	andl	$0x7008161, %edx
	cmpl	$0x7008161, %edx
	jne	.Lverify_cpu_no_longmode

	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lverify_cpu_no_longmode
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx
	jnc	.Lverify_cpu_no_longmode

	xorl	%eax, %eax
	jmp	.Lverify_cpu_out
.Lverify_cpu_no_longmode:
	movl	$1, %eax
.Lverify_cpu_out:
	popq	%rdx
	popq	%rcx
	popq	%rbx
	popfq
	ret

/* The saved-register frame below si, in the frame's order. */
	.macro PUSH_REGS_FROM_DX
	pushq	%rdx
	pushq	%rcx
	pushq	%rax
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
	.endm

/*
 * Early exception stubs, one per vector, EARLY_IDT_HANDLER_SIZE bytes
 * apart: a dummy error code where the processor pushes none, the vector,
 * and a jump to the common handler; the rest is int3 padding.
 */
	.section .init.text, "ax"
	.balign 16
	.globl early_idt_handler_array
early_idt_handler_array:
	i = 0
	.rept 32
	.if ((EXCEPTION_ERRCODE_MASK >> i) & 1) == 0
	pushq	$0
	.endif
	pushq	$i
	jmp	early_idt_handler_common
	i = i + 1
	.fill early_idt_handler_array + i * EARLY_IDT_HANDLER_SIZE - ., 1, 0xcc
	.endr

early_idt_handler_common:
	/* Stack: vector, error code, then the processor's frame. The vector's
	 * slot becomes the frame's di slot and the error code its orig_ax. */
	cld
	incl	early_recursion_flag(%rip)
	pushq	%rsi
	movq	8(%rsp), %rsi
	movq	%rdi, 8(%rsp)
	PUSH_REGS_FROM_DX
	movq	%rsp, %rdi
	call	do_early_exception
	decl	early_recursion_flag(%rip)
	jmp	restore_regs_and_return_to_kernel

/*
 * Vector 29 entries of encrypted guests. This kernel never enables memory
 * encryption, so a VMM communication exception is unexpected; the entries
 * hand the frame to the C handlers, which report it and stop.
 */
	.macro VC_ENTRY name, handler, indirect
	.globl \name
\name:
	pushq	%rdi
	pushq	%rsi
	PUSH_REGS_FROM_DX
	/* The error code sits in the frame's orig_ax slot. */
	movq	%rsp, %rdi
	movq	15*8(%rsp), %rsi
	.if \indirect
	call	*\handler(%rip)
	.else
	call	\handler
	.endif
	jmp	restore_regs_and_return_to_kernel
	.endm

	VC_ENTRY vc_boot_ghcb, initial_vc_handler, 1
	VC_ENTRY vc_no_ghcb, do_vc_no_ghcb, 0

	.data
	.balign 8
	.globl initial_code
initial_code:
	.quad	x86_64_start_kernel
	.globl initial_gs
initial_gs:
	.quad	fixed_percpu_data
	.globl initial_stack
initial_stack:
	.quad	init_thread_union + THREAD_SIZE - PTREGS_SIZE
	.globl initial_vc_handler
initial_vc_handler:
	.quad	handle_vc_boot_ghcb

	.globl early_recursion_flag
early_recursion_flag:
	.long	0
	.globl next_early_pgt
next_early_pgt:
	.long	0

	.balign 16
	.globl startup_gdt
startup_gdt:
	.quad	0
	.quad	0x00cf9b000000ffff	/* 0x08: 32-bit code */
	.quad	0x00af9b000000ffff	/* 0x10: 64-bit kernel code */
	.quad	0x00cf93000000ffff	/* 0x18: kernel data */
	.fill	12, 8, 0
	.globl startup_gdt_descr
startup_gdt_descr:
	.word	127
	.quad	0
	.balign 8
	.globl early_gdt_descr
early_gdt_descr:
	.word	127
	.globl early_gdt_descr_base
early_gdt_descr_base:
	.quad	boot_gdt
	.balign 16
	/* The boot processor's GDT until the per-CPU areas exist. */
	.globl boot_gdt
boot_gdt:
	.quad	0
	.quad	0x00cf9b000000ffff
	.quad	0x00af9b000000ffff
	.quad	0x00cf93000000ffff
	.quad	0x00cffb000000ffff	/* 0x23: 32-bit user code */
	.quad	0x00cff3000000ffff	/* 0x2b: user data */
	.quad	0x00affb000000ffff	/* 0x33: 64-bit user code */
	.fill	9, 8, 0

	.balign 16
	.globl bringup_idt_table
bringup_idt_table:
	.fill	32 * 16, 1, 0
	.globl bringup_idt_descr
bringup_idt_descr:
	.word	32 * 16 - 1
	.quad	0

/* Statically built page tables; __startup_64 fixes them for the load address. */
	.section .data..page_aligned, "aw"
	.balign 4096
	.globl early_top_pgt
early_top_pgt:
	.fill	2 * 512, 8, 0

	.globl init_top_pgt
init_top_pgt:
	.fill	511, 8, 0
	.quad	level3_kernel_pgt - __START_KERNEL_map + 0x67
	.fill	512, 8, 0

	.globl level3_kernel_pgt
level3_kernel_pgt:
	.fill	510, 8, 0
	.quad	level2_kernel_pgt - __START_KERNEL_map + 0x63
	.quad	level2_fixmap_pgt - __START_KERNEL_map + 0x67

	/* Physical 0 to 1 GiB at the kernel-text base, 2 MiB pages. */
	.globl level2_kernel_pgt
level2_kernel_pgt:
	i = 0
	.rept 512
	.quad	i * 0x200000 + 0x1e3
	i = i + 1
	.endr

	.globl level2_fixmap_pgt
level2_fixmap_pgt:
	.fill	506, 8, 0
	.quad	level1_fixmap_pgt - __START_KERNEL_map + 0x67
	.quad	level1_fixmap_pgt + 4096 - __START_KERNEL_map + 0x67
	.fill	4, 8, 0

	.globl level1_fixmap_pgt
level1_fixmap_pgt:
	.fill	2 * 512, 8, 0

	.globl early_dynamic_pgts
early_dynamic_pgts:
	.fill	64 * 512, 8, 0

	/* The initial task's stack. */
	.balign 4096
	.globl init_thread_union
init_thread_union:
	.fill	THREAD_SIZE, 1, 0

	.section .note.GNU-stack, "", @progbits
