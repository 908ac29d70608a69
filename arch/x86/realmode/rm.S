/*
 * The real-mode blob: copied at boot to a page below 1 MiB and relocated
 * there (init.cpp). Secondary processors start in it in real mode (the
 * STARTUP IPI's vector is its second page), climb to long mode on the
 * trampoline page table and jump to the kernel's secondary start path;
 * the BIOS reboot drops back through it to real mode.
 *
 * Every address inside the blob is written as an offset from its start.
 * A field that needs the copy's physical base is tagged where it is
 * emitted: SEG16 words receive base >> 4, LIN32 words get base added.
 * The tags build the relocation list behind the blob: a count of segment
 * words and their offsets, then a count of linear words and theirs.
 */

	.set RM_CR0_PE, 0x00050033	/* PE MP ET NE WP AM, paging off */
	.set RM_CR0_PG, 0x80050033
	.set MSR_EFER, 0xc0000080
	.set RM_STACK_SIZE, 0x400

	.section .rodata.realmode_relocs, "a"
	.section .rodata.realmode, "a"

	.macro SEG16
.Lrs\@:
	.pushsection .rodata.realmode_relocs, 1
	.long	.Lrs\@ - real_mode_blob
	.popsection
	.word	0
	.endm

	.macro LIN32 off
.Lrl\@:
	.pushsection .rodata.realmode_relocs, 3
	.long	.Lrl\@ - real_mode_blob
	.popsection
	.long	\off - real_mode_blob
	.endm

	.section .rodata.realmode, "a"
	.balign	4096
	.globl	real_mode_blob
real_mode_blob:
	/* struct real_mode_header */
	LIN32	rm_text_start
	LIN32	rm_ro_end
	LIN32	trampoline_start
	LIN32	rm_trampoline_header
	LIN32	trampoline_start		/* sev_es_trampoline_start */
	LIN32	trampoline_start64
	LIN32	rm_trampoline_pgd
	LIN32	trampoline_start		/* wakeup_start: no S3 resume */
	LIN32	rm_trampoline_header		/* wakeup_header: no S3 resume */
	LIN32	machine_real_restart_asm
	.long	8				/* machine_real_restart_seg */

	/* Secondary processors start here: CS = base >> 4, IP = 0. */
	.balign	4096
rm_text_start:
	.code16
trampoline_start:
	cli
	wbinvd
	.byte	0xea				/* ljmpw seg:off, reloading CS */
	.word	1f - real_mode_blob
	SEG16
1:
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %ss
	movw	$(rm_stack_end - real_mode_blob), %sp

	/* Long mode is all this kernel needs of a processor; one that lacks
	 * it stays here. The full check runs again in the 64-bit start path. */
	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lno_longmode
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx
	jnc	.Lno_longmode

	lidtl	(tr_idt - real_mode_blob)
	lgdtl	(tr_gdt - real_mode_blob)
	movl	$RM_CR0_PE, %eax
	movl	%eax, %cr0
	.byte	0x66, 0xea			/* ljmpl $8, startup_32 */
	LIN32	startup_32
	.word	8
.Lno_longmode:
	hlt
	jmp	.Lno_longmode

	.code32
	.balign	4
startup_32:
	movl	$0x18, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss
	movl	%eax, %fs
	movl	%eax, %gs
	.byte	0xbc				/* movl $linear, %esp */
	LIN32	rm_stack_end
	.byte	0xbb				/* movl $linear, %ebx */
	LIN32	rm_trampoline_header

	movl	16(%ebx), %eax			/* header cr4 */
	movl	%eax, %cr4
	.byte	0xb8				/* movl $linear, %eax */
	LIN32	rm_trampoline_pgd
	movl	%eax, %cr3

	movl	$MSR_EFER, %ecx
	rdmsr
	cmpl	8(%ebx), %eax
	jne	1f
	cmpl	12(%ebx), %edx
	je	2f
1:	movl	8(%ebx), %eax
	movl	12(%ebx), %edx
	wrmsr
2:
	movl	$RM_CR0_PG, %eax
	movl	%eax, %cr0
	.byte	0xea				/* ljmpl $0x10, startup_64 */
	LIN32	startup_64
	.word	0x10

	.code64
	.balign	4
startup_64:
	jmpq	*rm_trampoline_header(%rip)	/* header start */

	/* Entered in 64-bit mode on a 1:1 page table: go back down to the
	 * 32-bit part, which switches to the trampoline page table. */
	.balign	4
trampoline_start64:
	lidt	tr_idt(%rip)
	lgdt	tr_gdt64(%rip)
	ljmpl	*tr_compat(%rip)

	.code32
	.balign	4
tr_compat_entry:
	movl	$0x18, %edx
	movl	%edx, %ss
	.byte	0xbc
	LIN32	rm_stack_end
	movl	$RM_CR0_PE, %eax
	movl	%eax, %cr0
	jmp	startup_32

	/* BIOS reboot: entered through a far jump in 32-bit code of the 1:1
	 * mapping, reboot type in EDI. */
	.balign	16
