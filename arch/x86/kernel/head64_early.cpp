// Boot-processor set-up that runs at the physical load address, before the
// switch to the kernel's virtual addresses: built position-independent, so
// every global is reached RIP-relative and its address is the physical one.
#pragma GCC visibility push(hidden)

#include <arch/bootparam.h>
#include <arch/pgtable.h>
#include <arch/processor.h>
#include <arch/sev.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

extern "C" {
extern char _text[], _end[];
extern char startup_gdt[];
extern struct {
	u16 limit;
	u64 base;
} __packed startup_gdt_descr, bringup_idt_descr;
extern u8 bringup_idt_table[];
u64 sev_status;

void startup_64_setup_env(unsigned long physbase);
unsigned long __startup_64(unsigned long physaddr, struct boot_params *bp);
void sme_enable(struct boot_params *bp);
}

static __always_inline void set_idt_gate(u8 *table, int vector, unsigned long handler)
{
	u8 *g = table + vector * 16;
	*(u16 *)(g + 0) = (u16)handler;
	*(u16 *)(g + 2) = 0x10;
	g[4] = 0;	// IST 0
	g[5] = 0x8e;	// present, privilege 0, 64-bit interrupt gate
	*(u16 *)(g + 6) = (u16)(handler >> 16);
	*(u32 *)(g + 8) = (u32)(handler >> 32);
	*(u32 *)(g + 12) = 0;
}

// Loads the start-up GDT and the bring-up IDT (only vector 29 filled).
extern "C" void startup_64_setup_env(unsigned long physbase)
{
	(void)physbase;
	startup_gdt_descr.base = (u64)startup_gdt;
	asm volatile("lgdt %0" : : "m"(startup_gdt_descr));
	asm volatile("movl %0, %%ds; movl %0, %%ss; movl %0, %%es" : : "r"(0x18) : "memory");

	set_idt_gate(bringup_idt_table, 29, (unsigned long)vc_no_ghcb);
	bringup_idt_descr.base = (u64)bringup_idt_table;
	asm volatile("lidt %0" : : "m"(bringup_idt_descr));
}

// Decides whether memory encryption is active. This kernel runs only
// unencrypted: sme_me_mask stays 0. An SEV guest is recorded in sev_status
// so that the boot stops with a message once a console exists.
extern "C" void sme_enable(struct boot_params *bp)
{
	(void)bp;
	u32 a, b, c, d;
	cpuid(0x80000000, &a, &b, &c, &d);
	if (a < 0x8000001f)
		return;
	cpuid(0x8000001f, &a, &b, &c, &d);
	if (!(a & (1u << 1)))
		return;
	sev_status = native_read_msr(0xc0010131);
}

static __always_inline void spin_forever(void)
{
	for (;;)
		asm volatile("hlt");
}

// Fixes the statically built page tables for the real load address and
// adds the identity mapping used for the switch. Returns the encryption
// mask to be ORed into the page-table root.
extern "C" unsigned long __startup_64(unsigned long physaddr, struct boot_params *bp)
{
	(void)bp;
	if (physaddr >= (1UL << MAX_PHYSMEM_BITS))
		spin_forever();

	unsigned long load_delta = physaddr - LOAD_PHYSICAL_ADDR;
	if (load_delta & ~PMD_MASK)
		spin_forever();
	load_delta += sme_me_mask;

	// The link-time physical address of a symbol: its running address
	// here minus the load offset.
	auto link_phys = [physaddr](const void *p) { return (unsigned long)p - physaddr + LOAD_PHYSICAL_ADDR; };

	early_top_pgt[511] = link_phys(level3_kernel_pgt) + _PAGE_TABLE_NOENC + load_delta;
	level3_kernel_pgt[510] += load_delta;
	level3_kernel_pgt[511] += load_delta;
	level2_fixmap_pgt[506] += load_delta;
	level2_fixmap_pgt[507] += load_delta;

	// Identity mapping of the image for the instant of the switch.
	pudval_t *pud = (pudval_t *)early_dynamic_pgts[next_early_pgt++];
	pmdval_t *pmd = (pmdval_t *)early_dynamic_pgts[next_early_pgt++];
	u64 pgtable_flags = _KERNPG_TABLE_NOENC + sme_me_mask;

	unsigned long i = (physaddr >> PGDIR_SHIFT) % PTRS_PER_PGD;
	early_top_pgt[i] = (pgdval_t)pud + pgtable_flags;
	early_top_pgt[(i + 1) % PTRS_PER_PGD] = (pgdval_t)pud + pgtable_flags;
	i = (physaddr >> PUD_SHIFT) % PTRS_PER_PUD;
	pud[i] = (pudval_t)pmd + pgtable_flags;
	pud[(i + 1) % PTRS_PER_PUD] = (pudval_t)pmd + pgtable_flags;

	pmdval_t v = (__PAGE_KERNEL_LARGE_EXEC_NOGLOBAL & __supported_pte_mask) + sme_me_mask + physaddr;
	unsigned long npages = ((unsigned long)(_end - _text) + PMD_SIZE - 1) / PMD_SIZE;
	for (i = 0; i < npages; i++)
		pmd[((physaddr >> PMD_SHIFT) + i) % PTRS_PER_PMD] = v + i * PMD_SIZE;

	// Trim the kernel-text mapping to the image.
	unsigned long text_idx = ((link_phys(_text) + __START_KERNEL_map) >> PMD_SHIFT) % PTRS_PER_PMD;
	unsigned long end_idx = ((link_phys(_end) + __START_KERNEL_map) >> PMD_SHIFT) % PTRS_PER_PMD;
	for (i = 0; i < text_idx; i++)
		level2_kernel_pgt[i] &= ~_PAGE_PRESENT;
	for (; i <= end_idx; i++)
		if (level2_kernel_pgt[i] & _PAGE_PRESENT)
			level2_kernel_pgt[i] += load_delta;
	for (; i < PTRS_PER_PMD; i++)
		level2_kernel_pgt[i] &= ~_PAGE_PRESENT;

	phys_base += load_delta - sme_me_mask;
	return sme_me_mask;
}
