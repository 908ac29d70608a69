// vmap blocks: vm_map_ram carves small mappings out of per-CPU 1 MiB
// blocks so that most calls touch no global tree. Given-back pages leave
// dirty holes whose TLB entries may still be cached; vm_unmap_aliases
// flushes them all at once, and fragmented blocks are released by every
// purge.
//
// Context: process context. Each CPU's queue is guarded by its lock; a
// block's counters by the block lock; blocks are found by address in the
// vmap_blocks xarray and freed after an RCU grace period.
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/percpu.h>
#include <orvek/rcupdate.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/vmalloc_map.h>
#include <orvek/xarray.h>

#include <arch/pgtable.h>
#include <arch/tlbflush.h>

#include "vmalloc_internal.h"

#define VMAP_BBMAP_BITS 256 // pages per block
#define VMAP_BLOCK_SIZE (VMAP_BBMAP_BITS * PAGE_SIZE)
#define VMAP_MAX_ALLOC 64   // pages a block request may take

struct vmap_block_queue {
	spinlock_t lock;
	struct list_head free; // this CPU's blocks with free pages; guarded by lock
};

struct vmap_block {
	spinlock_t lock;
	struct vmap_area *va;
	unsigned long free, dirty; // guarded by lock, as the dirty range
	unsigned long dirty_min, dirty_max;
	struct list_head free_list; // guarded by the owning queue's lock
	struct callback_head callback_head;
	struct list_head purge;
};

static DEFINE_PER_CPU(struct vmap_block_queue, vmap_block_queue);
static DEFINE_XARRAY(vmap_blocks);

void vmap_blocks_init_cpus(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct vmap_block_queue *vbq = per_cpu_ptr(&vmap_block_queue, cpu);
		spin_lock_init(&vbq->lock);
		INIT_LIST_HEAD(&vbq->free);
	}
}

static unsigned long addr_to_vb_idx(unsigned long addr)
{
	addr -= VMALLOC_START & ~(VMAP_BLOCK_SIZE - 1);
	return addr / VMAP_BLOCK_SIZE;
}

static unsigned int pages_order(unsigned long pages)
{
	unsigned int order = 0;
	while ((1UL << order) < pages)
		order++;
	return order;
}

static void *new_vmap_block(unsigned int order, gfp_t gfp_mask)
{
	auto *vb = static_cast<struct vmap_block *>(kmalloc(sizeof(struct vmap_block), gfp_mask & VMAP_GFP_RECLAIM_MASK));
	if (unlikely(!vb))
		return ERR_PTR(-ENOMEM);

	struct vmap_area *va = alloc_vmap_area(VMAP_BLOCK_SIZE, VMAP_BLOCK_SIZE, VMALLOC_START, VMALLOC_END,
					       NUMA_NO_NODE, gfp_mask);
	if (IS_ERR(va)) {
		kfree(vb);
		return va;
	}

	BUG_ON(VMAP_BBMAP_BITS <= (1UL << order));
	spin_lock_init(&vb->lock);
	vb->va = va;
	vb->free = VMAP_BBMAP_BITS - (1UL << order);
	vb->dirty = 0;
	vb->dirty_min = VMAP_BBMAP_BITS;
	vb->dirty_max = 0;
	INIT_LIST_HEAD(&vb->free_list);

	int err = xa_insert(&vmap_blocks, addr_to_vb_idx(va->va_start), vb, gfp_mask);
	if (err) {
		// Never mapped: the range goes straight back to free space.
		spin_lock(&vmap_area_lock);
		list_del_init(&va->list);
		rb_erase(&va->rb_node, &vmap_area_root);
		spin_unlock(&vmap_area_lock);
		spin_lock(&free_vmap_area_lock);
		merge_or_add_vmap_area_augment(va);
		spin_unlock(&free_vmap_area_lock);
		kfree(vb);
		return ERR_PTR(err);
	}

	struct vmap_block_queue *vbq = raw_cpu_ptr(&vmap_block_queue);
	spin_lock(&vbq->lock);
	list_add_tail(&vb->free_list, &vbq->free);
	spin_unlock(&vbq->lock);
	return (void *)va->va_start;
}

static void free_vmap_block_rcu(struct callback_head *head)
{
	kfree(container_of(head, struct vmap_block, callback_head));
}

static void free_vmap_block(struct vmap_block *vb)
{
	struct vmap_block *tmp = static_cast<struct vmap_block *>(xa_erase(&vmap_blocks, addr_to_vb_idx(vb->va->va_start)));
	BUG_ON(tmp != vb);
	free_vmap_area_noflush(vb->va);
	call_rcu(&vb->callback_head, free_vmap_block_rcu);
}

