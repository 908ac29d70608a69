// vmalloc on the machine: allocation of 1 page to 64 MiB with pattern
// checks, 2 MiB mappings for vmalloc_huge, vmap of owned pages, vm_map_ram
// from blocks and from its own area, refused frees, the lazy purge, the
// page accounting, and ioremap of the local APIC.
#include <orvek/gfp.h>
#include <orvek/io.h>
#include <orvek/ktest.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/seq_buf.h>
#include <orvek/string.h>
#include <orvek/vmalloc_map.h>
#include <orvek/vmstat.h>

#include <arch/pat.h>
#include <arch/pgtable.h>
#include <arch/tlbflush.h>

#include "../../mm/vmalloc_internal.h"
#include "mm_drain.h"

static bool pattern_ok(unsigned char *p, unsigned long size, unsigned char seed)
{
	for (unsigned long off = 0; off < size; off += PAGE_SIZE) {
		if (p[off] != (unsigned char)(seed + off / PAGE_SIZE) || p[off + PAGE_SIZE - 1] != seed)
			return false;
	}
	return true;
}

KTEST(vmalloc, sizes_with_patterns)
{
	const unsigned long sizes[] = {PAGE_SIZE, 3 * PAGE_SIZE, 1UL << 20, 16UL << 20, 64UL << 20};
	for (unsigned long size : sizes) {
		auto *p = static_cast<unsigned char *>(vzalloc(size));
		KT_EXPECT(p != nullptr);
		if (!p)
			return;
		KT_EXPECT(is_vmalloc_addr(p));
		KT_EXPECT(memchr_inv(p, 0, size) == nullptr);
		struct vm_struct *vm = find_vm_area(p);
		KT_EXPECT(vm && vm->nr_pages == size / PAGE_SIZE);
		KT_EXPECT(vm && vm->size == size + PAGE_SIZE); // guard page
		for (unsigned long off = 0; off < size; off += PAGE_SIZE) {
			p[off] = (unsigned char)(0x5a + off / PAGE_SIZE);
			p[off + PAGE_SIZE - 1] = 0x5a;
		}
		KT_EXPECT(pattern_ok(p, size, 0x5a));
		vfree(p);
		KT_EXPECT(find_vm_area(p) == nullptr);
	}
}

KTEST(vmalloc, huge_mapping)
{
	const unsigned long size = 4UL << 20;
	auto *p = static_cast<char *>(vmalloc_huge(size, GFP_KERNEL));
	KT_EXPECT(p != nullptr);
	if (!p)
		return;
	struct vm_struct *vm = find_vm_area(p);
	// "nohugevmalloc" retries with small pages from the start.
	unsigned int want_order = vmap_allow_huge ? 9 : 0;
	KT_EXPECT_EQ(vm->page_order, want_order);
	if (want_order)
		KT_EXPECT(IS_ALIGNED((unsigned long)p, 2UL << 20));
	KT_EXPECT_EQ(vm->nr_pages, size / PAGE_SIZE);
	const unsigned long probes[] = {0, 5, 511, 512, 1023};
	for (unsigned long i : probes)
		KT_EXPECT(vmalloc_to_page(p + i * PAGE_SIZE + 17) == vm->pages[i]);
	memset(p, 0x33, size);
	vfree(p);
}

KTEST(vmalloc, vmap_of_owned_pages)
{
	struct page *pages[4];
	for (auto &pg : pages)
		pg = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
	auto *v = static_cast<char *>(vmap(pages, 4, VMF_MAP, PAGE_KERNEL));
	KT_EXPECT(v != nullptr);
	if (v) {
		for (int i = 0; i < 4; i++)
			v[i * PAGE_SIZE + 8] = (char)(i + 1);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(static_cast<char *>(page_address(pages[i]))[8], i + 1);
		KT_EXPECT(vmalloc_to_page(v + 2 * PAGE_SIZE) == pages[2]);
		vunmap(v);
	}
	for (auto &pg : pages)
		__free_pages(pg, 0);
}

struct tlb_probe {
	unsigned long addr;
	unsigned long want;
	atomic_t stale;
};

static void probe_first_word(void *info)
{
	auto *p = static_cast<struct tlb_probe *>(info);
	if (*(volatile unsigned long *)p->addr != p->want)
		atomic_inc(&p->stale);
}

// Reads the address on every online CPU; the count of CPUs that saw
// something else than want.
static int stale_cpus(struct tlb_probe *p, unsigned long want)
{
	unsigned int cpu;

	p->want = want;
	atomic_set(&p->stale, 0);
	for_each_online_cpu(cpu)
		smp_call_function_single((int)cpu, probe_first_word, p, 1);
	return atomic_read(&p->stale);
}

