/*
 * The PVH entry: entered in 32-bit protected mode with paging off and
 * EBX holding the physical address of the start-info record. It builds
 * nothing at run time: its page tables are static, identity-mapping the
 * first 4 GiB with 2 MiB pages (so the start info, the command line and
 * the code running at physical addresses stay reachable) and mapping the
 * kernel text at its link address.
 */

	.set __START_KERNEL_map, 0xffffffff80000000
	.set PVH_CS_SEL, 0x08
	.set PVH_DS_SEL, 0x10
	.set MSR_EFER, 0xc0000080
	.set MSR_GS_BASE, 0xc0000101

#define _pa(x) ((x) - __START_KERNEL_map)

	.section .init.text, "ax"
	.code32
	.globl pvh_start_xen
pvh_start_xen:
	cld
	lgdt	_pa(pvh_gdt_descr)
	movl	$PVH_DS_SEL, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss

	/* Keep the start info: the memory it lies in is not reserved. */
	movl	%ebx, %esi
	movl	$_pa(pvh_start_info), %edi
	movl	$(56 / 4), %ecx
	rep movsl

	movl	$_pa(pvh_early_stack_end), %esp

	movl	%cr4, %eax
	orl	$0x20, %eax		/* PAE */
	movl	%eax, %cr4

	movl	$MSR_EFER, %ecx
	rdmsr
	btsl	$8, %eax		/* long mode */
	wrmsr

	movl	$_pa(pvh_init_top_pgt), %eax
	movl	%eax, %cr3
	movl	$0x80000001, %eax	/* paging and protection */
	movl	%eax, %cr0

	ljmp	$PVH_CS_SEL, $_pa(1f)

	.code64
1:
	/* Stack-protected C code reads its canary through GS. */
	movq	$fixed_percpu_data, %rax
	movq	%rax, %rdx
	shrq	$32, %rdx
	movl	$MSR_GS_BASE, %ecx
	wrmsr

	movq	$xen_prepare_pvh, %rax
	call	*%rax

	/* Hand over to the native 64-bit entry at its physical address. */
	movq	$_pa(pvh_bootparams), %rsi
	movq	$_pa(startup_64), %rax
	jmp	*%rax

	.section .init.data, "aw"
	.balign 8
pvh_gdt:
	.quad	0
	.quad	0x00af9a000000ffff	/* 0x08: 64-bit code */
	.quad	0x00cf92000000ffff	/* 0x10: flat data */
pvh_gdt_descr:
	.word	pvh_gdt_descr - pvh_gdt - 1
	.long	_pa(pvh_gdt)

	.balign 16
pvh_early_stack:
	.fill	4096, 1, 0
pvh_early_stack_end:

	.section .data..page_aligned, "aw"
	.balign 4096
pvh_init_top_pgt:
	.quad	_pa(pvh_level3_ident_pgt) + 0x63
	.fill	510, 8, 0
	.quad	_pa(level3_kernel_pgt) + 0x63

pvh_level3_ident_pgt:
	i = 0
	.rept 4
	.quad	_pa(pvh_level2_ident_pgt) + i * 4096 + 0x63
	i = i + 1
	.endr
	.fill	508, 8, 0

pvh_level2_ident_pgt:
	i = 0
	.rept 2048
	.quad	i * 0x200000 + 0xe3
	i = i + 1
	.endr

	.section .note.Xen, "a", @note
	.balign 4
	.long	4		/* name size */
	.long	8		/* descriptor size */
	.long	18		/* PHYS32_ENTRY */
	.asciz	"Xen"
	.balign 4
	.quad	_pa(pvh_start_xen)
	.balign 4

	.section .note.GNU-stack, "", @progbits
