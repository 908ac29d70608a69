// The boot processor's first steps on the kernel's virtual addresses:
// early page tables built on demand, early exceptions, the BSS, and the
// copy of the boot parameter page and command line.
#include <arch/bootparam.h>
#include <arch/pgtable.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/sev.h>
#include <arch/tdx.h>
#include <orvek/init.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/string.h>

extern "C" {
// Written before the BSS is cleared, so they live in .data.
__section(".data") unsigned long phys_base = 0;
__section(".data") unsigned long page_offset_base = PAGE_OFFSET_BASE_DEFAULT;
__section(".data") u64 physical_mask = (1UL << __PHYSICAL_MASK_SHIFT) - 1;
__section(".data") u64 __supported_pte_mask = ~_PAGE_NX;
__section(".data") u64 sme_me_mask = 0;
__section(".data") u64 early_pmd_flags = __PAGE_KERNEL_LARGE_EXEC_NOGLOBAL;
// The boot processor's load copy: processor 0, running the initial task.
__section(".data..percpu.first") struct fixed_percpu_data fixed_percpu_data = {0, 0, 0, &init_task, {}, 0};
__section(".data") struct boot_params boot_params;
__section(".data") char boot_command_line[COMMAND_LINE_SIZE];
// The per-CPU shadow of CR4, so that reads need no register access.
unsigned long cr4_shadow;

extern char __bss_start[], __bss_stop[], __brk_base[], __brk_limit[];
extern struct {
	u16 limit;
	u64 base;
} __packed bringup_idt_descr;
extern u8 bringup_idt_table[];
}

// Fields a boot loader that did not clear the page (sentinel set) still
// fills correctly; everything else is cleared.
struct boot_params_keep {
	size_t offset, len;
};
#define KEEP(field) {__builtin_offsetof(struct boot_params, field), sizeof(((struct boot_params *)nullptr)->field)}
static constexpr boot_params_keep keep_fields[] = {
	KEEP(screen_info), KEEP(apm_bios_info), KEEP(tboot_addr), KEEP(ist_info),
	KEEP(hd0_info), KEEP(hd1_info), KEEP(sys_desc_table), KEEP(olpc_ofw_header),
	KEEP(efi_info), KEEP(alt_mem_k), KEEP(scratch), KEEP(e820_entries),
	KEEP(eddbuf_entries), KEEP(edd_mbr_sig_buf_entries), KEEP(edd_mbr_sig_buffer),
	KEEP(secure_boot), KEEP(hdr), KEEP(e820_table), KEEP(eddbuf), KEEP(cc_blob_address),
};
#undef KEEP

static void sanitize_boot_params(struct boot_params *bp)
{
	if (!bp->sentinel)
		return;
	static struct boot_params scratch;
	memset(&scratch, 0, sizeof(scratch));
	for (const auto &k : keep_fields)
		memcpy((u8 *)&scratch + k.offset, (const u8 *)bp + k.offset, k.len);
	memcpy(bp, &scratch, sizeof(*bp));
}

extern "C" void reset_early_page_tables(void)
{
	memset(early_top_pgt, 0, sizeof(pgdval_t) * (PTRS_PER_PGD - 1));
	next_early_pgt = 0;
	native_write_cr3(__pa(early_top_pgt) | sme_me_mask);
}

static void *early_table_virt(u64 entry)
{
	return (void *)((entry & physical_mask & PAGE_MASK) - phys_base + __START_KERNEL_map);
}

static u64 *early_alloc_table(void)
{
	u64 *t = (u64 *)early_dynamic_pgts[next_early_pgt++];
	memset(t, 0, PAGE_SIZE);
	return t;
}

// Maps one 2 MiB page of the direct mapping on demand, from a pool of 64
// table pages; when the pool runs out everything is dropped and the walk
// starts again, so earlier mappings come back on their next fault.
extern "C" bool __early_make_pgtable(unsigned long address, pmdval_t pmd)
{
	unsigned long physaddr = address - page_offset_base;
	if (physaddr >= (1UL << MAX_PHYSMEM_BITS) ||
	    ((native_read_cr3() & ~sme_me_mask & 0x7ffffffffffff000UL) != __pa(early_top_pgt)))
		return false;

again:
	pgdval_t *pgd_p = &early_top_pgt[(address >> PGDIR_SHIFT) % PTRS_PER_PGD];
	pudval_t *pud_p;
	if (*pgd_p) {
		pud_p = (pudval_t *)early_table_virt(*pgd_p);
	} else {
		if (next_early_pgt >= EARLY_DYNAMIC_PAGE_TABLES) {
			reset_early_page_tables();
			goto again;
		}
		pud_p = early_alloc_table();
		*pgd_p = __pa(pud_p) + _KERNPG_TABLE_NOENC + sme_me_mask;
	}
	pud_p += (address >> PUD_SHIFT) % PTRS_PER_PUD;

	pmdval_t *pmd_p;
	if (*pud_p) {
		pmd_p = (pmdval_t *)early_table_virt(*pud_p);
	} else {
		if (next_early_pgt >= EARLY_DYNAMIC_PAGE_TABLES) {
			reset_early_page_tables();
			goto again;
		}
		pmd_p = early_alloc_table();
		*pud_p = __pa(pmd_p) + _KERNPG_TABLE_NOENC + sme_me_mask;
	}
	pmd_p[(address >> PMD_SHIFT) % PTRS_PER_PMD] = pmd;
	return true;
}

