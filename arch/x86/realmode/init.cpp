// The real-mode blob's copy below 1 MiB: reserved while only boot memory
// exists, copied and relocated by an early initcall, and given a page
// table that maps low memory 1:1 and the whole kernel half.
//
// Context: boot processor. The copy is written once here; afterwards only
// the trampoline header's cr4 word changes (processor-feature code).
#include <arch/msr.h>
#include <arch/pgtable.h>
#include <arch/pgtable_types.h>
#include <arch/processor.h>
#include <arch/realmode.h>
#include <arch/set_memory.h>
#include <arch/setup.h>
#include <arch/smp.h>
#include <arch/tlbflush.h>
#include <arch/x86_init.h>
#include <orvek/bug.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
#include <orvek/mm.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/string.h>

#define EFER_LMA (1ULL << 10)
#define X86_CR4_PCIDE (1UL << 17)
#define LOW_MEMORY_END 0x100000u

extern "C" {
struct real_mode_header *real_mode_header;
u32 *trampoline_cr4_features;
}

static size_t real_mode_size(void)
{
	return PAGE_ALIGN((size_t)(real_mode_blob_end - real_mode_blob));
}

extern "C" void __init reserve_real_mode(void)
{
	if (real_mode_header)
		return;
	WARN_ON(slab_is_available());
	size_t size = real_mode_size();
	phys_addr_t mem = memblock_phys_alloc_range(size, PAGE_SIZE, 0, LOW_MEMORY_END);
	if (!mem)
		pr_info("No sub-1M memory is available for the trampoline\n");
	else
		real_mode_header = (struct real_mode_header *)__va(mem);
	// Nothing else may take low memory: firmware and the BIOS reboot path
	// may use any of it.
	memblock_reserve(0, LOW_MEMORY_END);
}

static void __init setup_real_mode(void)
{
	size_t size = real_mode_size();
	unsigned char *base = (unsigned char *)real_mode_header;
	u32 phys = (u32)__pa(base);

	memset(base, 0, size);
	if (!realmode_relocate(base, phys, real_mode_blob, (size_t)(real_mode_blob_end - real_mode_blob),
			       real_mode_relocs))
		panic("Real mode trampoline relocations are out of range");

	struct trampoline_header *th = (struct trampoline_header *)__va(real_mode_header->trampoline_header);
	u64 efer;
	rdmsrl(MSR_EFER, efer);
	th->start = (u64)(unsigned long)secondary_startup_64;
	th->efer = efer & ~EFER_LMA;
	th->cr4 = (u32)mmu_cr4_features;
	th->flags = 0;
	trampoline_cr4_features = &th->cr4;

	// Entry 0 maps low memory 1:1 through the direct map's first table;
	// the kernel half makes every kernel mapping usable on this table.
	pgd_t *trampoline_pgd = (pgd_t *)__va(real_mode_header->trampoline_pgd);
	pgd_t *kernel_pgd = (pgd_t *)init_top_pgt;
	trampoline_pgd[0] = kernel_pgd[pgd_index(page_offset_base)];
	for (unsigned int i = pgd_index(page_offset_base); i < PTRS_PER_PGD; i++)
		trampoline_pgd[i] = kernel_pgd[i];
}

static void __init set_real_mode_permissions(void)
{
	unsigned long base = (unsigned long)real_mode_header;
	unsigned long text = (unsigned long)__va(real_mode_header->text_start);
	unsigned long ro_end = PAGE_ALIGN((unsigned long)__va(real_mode_header->ro_end));

	set_memory_nx(base, (int)(real_mode_size() >> PAGE_SHIFT));
	set_memory_ro(base, (int)((ro_end - base) >> PAGE_SHIFT));
	set_memory_x(text, (int)((ro_end - text) >> PAGE_SHIFT));
}

extern "C" void __init init_real_mode(void)
{
	if (!real_mode_header)
		panic("Real mode trampoline was not allocated");
	setup_real_mode();
	set_real_mode_permissions();
}

static int __init do_init_real_mode(void)
{
	x86_platform.realmode_init();
	return 0;
}
early_initcall(do_init_real_mode);

extern "C" void load_trampoline_pgtable(void)
{
	unsigned long cr4 = native_read_cr4();
	if (cr4 & X86_CR4_PCIDE) {
		unsigned long flags;
		local_irq_save(flags);
		cr4_clear_bits(X86_CR4_PCIDE);
		local_irq_restore(flags);
	}
	native_write_cr3(real_mode_header->trampoline_pgd);
	__flush_tlb_all();
}