// A range is remapped to another page while every CPU holds the old
// translation (kernel entries are global): after flush_tlb_kernel_range no
// CPU may still read the old page. Ranges of one page (single entries)
// and of 64 (whole flush).
KTEST(vmalloc, kernel_range_flush_reaches_every_cpu)
{
	// A one-page range, a range flushed whole, and (0) flush_tlb_all.
	const unsigned long flush_pages[] = {1, 64, 0};
	struct page *pages[2];
	for (auto &pg : pages)
		pg = alloc_pages(GFP_KERNEL, 0);
	KT_EXPECT(pages[0] && pages[1]);
	struct vm_struct *area = get_vm_area(64 * PAGE_SIZE, VMF_MAP);
	KT_EXPECT(area != nullptr);
	if (!pages[0] || !pages[1] || !area)
		goto out;
	for (int i = 0; i < 2; i++)
		*static_cast<unsigned long *>(page_address(pages[i])) = 0x1111UL * (unsigned long)(i + 1);

	for (unsigned long n : flush_pages) {
		struct tlb_probe probe = {.addr = (unsigned long)area->addr, .want = 0, .stale = ATOMIC_INIT(0)};
		unsigned long addr = probe.addr;

		KT_EXPECT_EQ(__vmap_pages_range_noflush(addr, addr + PAGE_SIZE, PAGE_KERNEL, &pages[0], PAGE_SHIFT), 0);
		flush_tlb_kernel_range(addr, addr + PAGE_SIZE);
		KT_EXPECT_EQ(stale_cpus(&probe, 0x1111), 0);
		vunmap_range_noflush(addr, addr + PAGE_SIZE);
		KT_EXPECT_EQ(__vmap_pages_range_noflush(addr, addr + PAGE_SIZE, PAGE_KERNEL, &pages[1], PAGE_SHIFT), 0);
		if (n)
			flush_tlb_kernel_range(addr, addr + n * PAGE_SIZE);
		else
			flush_tlb_all();
		KT_EXPECT_EQ(stale_cpus(&probe, 0x2222), 0);
		vunmap_range(addr, addr + PAGE_SIZE);
	}
out:
	if (area)
		free_vm_area(area);
	for (auto &pg : pages)
		if (pg)
			__free_pages(pg, 0);
}

KTEST(vmalloc, vm_map_ram_blocks_and_own_area)
{
	struct page *pages[65];
	for (auto &pg : pages)
		pg = alloc_pages(GFP_KERNEL, 0);

	auto *a = static_cast<char *>(vm_map_ram(pages, 3, -1));
	auto *b = static_cast<char *>(vm_map_ram(pages, 1, -1));
	KT_EXPECT(a != nullptr && b != nullptr);
	KT_EXPECT(b == a + 4 * PAGE_SIZE); // 3 pages take 4
	KT_EXPECT(vmalloc_to_page(a + PAGE_SIZE) == pages[1]);

	auto *c = static_cast<char *>(vm_map_ram(pages, 65, -1));
	KT_EXPECT(c != nullptr);
	struct vmap_area *va = find_vmap_area((unsigned long)c);
	KT_EXPECT(va && va->vm == nullptr && va->va_end - va->va_start == 65 * PAGE_SIZE);
	KT_EXPECT(vmalloc_to_page(c + 64 * PAGE_SIZE) == pages[64]);

	vm_unmap_ram(c, 65);
	vm_unmap_ram(b, 1);
	vm_unmap_ram(a, 3);
	KT_EXPECT(vm_map_ram(pages, 0, -1) == nullptr);
	vm_unmap_aliases();
	for (auto &pg : pages)
		__free_pages(pg, 0);
}

KTEST(vmalloc, refused_frees_change_nothing)
{
	auto *p = static_cast<char *>(vmalloc(2 * PAGE_SIZE));
	KT_EXPECT(p != nullptr);
	if (!p)
		return;
	vfree(p + 1);                                // not page aligned
	vfree(p + (64UL << 20));                     // no area there
	KT_EXPECT(find_vm_area(p) != nullptr);
	vfree(p + PAGE_SIZE);                        // inside the area: frees all of it
	KT_EXPECT(find_vm_area(p) == nullptr);
	vfree(nullptr);
	vunmap(nullptr);
}

// More lazily freed pages than the limit, freed without a flush.
static void free_past_lazy_limit(struct ktest *t)
{
	unsigned long chunk = 4UL << 20, total = 0;
	while (total <= (lazy_max_pages() + 1024) * PAGE_SIZE) {
		void *p = vmalloc(chunk);
		KT_EXPECT(p != nullptr);
		if (!p)
			break;
		vfree(p);
		total += chunk;
	}
	vm_unmap_aliases();
}