#define X86_TRAP_NMI 2
#define X86_TRAP_PF 14
#define X86_TRAP_VE 20
#define X86_TRAP_VC 29
#define X86_PF_PROT 0x1

extern "C" void do_early_exception(struct pt_regs *regs, int trapnr)
{
	// Only a missing page is built on demand: a protection fault on a
	// present page would fault again forever.
	if (trapnr == X86_TRAP_PF && !(regs->orig_ax & X86_PF_PROT)) {
		unsigned long cr2 = native_read_cr2();
		if (__early_make_pgtable(cr2, ((cr2 - page_offset_base) & PMD_MASK) + early_pmd_flags))
			return;
	}
	if (trapnr == X86_TRAP_VC && handle_vc_boot_ghcb(regs))
		return;
	if (trapnr == X86_TRAP_VE && tdx_early_handle_ve(regs))
		return;
	early_fixup_exception(regs, trapnr);
}

// Memory encryption is never active in this kernel: a VMM communication
// exception cannot be handled and goes to the failure path.
extern "C" bool handle_vc_boot_ghcb(struct pt_regs *regs)
{
	(void)regs;
	return false;
}

extern "C" void do_vc_no_ghcb(struct pt_regs *regs, unsigned long exit_code)
{
	(void)exit_code;
	early_fixup_exception(regs, X86_TRAP_VC);
}

extern "C" void early_setup_idt(void)
{
	u8 *g = bringup_idt_table + X86_TRAP_VC * 16;
	unsigned long handler = (unsigned long)vc_boot_ghcb;
	*(u16 *)(g + 0) = (u16)handler;
	*(u16 *)(g + 2) = 0x10;
	g[4] = 0;
	g[5] = 0x8e;
	*(u16 *)(g + 6) = (u16)(handler >> 16);
	*(u32 *)(g + 8) = (u32)(handler >> 32);
	bringup_idt_descr.base = (u64)bringup_idt_table;
	asm volatile("lidt %0" : : "m"(bringup_idt_descr));
}

extern "C" void clear_bss(void)
{
	memset(__bss_start, 0, __bss_stop - __bss_start);
	memset(__brk_base, 0, __brk_limit - __brk_base);
}

extern "C" void copy_bootdata(char *real_mode_data)
{
	memcpy(&boot_params, real_mode_data, sizeof(boot_params));
	sanitize_boot_params(&boot_params);
	u64 cmd_line_ptr = ((u64)boot_params.ext_cmd_line_ptr << 32) | boot_params.hdr.cmd_line_ptr;
	if (cmd_line_ptr) {
		memcpy(boot_command_line, __va(cmd_line_ptr), COMMAND_LINE_SIZE);
		boot_command_line[COMMAND_LINE_SIZE - 1] = 0;
	}
}

extern "C" __noreturn void x86_64_start_kernel(char *real_mode_data)
{
	cr4_shadow = native_read_cr4();
	reset_early_page_tables();
	clear_bss();
	memset(init_top_pgt, 0, PAGE_SIZE);

	// Flush global TLB entries.
	unsigned long cr4 = native_read_cr4();
	native_write_cr4(cr4 ^ X86_CR4_PGE);
	native_write_cr4(cr4);

	idt_setup_early_handler();
	tdx_early_init();
	copy_bootdata((char *)__va(real_mode_data));
	init_top_pgt[511] = early_top_pgt[511];
	x86_64_start_reservations(real_mode_data);
}

extern "C" __noreturn void x86_64_start_reservations(char *real_mode_data)
{
	if (!boot_params.hdr.version)
		copy_bootdata((char *)__va(real_mode_data));
	x86_early_init_platform_quirks();
	start_kernel();
}
