// Kernel virtual address ranges: vmalloc, vmap, ioremap and the per-CPU
// allocator's chunks all take their addresses from one space, kept as
// busy, free and lazily freed sets of vmap areas.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/list.h>
#include <orvek/rbtree.h>
#include <orvek/types.h>

struct page;
struct notifier_block;

// Area flags of vm_struct.flags.
#define VMF_IOREMAP 0x1UL
#define VMF_ALLOC 0x2UL
#define VMF_MAP 0x4UL
#define VMF_USERMAP 0x8UL
#define VMF_DMA_COHERENT 0x10UL
#define VMF_UNINITIALIZED 0x20UL
#define VMF_NO_GUARD 0x40UL
#define VMF_FLUSH_RESET_PERMS 0x100UL
#define VMF_MAP_PUT_PAGES 0x200UL
#define VMF_ALLOW_HUGE 0x400UL
// The same flags under the names the mapping and reporting code uses.
#define VMF_VMALLOC VMF_ALLOC
#define VMF_VMAP VMF_MAP
#define VMF_USER VMF_USERMAP
#define VMF_PUT_PAGES VMF_MAP_PUT_PAGES

// Size of the vmalloc space: 32 TiB, the last byte at vmalloc_base + this.
#define VMALLOC_SIZE_MASK 0x1fffffffffffUL
#define VMALLOC_START (vmalloc_base)
#define VMALLOC_END (vmalloc_base + VMALLOC_SIZE_MASK)
// The module area as is_vmalloc_or_module_addr counts it.
#define VM_MODULE_AREA_START 0xffffffffc0000000UL
#define VM_MODULE_AREA_END 0xffffffffff000000UL

// One mapped region. Created by the mapping entry points; the busy
// vmap_area that owns the range points at it.
struct vm_struct {
	struct vm_struct *next; // vmlist, before vmalloc_init only
	void *addr;
	unsigned long size; // guard page included
	unsigned long flags;
	struct page **pages;
	unsigned int page_order;
	unsigned int nr_pages;
	phys_addr_t phys_addr;
	const void *caller;
};

// One busy, free or lazily freed range, linked in exactly one of the
// three trees and its list.
struct vmap_area {
	unsigned long va_start;
	unsigned long va_end; // exclusive
	struct rb_node rb_node;
	struct list_head list;
	union {
		unsigned long subtree_max_size; // free tree
		struct vm_struct *vm;           // busy tree; NULL for blocks and vm_map_ram
	};
};

__BEGIN_DECLS
extern unsigned long vmalloc_base; // the x86 memory layout sets it
extern struct list_head vmap_area_list;
extern bool vmap_allow_huge;
extern unsigned int ioremap_max_page_shift;

// Address space (busy, free and lazily freed sets).
struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp_mask);
void free_vmap_area_noflush(struct vmap_area *va);
bool __purge_vmap_area_lazy(unsigned long start, unsigned long end);
struct vmap_area *find_vmap_area(unsigned long addr);
struct vm_struct *find_vm_area(const void *addr);
unsigned long lazy_max_pages(void);
int register_vmap_purge_notifier(struct notifier_block *nb);
int unregister_vmap_purge_notifier(struct notifier_block *nb);
unsigned long vmalloc_nr_pages(void);
void vmalloc_init(void);
void vm_area_register_early(struct vm_struct *vm, size_t align);

// Congruent sets for the per-CPU allocator.
struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align);
void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms);

// Mapping descriptors and entry points.
struct vm_struct *remove_vm_area(const void *addr);
void free_vm_area(struct vm_struct *area);
struct vm_struct *get_vm_area(unsigned long size, unsigned long flags);
struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller);
struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift,
				     unsigned long flags, unsigned long start, unsigned long end, int node,
				     gfp_t gfp_mask, const void *caller);
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void *vmalloc_user(unsigned long size);
void *vmalloc_node(unsigned long size, int node);
void *vzalloc_node(unsigned long size, int node);
void *vmalloc_32(unsigned long size);
void *vmalloc_32_user(unsigned long size);
void *vmalloc_huge(unsigned long size, gfp_t gfp_mask);
void *__vmalloc(unsigned long size, gfp_t gfp_mask);
void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, int node, const void *caller);
void *__vmalloc_array(size_t n, size_t size, gfp_t flags);
void *vmalloc_array(size_t n, size_t size);
void *__vcalloc(size_t n, size_t size, gfp_t flags);
void *vcalloc(size_t n, size_t size);
void vfree(const void *addr);
void vfree_atomic(const void *addr);
void vunmap(const void *addr);
void *vm_map_ram(struct page **pages, unsigned int count, int node);
void vm_unmap_ram(const void *mem, unsigned int count);
void vm_unmap_aliases(void);
void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush);
void purge_fragmented_blocks_allcpus(void);
struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
int vunmap_range_noflush(unsigned long start, unsigned long end);
void __vunmap_range_noflush(unsigned long start, unsigned long end);
void vunmap_range(unsigned long addr, unsigned long end);
long vread(char *buf, char *addr, unsigned long count);
bool vmalloc_dump_obj(void *object);
struct seq_buf;
// The /proc/vmallocinfo line(s) of one busy area.
void vmallocinfo_show_area(struct seq_buf *m, struct vmap_area *va, unsigned int *counters);
__END_DECLS

static inline bool is_vmalloc_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;
	return addr >= VMALLOC_START && addr < VMALLOC_END;
}

static inline bool is_vmalloc_or_module_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;
	return (addr >= VM_MODULE_AREA_START && addr < VM_MODULE_AREA_END) || is_vmalloc_addr(x);
}

static inline size_t get_vm_area_size(const struct vm_struct *area)
{
	return (area->flags & VMF_NO_GUARD) ? area->size : area->size - (1UL << 12);
}