KTEST(vmalloc, lazy_purge_and_accounting)
{
	// A first round lets the purge's worker come to exist: its stack is
	// vmalloc memory that stays.
	free_past_lazy_limit(t);
	drain_and_fold();
	unsigned long free_before = global_zone_page_state(NR_FREE_PAGES);
	unsigned long vm_before = vmalloc_nr_pages();
	unsigned long stack_kb_before = global_node_page_state(NR_KERNEL_STACK_KB);
	free_past_lazy_limit(t);
	KT_EXPECT_EQ(atomic_long_read(&vmap_lazy_nr), 0);
	// Workers started meanwhile on any CPU keep their stacks (vmalloc
	// memory); everything the test freed is gone.
	unsigned long new_stack_pages = (global_node_page_state(NR_KERNEL_STACK_KB) - stack_kb_before) / (PAGE_SIZE / 1024);
	// Stacks of tasks that came and went on other CPUs meanwhile may sit
	// in the per-CPU stack caches (two each), no longer counted as stacks;
	// a leak of what the test freed would be whole 4 MiB chunks.
	long slack = 2L * (long)num_possible_cpus() * (long)(THREAD_SIZE / PAGE_SIZE);
	long diff = (long)vmalloc_nr_pages() - (long)(vm_before + new_stack_pages);
	KT_EXPECT(diff >= -slack && diff <= slack);
	// Page-table pages may stay behind for the range; data pages do not.
	drain_and_fold();
	// Other CPUs allocate meanwhile too (task stacks, per-CPU lists):
	// allow them a little, well below one 4 MiB chunk.
	KT_EXPECT(global_zone_page_state(NR_FREE_PAGES) + 64 + 128UL * num_possible_cpus() >= free_before);
}

KTEST(vmalloc, ioremap_local_apic)
{
	auto *regs = static_cast<volatile u32 *>((void *)ioremap(0xfee00000, PAGE_SIZE));
	KT_EXPECT(regs != nullptr);
	if (!regs)
		return;
	struct vm_struct *vm = find_vm_area((const void *)regs);
	KT_EXPECT(vm && (vm->flags & VMF_IOREMAP) && vm->phys_addr == 0xfee00000);
	// Mapped uncached (overridable by the MTRRs), never write-back.
	unsigned int level;
	pte_t *pte = lookup_address((unsigned long)regs, &level);
	KT_EXPECT(pte && pte_present(*pte));
	if (pte)
		KT_EXPECT_EQ(pte_val(*pte) & _PAGE_CACHE_MASK, cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS));
	u32 version = regs[0x30 / 4] & 0xff;
	KT_EXPECT(version >= 0x10 && version <= 0x15); // an integrated APIC
	iounmap((volatile void __iomem *)regs);
	KT_EXPECT(find_vm_area((const void *)regs) == nullptr);
}

KTEST(vmalloc, vread_fills_holes)
{
	auto *p = static_cast<char *>(vmalloc(2 * PAGE_SIZE));
	KT_EXPECT(p != nullptr);
	if (!p)
		return;
	memset(p, 0x11, 2 * PAGE_SIZE);
	static char buf[4 * PAGE_SIZE];
	// From one page before the area to past its guard page: the gap and
	// the guard read as zeros, the area as itself.
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(vread(buf, p - PAGE_SIZE, sizeof(buf)), (long)sizeof(buf));
	KT_EXPECT(buf[0] == 0 && buf[PAGE_SIZE - 1] == 0);
	KT_EXPECT(buf[PAGE_SIZE] == 0x11 && buf[3 * PAGE_SIZE - 1] == 0x11);
	KT_EXPECT(buf[3 * PAGE_SIZE] == 0);
	vfree(p);
}

KTEST(vmalloc, vmallocinfo_lines)
{
	auto *p = static_cast<char *>(vmalloc(3 * PAGE_SIZE));
	KT_EXPECT(p != nullptr);
	if (!p)
		return;
	static char text[512];
	struct seq_buf s;
	seq_buf_init(&s, text, sizeof(text));
	spin_lock(&vmap_area_lock);
	struct vmap_area *va = __find_vmap_area((unsigned long)p);
	vmallocinfo_show_area(&s, va, nullptr);
	spin_unlock(&vmap_area_lock);
	text[seq_buf_used(&s) < sizeof(text) ? seq_buf_used(&s) : sizeof(text) - 1] = 0;
	KT_EXPECT(strstr(text, " 16384 ") != nullptr);
	KT_EXPECT(strstr(text, " pages=3 vmalloc\n") != nullptr);
	vfree(p);
}
