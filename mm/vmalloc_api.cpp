// vmalloc entry points: mapping descriptors for reserved ranges, filling
// an area with pages (singly, in bulk or as 2 MiB blocks) and mapping it,
// vmap of caller pages and frames, and the free side (vfree, vunmap, the
// deferred frees from interrupt context). Also the readers of vmalloc
// memory from outside (vread, vmalloc_dump_obj).
//
// Context: allocation and vunmap in process context; vfree also from
// interrupt context (deferred), never from NMI.
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/highmem.h>
#include <orvek/kernel.h>
#include <orvek/llist.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mmzone.h>
#include <orvek/nodemask.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/seq_buf.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/vmalloc_map.h>
#include <orvek/workqueue.h>

#include <arch/pgtable.h>
#include <arch/setup.h>
#include <arch/tlbflush.h>

#include "internal.h"
#include "vmalloc_internal.h"

#define PAGE_KERNEL_VMALLOC PAGE_KERNEL

// Frees requested where sleeping is not allowed, run later by free_work.
struct vfree_deferred {
	struct llist_head list;
	struct work_struct wq;
};
static DEFINE_PER_CPU(struct vfree_deferred, vfree_deferred);

static void free_work(struct work_struct *w);

void vfree_deferred_init_cpus(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct vfree_deferred *p = per_cpu_ptr(&vfree_deferred, cpu);
		init_llist_head(&p->list);
		INIT_WORK(&p->wq, free_work);
	}
}

static inline bool in_nmi_context(void)
{
	return preempt_count() & (NMI_OFFSET * 0xf);
}

// ---- Descriptors ----

static unsigned int order_ceil(unsigned long size)
{
	unsigned int order = 0;
	while ((1UL << order) < size)
		order++;
	return order;
}

struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift,
				     unsigned long flags, unsigned long start, unsigned long end, int node,
				     gfp_t gfp_mask, const void *caller)
{
	BUG_ON(in_interrupt());
	size = ALIGN(size, 1UL << shift);
	if (unlikely(!size))
		return nullptr;

	if (flags & VMF_IOREMAP)
		align = 1UL << clamp(order_ceil(size), (unsigned int)PAGE_SHIFT, 30U);

	auto *area = static_cast<struct vm_struct *>(
		kmalloc_node(sizeof(struct vm_struct), (gfp_mask & VMAP_GFP_RECLAIM_MASK) | __GFP_ZERO, node));
	if (unlikely(!area))
		return nullptr;

	if (!(flags & VMF_NO_GUARD))
		size += PAGE_SIZE;

	struct vmap_area *va = alloc_vmap_area(size, align, start, end, node, gfp_mask);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}

	spin_lock(&vmap_area_lock);
	area->flags = flags;
	area->addr = (void *)va->va_start;
	area->size = va->va_end - va->va_start;
	area->caller = caller;
	va->vm = area;
	spin_unlock(&vmap_area_lock);
	return area;
}

struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, start, end, NUMA_NO_NODE, GFP_KERNEL, caller);
}

struct vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
				  __builtin_return_address(0));
}

struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
				  caller);
}

void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *ret = remove_vm_area(area->addr);
	BUG_ON(ret != area);
	kfree(area);
}

// ---- Free side ----

static void __vunmap(const void *addr, int deallocate_pages)
{
	if (!addr)
		return;
	if (WARN((unsigned long)addr & ~PAGE_MASK, "Trying to vfree() bad address (%p)\n", addr))
		return;

	spin_lock(&vmap_area_lock);
	struct vmap_area *va = __find_vmap_area((unsigned long)addr);
	struct vm_struct *area = va ? va->vm : nullptr;
	spin_unlock(&vmap_area_lock);
	if (unlikely(!area)) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}

	unsigned long flags = area->flags;
	unsigned int page_order = area->page_order;
	remove_vm_area(area->addr);

	if (flags & VMF_FLUSH_RESET_PERMS) {
		// The direct-map aliases of the pages are flushed with the
		// vmalloc range; permission changes of the direct map come with
		// set_memory support for it.
		(void)page_order;
		vm_unmap_aliases();
	}

	if (deallocate_pages) {
		for (unsigned int i = 0; i < area->nr_pages; i++) {
			struct page *page = area->pages[i];
			BUG_ON(!page);
			__free_pages(page, 0);
		}
		if (!(flags & VMF_MAP_PUT_PAGES))
			atomic_long_sub((long)area->nr_pages, &nr_vmalloc_pages);
		kvfree(area->pages);
	}
	kfree(area);
}