static void purge_fragmented_blocks(unsigned int cpu)
{
	LIST_HEAD(purge);
	struct vmap_block_queue *vbq = per_cpu_ptr(&vmap_block_queue, cpu);
	struct vmap_block *vb, *n;

	spin_lock(&vbq->lock);
	list_for_each_entry_safe(vb, n, &vbq->free, free_list) {
		if (!(vb->free + vb->dirty == VMAP_BBMAP_BITS && vb->dirty != VMAP_BBMAP_BITS))
			continue;
		spin_lock(&vb->lock);
		if (vb->free + vb->dirty == VMAP_BBMAP_BITS && vb->dirty != VMAP_BBMAP_BITS) {
			vb->free = 0;
			vb->dirty = VMAP_BBMAP_BITS;
			vb->dirty_min = 0;
			vb->dirty_max = VMAP_BBMAP_BITS;
			list_del_init(&vb->free_list);
			list_add_tail(&vb->purge, &purge);
		}
		spin_unlock(&vb->lock);
	}
	spin_unlock(&vbq->lock);

	list_for_each_entry_safe(vb, n, &purge, purge) {
		list_del(&vb->purge);
		free_vmap_block(vb);
	}
}

void purge_fragmented_blocks_allcpus(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		purge_fragmented_blocks(cpu);
}

static void *vb_alloc(unsigned long size, gfp_t gfp_mask)
{
	unsigned int order = pages_order(size >> PAGE_SHIFT);
	struct vmap_block_queue *vbq = raw_cpu_ptr(&vmap_block_queue);
	struct vmap_block *vb;
	void *vaddr = nullptr;

	spin_lock(&vbq->lock);
	list_for_each_entry(vb, &vbq->free, free_list) {
		spin_lock(&vb->lock);
		if (vb->free < (1UL << order)) {
			spin_unlock(&vb->lock);
			continue;
		}
		unsigned long pages_off = VMAP_BBMAP_BITS - vb->free;
		vaddr = (void *)(vb->va->va_start + (pages_off << PAGE_SHIFT));
		vb->free -= 1UL << order;
		if (vb->free == 0)
			list_del_init(&vb->free_list);
		spin_unlock(&vb->lock);
		break;
	}
	spin_unlock(&vbq->lock);

	if (!vaddr)
		vaddr = new_vmap_block(order, gfp_mask);
	return vaddr;
}

static void vb_free(unsigned long addr, unsigned long size)
{
	unsigned int order = pages_order(size >> PAGE_SHIFT);
	unsigned long offset = (addr & (VMAP_BLOCK_SIZE - 1)) >> PAGE_SHIFT;
	auto *vb = static_cast<struct vmap_block *>(xa_load(&vmap_blocks, addr_to_vb_idx(addr)));

	__vunmap_range_noflush(addr, addr + size);

	spin_lock(&vb->lock);
	vb->dirty_min = min(vb->dirty_min, offset);
	vb->dirty_max = max(vb->dirty_max, offset + (1UL << order));
	vb->dirty += 1UL << order;
	if (vb->dirty == VMAP_BBMAP_BITS) {
		BUG_ON(vb->free);
		spin_unlock(&vb->lock);
		free_vmap_block(vb);
	} else {
		spin_unlock(&vb->lock);
	}
}

void vm_unmap_ram(const void *mem, unsigned int count)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr = (unsigned long)mem;

	BUG_ON(!addr);
	BUG_ON(addr < VMALLOC_START);
	BUG_ON(addr > VMALLOC_END);
	BUG_ON(addr & ~PAGE_MASK);

	if (likely(count <= VMAP_MAX_ALLOC)) {
		vb_free(addr, size);
		return;
	}

	struct vmap_area *va = find_vmap_area(addr);
	BUG_ON(!va);
	__vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
}

void *vm_map_ram(struct page **pages, unsigned int count, int node)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr;
	void *mem;

	if (likely(count <= VMAP_MAX_ALLOC)) {
		if (WARN_ON(!count))
			return nullptr;
		mem = vb_alloc(size, GFP_KERNEL);
		if (IS_ERR(mem))
			return nullptr;
		addr = (unsigned long)mem;
	} else {
		struct vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, node, GFP_KERNEL);
		if (IS_ERR(va))
			return nullptr;
		addr = va->va_start;
		mem = (void *)addr;
	}

	if (__vmap_pages_range_noflush(addr, addr + size, PAGE_KERNEL, pages, PAGE_SHIFT) < 0) {
		vm_unmap_ram(mem, count);
		return nullptr;
	}
	return mem;
}

void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush)
{
	unsigned int cpu;

	if (unlikely(!vmap_initialized))
		return;

	for_each_possible_cpu(cpu) {
		struct vmap_block_queue *vbq = per_cpu_ptr(&vmap_block_queue, cpu);
		struct vmap_block *vb;

		spin_lock(&vbq->lock);
		list_for_each_entry(vb, &vbq->free, free_list) {
			spin_lock(&vb->lock);
			if (vb->dirty && vb->dirty != VMAP_BBMAP_BITS) {
				unsigned long va_start = vb->va->va_start;
				start = min(start, va_start + (vb->dirty_min << PAGE_SHIFT));
				end = max(end, va_start + (vb->dirty_max << PAGE_SHIFT));
				flush = 1;
			}
			spin_unlock(&vb->lock);
		}
		spin_unlock(&vbq->lock);
	}

	mutex_lock(&vmap_purge_lock);
	purge_fragmented_blocks_allcpus();
	if (!__purge_vmap_area_lazy(start, end) && flush)
		flush_tlb_kernel_range(start, end);
	mutex_unlock(&vmap_purge_lock);
}

void vm_unmap_aliases(void)
{
	_vm_unmap_aliases(ULONG_MAX, 0, 0);
}
