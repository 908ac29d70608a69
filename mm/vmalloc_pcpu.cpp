// Congruent sets of vmap areas for the per-CPU allocator: every area of a
// set lies at its requested offset from one common base, found by a
// top-down search of the free space under free_vmap_area_lock.
//
// Context: process context; may sleep (allocation, purge).
#include <orvek/bug.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/slab.h>

#include <arch/pgtable.h>

#include "vmalloc_internal.h"

// Walks the free list down from va to the first free area whose end,
// aligned down and capped at the window top, still lies above its start;
// returns that end and leaves va there, or returns 0 with va NULL.
static unsigned long pvm_determine_end_from_reverse(struct vmap_area **va, unsigned long align,
						    unsigned long vmalloc_end)
{
	if (*va) {
		for (struct list_head *pos = &(*va)->list; pos != &free_vmap_area_list; pos = pos->prev) {
			struct vmap_area *cur = list_entry(pos, struct vmap_area, list);
			unsigned long addr = min((cur->va_end & ~(align - 1)), vmalloc_end);
			if (cur->va_start < addr) {
				*va = cur;
				return addr;
			}
		}
	}
	*va = nullptr;
	return 0;
}

static struct vmap_area *prev_free_va(struct vmap_area *va)
{
	return va->list.prev == &free_vmap_area_list ? nullptr : list_prev_entry(va, list);
}

// Finds the common base under free_vmap_area_lock; 0 when the set does not
// fit. A base of 0 cannot be a fit: the window starts at vmalloc_base.
static unsigned long pcpu_find_base(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align,
				    unsigned long vmalloc_start, unsigned long vmalloc_end, int last_area,
				    unsigned long last_end)
{
	int area = last_area, term_area = last_area;
	unsigned long start = offsets[area], end = start + sizes[area];
	struct vmap_area *va = pvm_find_va_enclose_addr(vmalloc_end);
	unsigned long base = pvm_determine_end_from_reverse(&va, align, vmalloc_end) - end;

	for (;;) {
		if (base + last_end < vmalloc_start + last_end)
			return 0;
		if (!va)
			return 0;
		if (base + end > va->va_end) {
			base = pvm_determine_end_from_reverse(&va, align, vmalloc_end) - end;
			term_area = area;
			continue;
		}
		if (base + start < va->va_start) {
			va = prev_free_va(va);
			base = pvm_determine_end_from_reverse(&va, align, vmalloc_end) - end;
			term_area = area;
			continue;
		}
		area = (area + nr_vms - 1) % nr_vms;
		if (area == term_area)
			return base;
		start = offsets[area];
		end = start + sizes[area];
		va = pvm_find_va_enclose_addr(base + end);
	}
}

struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align)
{
	const unsigned long vmalloc_start = ALIGN(VMALLOC_START, align);
	const unsigned long vmalloc_end = VMALLOC_END & ~(align - 1);

	BUG_ON(!align || (align & (align - 1)) || (align & ~PAGE_MASK));

	int last_area = 0;
	for (int area = 0; area < nr_vms; area++) {
		unsigned long start = offsets[area], size = sizes[area], end = start + size;

		BUG_ON(!IS_ALIGNED(start, align));
		BUG_ON(!IS_ALIGNED(size, align));
		if (start > offsets[last_area])
			last_area = area;
		for (int i = 0; i < nr_vms; i++) {
			if (i == area)
				continue;
			unsigned long s = offsets[i], e = s + sizes[i];
			BUG_ON(start >= s && start < e);
			BUG_ON(end > s && end <= e);
		}
	}
	unsigned long last_end = offsets[last_area] + sizes[last_area];

	if (vmalloc_end - vmalloc_start < last_end) {
		WARN_ON(true);
		return nullptr;
	}

	auto **vms = static_cast<struct vm_struct **>(kcalloc(nr_vms, sizeof(struct vm_struct *), GFP_KERNEL));
	auto **vas = static_cast<struct vmap_area **>(kcalloc(nr_vms, sizeof(struct vmap_area *), GFP_KERNEL));
	if (!vas || !vms)
		goto err_free2;
	for (int area = 0; area < nr_vms; area++) {
		vas[area] = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cachep, GFP_KERNEL | __GFP_ZERO));
		vms[area] = static_cast<struct vm_struct *>(kzalloc(sizeof(struct vm_struct), GFP_KERNEL));
		if (!vas[area] || !vms[area])
			goto err_free;
	}

	for (bool purged = false;; purged = true) {
		bool carved = true;

		spin_lock(&free_vmap_area_lock);
		unsigned long base = pcpu_find_base(offsets, sizes, nr_vms, align, vmalloc_start, vmalloc_end, last_area,
						    last_end);
		if (!base)
			carved = false;
		for (int area = 0; carved && area < nr_vms; area++) {
			unsigned long start = base + offsets[area], size = sizes[area];
			struct vmap_area *va = pvm_find_va_enclose_addr(start);

			if (WARN_ON_ONCE(!va) || WARN_ON_ONCE(va_clip(va, start, size))) {
				// Give back what was carved; the descriptors are
				// consumed by the merge and made again below.
				for (int i = 0; i < area; i++) {
					merge_or_add_vmap_area_augment(vas[i]);
					vas[i] = nullptr;
				}
				carved = false;
				break;
			}
			vas[area]->va_start = start;
			vas[area]->va_end = start + size;
		}
		spin_unlock(&free_vmap_area_lock);

		if (carved)
			break;
		if (purged)
			goto err_free;
		reclaim_and_purge_vmap_areas();
		for (int area = 0; area < nr_vms; area++) {
			if (vas[area])
				continue;
			vas[area] = static_cast<struct vmap_area *>(
				kmem_cache_alloc(vmap_area_cachep, GFP_KERNEL | __GFP_ZERO));
			if (!vas[area])
				goto err_free;
		}
	}

	spin_lock(&vmap_area_lock);
	for (int area = 0; area < nr_vms; area++) {
		struct vm_struct *vm = vms[area];

		insert_vmap_area(vas[area]);
		vm->flags = VMF_ALLOC;
		vm->addr = (void *)vas[area]->va_start;
		vm->size = vas[area]->va_end - vas[area]->va_start;
		vm->caller = (const void *)pcpu_get_vm_areas;
		vas[area]->vm = vm;
	}
	spin_unlock(&vmap_area_lock);
	kfree(vas);
	return vms;

err_free:
	for (int area = 0; area < nr_vms; area++) {
		if (vas[area])
			kmem_cache_free(vmap_area_cachep, vas[area]);
		kfree(vms[area]);
	}
err_free2:
	kfree(vas);
	kfree(vms);
	return nullptr;
}

void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++) {
		struct vm_struct *area = remove_vm_area(vms[i]->addr);
		BUG_ON(area != vms[i]);
		kfree(area);
	}
	kfree(vms);
}