static void __vfree_deferred(const void *addr)
{
	// The area stays mapped until the worker runs: its first word holds
	// the list link meanwhile.
	struct vfree_deferred *p = raw_cpu_ptr(&vfree_deferred);

	if (llist_add((struct llist_node *)addr, &p->list))
		queue_work(system_unbound_wq, &p->wq);
}

static void free_work(struct work_struct *w)
{
	struct vfree_deferred *p = container_of(w, struct vfree_deferred, wq);
	struct llist_node *t, *llnode;

	for (t = llist_del_all(&p->list); t; t = llnode) {
		llnode = llist_next(t);
		__vunmap((void *)t, 1);
	}
}

void vfree_atomic(const void *addr)
{
	BUG_ON(in_nmi_context());
	if (!addr)
		return;
	__vfree_deferred(addr);
}

void vfree(const void *addr)
{
	BUG_ON(in_nmi_context());
	if (!addr)
		return;
	if (unlikely(in_interrupt()))
		__vfree_deferred(addr);
	else
		__vunmap(addr, 1);
}

void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	if (addr)
		__vunmap(addr, 0);
}

// ---- vmap ----

void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	if (WARN_ON_ONCE(flags & VMF_NO_GUARD))
		flags &= ~VMF_NO_GUARD;
	if (count > totalram_pages())
		return nullptr;

	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	struct vm_struct *area = get_vm_area_caller(size, flags, __builtin_return_address(0));
	if (!area)
		return nullptr;

	unsigned long addr = (unsigned long)area->addr;
	if (__vmap_pages_range_noflush(addr, addr + size, __pgprot(pgprot_val(prot) | _PAGE_NX), pages,
				       PAGE_SHIFT) < 0) {
		vunmap(area->addr);
		return nullptr;
	}
	if (flags & VMF_MAP_PUT_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return area->addr;
}

void *vmap_pfn(unsigned long *pfns, unsigned int count, pgprot_t prot)
{
	struct vm_struct *area = get_vm_area_caller((unsigned long)count << PAGE_SHIFT, VMF_IOREMAP,
						   __builtin_return_address(0));
	if (!area)
		return nullptr;

	unsigned long addr = (unsigned long)area->addr;
	pgprot_t special = __pgprot(pgprot_val(prot) | _PAGE_NX | _PAGE_SPECIAL);
	for (unsigned int i = 0; i < count; i++) {
		// Frames with a page descriptor are mapped with vmap.
		if (WARN_ON_ONCE(pfn_valid(pfns[i])) ||
		    vmap_range_noflush(addr + i * PAGE_SIZE, addr + (i + 1) * PAGE_SIZE, PFN_PHYS(pfns[i]), special,
				       PAGE_SHIFT)) {
			free_vm_area(area);
			return nullptr;
		}
	}
	return area->addr;
}

// ---- Filling an area ----

static unsigned int vm_area_alloc_pages(gfp_t gfp, int nid, unsigned int order, unsigned int nr_pages,
					struct page **pages)
{
	unsigned int nr_allocated = 0;

	if (!order) {
		gfp_t bulk_gfp = gfp & ~__GFP_NOFAIL;

		while (nr_allocated < nr_pages) {
			unsigned int nr_request = min(nr_pages - nr_allocated, 100U);
			unsigned long nr = __alloc_pages_bulk(bulk_gfp, nid == NUMA_NO_NODE ? first_online_node : nid,
							      nullptr, (int)nr_request, nullptr,
							      pages + nr_allocated);
			nr_allocated += (unsigned int)nr;
			if (nr != nr_request)
				break;
		}
	} else if (gfp & __GFP_NOFAIL) {
		gfp &= ~__GFP_NOFAIL;
	}

	while (nr_allocated < nr_pages) {
		struct page *page = __alloc_pages(gfp, order, nid == NUMA_NO_NODE ? first_online_node : nid, nullptr);
		if (unlikely(!page))
			break;
		// Huge blocks are kept as independent small pages, so the page
		// array always lists small pages.
		if (order)
			split_page(page, order);
		for (unsigned int i = 0; i < (1U << order); i++)
			pages[nr_allocated + i] = page + i;
		nr_allocated += 1U << order;
	}
	return nr_allocated;
}

