// The per-CPU first chunk made of single pages mapped into an early
// vmalloc area, for when embedding in boot memory is not wanted or fails.
//
// Context: boot processor, once, before the slab allocator.
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
#include <orvek/mm_types.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/string.h>
#include <orvek/vmalloc_map.h>

#include <arch/pgtable.h>

#include "percpu_internal.h"

int pcpu_page_first_chunk(size_t reserved_size, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn)
{
	static struct vm_struct vm;
	const char *psize_str = "4K";
	int unit_pages, nr_pages = 0, rc = 0;
	unsigned int cpu;

	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved_size, 0, PAGE_SIZE, nullptr);
	if (IS_ERR(ai))
		return (int)PTR_ERR(ai);
	BUG_ON(ai->nr_groups != 1);
	int upa = (int)(ai->alloc_size / ai->unit_size);
	if (ai->groups[0].nr_units != (int)((num_possible_cpus() + upa - 1) / upa * upa)) {
		WARN_ON(true);
		pcpu_free_alloc_info(ai);
		return -EINVAL;
	}

	unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);
	size_t pages_size = PAGE_ALIGN((size_t)unit_pages * num_possible_cpus() * sizeof(struct page *));
	auto **pages = static_cast<struct page **>(memblock_alloc(pages_size, 64));
	if (!pages)
		panic("%s: Failed to allocate %zu bytes\n", __func__, pages_size);

	for (int unit = 0; unit < ai->groups[0].nr_units; unit++) {
		cpu = ai->groups[0].cpu_map[unit];
		if (cpu == NR_CPUS)
			continue;
		for (int i = 0; i < unit_pages; i++) {
			void *ptr = pcpu_fc_alloc(cpu, PAGE_SIZE, PAGE_SIZE, cpu_to_nd_fn);
			if (!ptr) {
				pr_warn("percpu: failed to allocate %s page for cpu%u\n", psize_str, cpu);
				goto enomem;
			}
			pages[nr_pages++] = virt_to_page(ptr);
		}
	}

	vm.flags = VMF_ALLOC;
	vm.size = num_possible_cpus() * ai->unit_size;
	vm_area_register_early(&vm, PAGE_SIZE);

	for (int unit = 0; unit < ai->groups[0].nr_units; unit++) {
		cpu = ai->groups[0].cpu_map[unit];
		if (cpu == NR_CPUS)
			continue;
		unsigned long unit_addr = (unsigned long)vm.addr + unit * ai->unit_size;
		// The mapping allocates the page tables it needs from boot memory.
		rc = vmap_pages_range_noflush(unit_addr, unit_addr + ai->unit_size, PAGE_KERNEL,
					      &pages[unit * unit_pages], PAGE_SHIFT);
		if (rc < 0)
			panic("failed to map percpu area, err=%d\n", rc);
		memcpy((void *)unit_addr, __per_cpu_load, ai->static_size);
	}

	pr_info("percpu: %d %s pages/cpu s%zu r%zu d%zu\n", unit_pages, psize_str, ai->static_size, ai->reserved_size,
		ai->dyn_size);

	pcpu_setup_first_chunk(ai, vm.addr);
	goto out_free;

enomem:
	while (--nr_pages >= 0)
		memblock_free(page_address(pages[nr_pages]), PAGE_SIZE);
	rc = -ENOMEM;
out_free:
	memblock_free(pages, pages_size);
	pcpu_free_alloc_info(ai);
	return rc;
}
