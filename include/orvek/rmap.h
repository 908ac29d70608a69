// The reverse map: from a page back to the areas that may map it. File
// pages are found through their file's interval tree of areas (i_mmap);
// anonymous pages through their anon_vma, whose interval tree holds one
// anon_vma_chain link per area that may map its pages. Also the mapping
// counts kept when page-table entries start or stop mapping a page.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/rbtree.h>
#include <orvek/rwsem.h>
#include <orvek/types.h>

struct page;
struct vm_area_struct;

// One family of anonymous pages. Lifetime: refcount; freed (to a cache
// that is type-safe under RCU) only once its tree is empty.
struct anon_vma {
	// The family's first anon_vma; itself for a root. Never changes.
	struct anon_vma *root;
	// The whole family's lock; only the root's is used.
	struct rw_semaphore rwsem;
	// 1 while areas use it, + one per child anon_vma (on a root), + the
	// temporary references of reverse-map walkers.
	atomic_t refcount;
	// anon_vmas whose parent is this one and that still have areas; a
	// root made at first fault counts itself. Guarded by root->rwsem.
	unsigned long num_children;
	// Areas whose anon_vma is this one. Guarded by root->rwsem.
	unsigned long num_active_vmas;
	// anon_vma of the parent area at fork; itself for a root.
	struct anon_vma *parent;
	// anon_vma_chain links of every area that may map these pages, keyed
	// by the area's page-offset interval. Guarded by root->rwsem.
	struct rb_root_cached rb_root;
};

// Link of one area to one anon_vma.
struct anon_vma_chain {
	struct vm_area_struct *vma;
	struct anon_vma *anon_vma;
	// On vma->anon_vma_chain, newest first; guarded by the mmap lock.
	struct list_head same_vma;
	// In anon_vma->rb_root; guarded by the root's rwsem.
	struct rb_node rb;
	unsigned long rb_subtree_last;
};

// Flags of the anonymous add operations.
typedef int rmap_t;
#define RMAP_NONE 0
#define RMAP_ADD_EXCLUSIVE 1
#define RMAP_ADD_COMPOUND 2

__BEGIN_DECLS
void anon_vma_init(void);
void anon_vma_ctor(void *data);
int __anon_vma_prepare(struct vm_area_struct *vma);
int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src);
int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma);
void unlink_anon_vmas(struct vm_area_struct *vma);
void __put_anon_vma(struct anon_vma *anon_vma);

// File areas in their mapping's i_mmap, by [vm_pgoff, last page offset].
void vma_interval_tree_insert(struct vm_area_struct *node, struct rb_root_cached *root);
void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
				    struct rb_root_cached *root);
void vma_interval_tree_remove(struct vm_area_struct *node, struct rb_root_cached *root);
struct vm_area_struct *vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
						    unsigned long last);
struct vm_area_struct *vma_interval_tree_iter_next(struct vm_area_struct *node, unsigned long start,
						   unsigned long last);
void vma_interval_tree_augment_rotate(struct rb_node *rb_old, struct rb_node *rb_new);

// Chains in their anon_vma, by their area's page-offset interval.
void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root_cached *root);
void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root_cached *root);
struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long first,
							 unsigned long last);
struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node, unsigned long first,
							unsigned long last);
void __anon_vma_interval_tree_augment_rotate(struct rb_node *rb_old, struct rb_node *rb_new);

// Mapping counts. Callers hold the page-table lock of the entry.
void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address);
void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, rmap_t flags);
void page_add_file_rmap(struct page *page, struct vm_area_struct *vma, bool compound);
void page_remove_rmap(struct page *page, struct vm_area_struct *vma, bool compound);
void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma);
void hugepage_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, rmap_t flags);
void hugepage_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address);
void __page_set_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, int exclusive);
// Fork: one more mapping of a page the parent maps. An exclusive anonymous
// page that may be pinned is not shared: -EBUSY, the child needs a copy.
int page_try_dup_anon_rmap(struct page *page, bool compound, struct vm_area_struct *vma);
void page_dup_file_rmap(struct page *page, bool compound);
__END_DECLS

static inline void get_anon_vma(struct anon_vma *anon_vma)
{
	atomic_inc(&anon_vma->refcount);
}

static inline void put_anon_vma(struct anon_vma *anon_vma)
{
	if (atomic_dec_and_test(&anon_vma->refcount))
		__put_anon_vma(anon_vma);
}

#define anon_vma_interval_tree_foreach(avc, root, start, last)                       \
	for (avc = anon_vma_interval_tree_iter_first(root, start, last); avc;       \
	     avc = anon_vma_interval_tree_iter_next(avc, start, last))

#define vma_interval_tree_foreach(vma, root, start, last)                            \
	for (vma = vma_interval_tree_iter_first(root, start, last); vma;            \
	     vma = vma_interval_tree_iter_next(vma, start, last))