static void *__vmalloc_area_node(struct vm_struct *area, gfp_t gfp_mask, pgprot_t prot, unsigned int page_shift,
				 int node)
{
	const gfp_t nested_gfp = (gfp_mask & VMAP_GFP_RECLAIM_MASK) | __GFP_ZERO;
	bool nofail = gfp_mask & __GFP_NOFAIL;
	unsigned long addr = (unsigned long)area->addr;
	unsigned long size = get_vm_area_size(area);
	unsigned int nr_small_pages = (unsigned int)(size >> PAGE_SHIFT);
	unsigned long array_size = (unsigned long)nr_small_pages * sizeof(struct page *);
	unsigned int page_order = page_shift - PAGE_SHIFT;

	// Page requests stay quiet; the failures below are reported with the
	// caller's own flags.
	gfp_t page_gfp = gfp_mask | __GFP_NOWARN;
	if (!(gfp_mask & (GFP_DMA | GFP_DMA32)))
		page_gfp |= __GFP_HIGHMEM;

	// An array larger than a page lives in vmalloc memory itself; the
	// array of an array is always smaller, which bounds the recursion.
	if (array_size > PAGE_SIZE)
		area->pages = static_cast<struct page **>(
			__vmalloc_node(array_size, 1, nested_gfp, node, area->caller));
	else
		area->pages = static_cast<struct page **>(kmalloc_node(array_size, nested_gfp, node));
	if (!area->pages) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to allocated page array size %lu",
			   (unsigned long)nr_small_pages * PAGE_SIZE, array_size);
		free_vm_area(area);
		return nullptr;
	}

	area->page_order = page_order;
	area->nr_pages = vm_area_alloc_pages(page_gfp, node, page_order, nr_small_pages, area->pages);
	atomic_long_add((long)area->nr_pages, &nr_vmalloc_pages);

	if (area->nr_pages != nr_small_pages) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, page order %u, failed to allocate pages",
			   (unsigned long)area->nr_pages * PAGE_SIZE, page_order);
		goto fail;
	}

	// Page-table pages come with the caller's reclaim scope once
	// allocation scopes exist (no-FS and no-I/O task flags).
	int ret;
	do {
		ret = __vmap_pages_range_noflush(addr, addr + size, prot, area->pages, page_shift);
		if (nofail && ret < 0) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			schedule_timeout(1);
		}
	} while (nofail && ret < 0);

	if (ret < 0) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to map pages",
			   (unsigned long)area->nr_pages * PAGE_SIZE);
		goto fail;
	}
	return area->addr;

fail:
	vfree(area->addr);
	return nullptr;
}

void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
			   gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags, int node, const void *caller)
{
	unsigned long real_size = size, real_align = align;
	unsigned int shift = PAGE_SHIFT;

	if (WARN_ON_ONCE(!size))
		return nullptr;

	if ((size >> PAGE_SHIFT) > totalram_pages()) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, exceeds total pages", real_size);
		return nullptr;
	}

	if (vmap_allow_huge && (vm_flags & VMF_ALLOW_HUGE)) {
		unsigned long size_per_node = size;
		if (node == NUMA_NO_NODE)
			size_per_node /= num_online_nodes();
		if ((boot_cpu_data.x86_capability[0] & (1u << 3)) && size_per_node >= PMD_SIZE) {
			shift = PMD_SHIFT;
			align = max(real_align, 1UL << shift);
			size = ALIGN(real_size, 1UL << shift);
		}
	}

	for (;;) {
		struct vm_struct *area = __get_vm_area_node(real_size, align, shift,
							    VMF_ALLOC | VMF_UNINITIALIZED | vm_flags, start, end,
							    node, gfp_mask, caller);
		if (!area) {
			bool nofail = gfp_mask & __GFP_NOFAIL;
			warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, vm_struct allocation failed%s",
				   real_size, nofail ? ". Retrying." : "");
			if (nofail) {
				set_current_state(TASK_UNINTERRUPTIBLE);
				schedule_timeout(1);
				continue;
			}
		} else {
			void *addr = __vmalloc_area_node(area, gfp_mask, prot, shift, node);
			if (addr) {
				// The flag is cleared only after the page array is complete.
				__atomic_thread_fence(__ATOMIC_RELEASE);
				area->flags &= ~VMF_UNINITIALIZED;
				return addr;
			}
		}

		// A 2 MiB attempt that fails is repeated once with small pages.
		if (shift > PAGE_SHIFT) {
			shift = PAGE_SHIFT;
			align = real_align;
			size = real_size;
			continue;
		}
		return nullptr;
	}
}