machine_real_restart_asm:
	movl	$0x18, %eax
	movl	%eax, %ds
	.byte	0x0f, 0x01, 0x15		/* lgdtl tr_gdt (absolute) */
	LIN32	tr_gdt
	movl	%cr0, %eax
	andl	$0x7fffffff, %eax		/* paging off: leaves long mode */
	movl	%eax, %cr0
	.byte	0xea				/* ljmpl $8, 1f */
	LIN32	.Lrr_nopaging
	.word	8
.Lrr_nopaging:
	movl	$MSR_EFER, %ecx
	xorl	%eax, %eax
	xorl	%edx, %edx
	wrmsr
	movl	%edi, %eax
	.byte	0x0f, 0x01, 0x1d		/* lidtl rr_idt */
	LIN32	rr_idt
	.byte	0x0f, 0x01, 0x15		/* lgdtl rr_gdt_ptr */
	LIN32	rr_gdt_ptr
	movl	$0x10, %ecx
	movl	%ecx, %ds
	movl	%ecx, %es
	movl	%ecx, %fs
	movl	%ecx, %gs
	movl	%ecx, %ss
	ljmpl	$8, $(.Lrr_16 - real_mode_blob)

	.code16
.Lrr_16:
	movl	%eax, %esi
	movl	%cr0, %eax
	andl	$0x00000011, %eax
	orl	$0x60000000, %eax		/* caches off */
	movl	%eax, %cr0
	xorl	%ecx, %ecx
	movl	%ecx, %cr3
	movl	%cr0, %edx
	testl	$0x60000000, %edx
	jz	1f
	wbinvd
1:
	andl	$0x10, %eax			/* ET only: protected mode off */
	movl	%eax, %cr0
	.byte	0xea
	.word	.Lrr_real - real_mode_blob
	SEG16
.Lrr_real:
	testl	%esi, %esi
	jnz	.Lrr_apm
	ljmpw	$0xf000, $0xfff0		/* the BIOS reset entry */
.Lrr_apm:
	movw	$0x1000, %ax
	movw	%ax, %ss
	movw	$0xf000, %sp
	movw	$0x5307, %ax
	movw	$1, %bx
	movw	$3, %cx
	int	$0x15
	jmp	.Lrr_apm

	.balign	4
rm_ro_end:
	/* What follows is written (descriptors with relocated bases are
	 * only written at set-up, but the stack and header at run time):
	 * it starts on its own page so the text above can be read-only. */
	.balign	4096

	/* Trampoline GDT: 8 32-bit code, 0x10 64-bit code, 0x18 data. */
	.balign	16
tr_gdt_table:
	.quad	0
	.quad	0x00cf9b000000ffff
	.quad	0x00af9b000000ffff
	.quad	0x00cf93000000ffff
tr_gdt:
	.word	0x1f
	LIN32	tr_gdt_table
	.word	0
tr_gdt64:
	.word	0x1f
	LIN32	tr_gdt_table
	.long	0
tr_idt:
	.word	0
	.quad	0
tr_compat:
	LIN32	tr_compat_entry
	.word	8

	/* Reboot GDT: 8 16-bit code based at the blob, 0x10 16-bit data at
	 * 0x100; the base bytes are filled by linear relocations. */
	.balign	16
rr_gdt:
	.quad	0
	.word	0xffff
	LIN32	real_mode_blob + 0x9b000000	/* base 0..23 | access byte */
	.word	0x0000
	.word	0xffff, 0x0100
	.byte	0, 0x93, 0, 0
rr_gdt_ptr:
	.word	0x17
	LIN32	rr_gdt
	.word	0
rr_idt:
	.word	0x3ff
	.long	0
	.word	0

	/* struct trampoline_header: start, efer, cr4, flags */
	.balign	8
rm_trampoline_header:
	.quad	0
	.quad	0
	.long	0
	.long	0

	.balign	16
rm_stack:
	.fill	RM_STACK_SIZE, 1, 0
rm_stack_end:

	.balign	4096
rm_trampoline_pgd:
	.fill	512, 8, 0
	.long	0x65a22c82			/* end signature */
	.globl	real_mode_blob_end
real_mode_blob_end:

	.section .rodata.realmode_relocs, "a"
	.balign	4
	.globl	real_mode_relocs
real_mode_relocs:
	.long	(.Lseg_end - .Lseg_start) / 4
.Lseg_start:
	.pushsection .rodata.realmode_relocs, 2
.Lseg_end:
	.long	(.Llin_end - .Llin_start) / 4
.Llin_start:
	.popsection
	.pushsection .rodata.realmode_relocs, 4
.Llin_end:
	.popsection

	.section .note.GNU-stack, "", @progbits
