// Kernel TLB flushes on this processor. Other processors are not started
// yet; once cross-processor calls exist these flush every processor.
#include <arch/processor.h>
#include <arch/pgtable.h>
#include <arch/tlbflush.h>

// Ranges above this many pages are flushed whole.
static const unsigned long tlb_single_page_flush_ceiling = 33;

extern "C" void __flush_tlb_all(void)
{
	unsigned long cr4 = native_read_cr4();
	if (cr4 & X86_CR4_PGE) {
		// Toggling PGE drops global entries too.
		native_write_cr4(cr4 ^ X86_CR4_PGE);
		native_write_cr4(cr4);
	} else {
		native_write_cr3(native_read_cr3());
	}
}

extern "C" void flush_tlb_all(void)
{
	__flush_tlb_all();
}

extern "C" void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	if (end <= start)
		return;
	if ((end - start) >> PAGE_SHIFT > tlb_single_page_flush_ceiling) {
		__flush_tlb_all();
		return;
	}
	for (unsigned long addr = start & PAGE_MASK; addr < end; addr += PAGE_SIZE)
		__flush_tlb_one_kernel(addr);
}