void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, int node, const void *caller)
{
	return __vmalloc_node_range(size, align, VMALLOC_START, VMALLOC_END, gfp_mask, PAGE_KERNEL_VMALLOC, 0, node,
				    caller);
}

void *__vmalloc(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node(size, 1, gfp_mask, NUMA_NO_NODE, __builtin_return_address(0));
}

static void *vmalloc_entry(unsigned long size, unsigned long align, gfp_t gfp, unsigned long vm_flags, int node,
			   const void *caller)
{
	return __vmalloc_node_range(size, align, VMALLOC_START, VMALLOC_END, gfp, PAGE_KERNEL_VMALLOC, vm_flags, node,
				    caller);
}

void *vmalloc(unsigned long size)
{
	return vmalloc_entry(size, 1, GFP_KERNEL, 0, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vzalloc(unsigned long size)
{
	return vmalloc_entry(size, 1, GFP_KERNEL | __GFP_ZERO, 0, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_user(unsigned long size)
{
	return vmalloc_entry(size, PAGE_SIZE, GFP_KERNEL | __GFP_ZERO, VMF_USERMAP, NUMA_NO_NODE,
			     __builtin_return_address(0));
}

void *vmalloc_node(unsigned long size, int node)
{
	return vmalloc_entry(size, 1, GFP_KERNEL, 0, node, __builtin_return_address(0));
}

void *vzalloc_node(unsigned long size, int node)
{
	return vmalloc_entry(size, 1, GFP_KERNEL | __GFP_ZERO, 0, node, __builtin_return_address(0));
}

void *vmalloc_32(unsigned long size)
{
	return vmalloc_entry(size, 1, GFP_KERNEL | __GFP_DMA32, 0, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_32_user(unsigned long size)
{
	return vmalloc_entry(size, PAGE_SIZE, GFP_KERNEL | __GFP_DMA32 | __GFP_ZERO, VMF_USERMAP, NUMA_NO_NODE,
			     __builtin_return_address(0));
}

void *vmalloc_huge(unsigned long size, gfp_t gfp_mask)
{
	return vmalloc_entry(size, 1, gfp_mask, VMF_ALLOW_HUGE, NUMA_NO_NODE, __builtin_return_address(0));
}

void *__vmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;

	if (unlikely(__builtin_mul_overflow(n, size, &bytes)))
		return nullptr;
	return __vmalloc(bytes, flags);
}

void *vmalloc_array(size_t n, size_t size)
{
	return __vmalloc_array(n, size, GFP_KERNEL);
}

void *__vcalloc(size_t n, size_t size, gfp_t flags)
{
	return __vmalloc_array(n, size, flags | __GFP_ZERO);
}

void *vcalloc(size_t n, size_t size)
{
	return __vmalloc_array(n, size, GFP_KERNEL | __GFP_ZERO);
}

// ---- Readers ----

static void aligned_vread(char *buf, char *addr, unsigned long count)
{
	while (count) {
		unsigned long offset = (unsigned long)addr & ~PAGE_MASK;
		unsigned long length = min(PAGE_SIZE - offset, count);
		struct page *p = vmalloc_to_page(addr);

		if (p) {
			void *map = kmap_atomic(p);
			memcpy(buf, (char *)map + offset, length);
			kunmap_atomic(map);
		} else {
			memset(buf, 0, length);
		}
		addr += length;
		buf += length;
		count -= length;
	}
}

// The first busy area whose end lies above addr.
static struct vmap_area *find_vmap_area_exceed_addr(unsigned long addr)
{
	struct vmap_area *va = nullptr;
	struct rb_node *n = vmap_area_root.rb_node;

	while (n) {
		struct vmap_area *tmp = rb_entry(n, struct vmap_area, rb_node);
		if (tmp->va_end > addr) {
			va = tmp;
			if (tmp->va_start <= addr)
				break;
			n = n->rb_left;
		} else {
			n = n->rb_right;
		}
	}
	return va;
}

long vread(char *buf, char *addr, unsigned long count)
{
	char *buf_start = buf;
	unsigned long buflen;

	if ((unsigned long)addr + count < count)
		count = -(unsigned long)addr;
	buflen = count;

	spin_lock(&vmap_area_lock);
	struct vmap_area *va = find_vmap_area_exceed_addr((unsigned long)addr);
	if (va && (unsigned long)addr + count > va->va_start) {
		for (; &va->list != &vmap_area_list && count; va = list_next_entry(va, list)) {
			struct vm_struct *vm = va->vm;
			if (!vm)
				continue;
			char *vaddr = (char *)vm->addr;
			if (addr >= vaddr + get_vm_area_size(vm))
				continue;
			while (addr < vaddr && count) {
				*buf++ = 0;
				addr++;
				count--;
			}
			if (!count)
				break;
			unsigned long n = min((unsigned long)(vaddr + get_vm_area_size(vm) - addr), count);
			if (vm->flags & VMF_IOREMAP)
				memset(buf, 0, n);
			else
				aligned_vread(buf, addr, n);
			buf += n;
			addr += n;
			count -= n;
		}
	}
	spin_unlock(&vmap_area_lock);

	if (buf == buf_start)
		return 0;
	if (buf != buf_start + buflen)
		memset(buf, 0, buflen - (buf - buf_start));
	return (long)buflen;
}

bool vmalloc_dump_obj(void *object)
{
	unsigned long addr = PAGE_ALIGN((unsigned long)object);

	if (!spin_trylock(&vmap_area_lock))
		return false;
	struct vmap_area *va = __find_vmap_area(addr);
	if (!va || !va->vm) {
		spin_unlock(&vmap_area_lock);
		return false;
	}
	struct vm_struct *vm = va->vm;
	unsigned int nr_pages = vm->nr_pages;
	unsigned long start = (unsigned long)vm->addr;
	const void *caller = vm->caller;
	spin_unlock(&vmap_area_lock);
	pr_cont(" %u-page vmalloc region starting at %#lx allocated at %pS\n", nr_pages, start, caller);
	return true;
}

// ---- /proc/vmallocinfo text ----

// One area's line(s) of /proc/vmallocinfo; the caller holds vmap_purge_lock
// and vmap_area_lock. counters holds nr_node_ids entries.
void vmallocinfo_show_area(struct seq_buf *m, struct vmap_area *va, unsigned int *counters)
{
	struct vm_struct *v = va->vm;

	if (!v) {
		seq_buf_printf(m, "0x%pK-0x%pK %7ld vm_map_ram\n", (void *)va->va_start, (void *)va->va_end,
			       (long)(va->va_end - va->va_start));
	} else {
		seq_buf_printf(m, "0x%pK-0x%pK %7ld", v->addr, (char *)v->addr + v->size, (long)v->size);
		if (v->caller)
			seq_buf_printf(m, " %pS", v->caller);
		if (v->nr_pages)
			seq_buf_printf(m, " pages=%d", v->nr_pages);
		if (v->phys_addr)
			seq_buf_printf(m, " phys=%pa", &v->phys_addr);
		if (v->flags & VMF_IOREMAP)
			seq_buf_puts(m, " ioremap");
		if (v->flags & VMF_ALLOC)
			seq_buf_puts(m, " vmalloc");
		if (v->flags & VMF_MAP)
			seq_buf_puts(m, " vmap");
		if (v->flags & VMF_USERMAP)
			seq_buf_puts(m, " user");
		if (v->flags & VMF_DMA_COHERENT)
			seq_buf_puts(m, " dma-coherent");
		if (is_vmalloc_addr(v->pages))
			seq_buf_puts(m, " vpages");
		if (counters && !(v->flags & VMF_UNINITIALIZED)) {
			memset(counters, 0, nr_node_ids * sizeof(unsigned int));
			for (unsigned int nr = 0; nr < v->nr_pages; nr += 1U << v->page_order)
				counters[page_to_nid(v->pages[nr])] += 1U << v->page_order;
			for (unsigned int nid = 0; nid < nr_node_ids; nid++)
				if (counters[nid])
					seq_buf_printf(m, " N%u=%u", nid, counters[nid]);
		}
		seq_buf_puts(m, "\n");
	}

	// After the last busy area, the lazily freed ones not yet purged.
	if (list_is_last(&va->list, &vmap_area_list)) {
		struct vmap_area *pva;
		spin_lock(&purge_vmap_area_lock);
		list_for_each_entry(pva, &purge_vmap_area_list, list)
			seq_buf_printf(m, "0x%pK-0x%pK %7ld unpurged vm_area\n", (void *)pva->va_start,
				       (void *)pva->va_end, (long)(pva->va_end - pva->va_start));
		spin_unlock(&purge_vmap_area_lock);
	}
}
