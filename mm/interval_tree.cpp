// The two interval trees of the reverse map: a file's areas in its
// mapping's i_mmap, and the anon_vma_chain links of an anon_vma. Both key
// an area by its closed page-offset interval [vm_pgoff, vm_pgoff + pages
// - 1]. Writers hold i_mmap_rwsem or the anon_vma root's rwsem for
// writing; readers hold them for reading.
#include <orvek/interval_tree_generic.h>
#include <orvek/mm_types.h>
#include <orvek/rmap.h>

static inline unsigned long vma_start_pgoff(const struct vm_area_struct *v)
{
	return v->vm_pgoff;
}

static inline unsigned long vma_last_pgoff(const struct vm_area_struct *v)
{
	return v->vm_pgoff + ((v->vm_end - v->vm_start) >> PAGE_SHIFT) - 1;
}

extern "C" {
INTERVAL_TREE_DEFINE(struct vm_area_struct, shared.rb, unsigned long, shared.rb_subtree_last, vma_start_pgoff,
		     vma_last_pgoff, , vma_interval_tree)
}

// Fork puts a child's file area directly after the parent's area it was
// copied from, so that reverse-map walks meet parent before child. Both
// have the same start offset, so the order stays a valid tree order; the
// leftmost node cannot change since node lands after prev.
extern "C" void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
					       struct rb_root_cached *root)
{
	struct rb_node **link;
	struct vm_area_struct *parent;
	unsigned long last = vma_last_pgoff(node);

	if (!prev->shared.rb.rb_right) {
		parent = prev;
		link = &prev->shared.rb.rb_right;
	} else {
		parent = rb_entry(prev->shared.rb.rb_right, struct vm_area_struct, shared.rb);
		if (parent->shared.rb_subtree_last < last)
			parent->shared.rb_subtree_last = last;
		while (parent->shared.rb.rb_left) {
			parent = rb_entry(parent->shared.rb.rb_left, struct vm_area_struct, shared.rb);
			if (parent->shared.rb_subtree_last < last)
				parent->shared.rb_subtree_last = last;
		}
		link = &parent->shared.rb.rb_left;
	}
	// The ancestors above prev: the subtree maxima on the path to prev
	// must cover the new interval too.
	for (struct rb_node *rb = rb_parent(&prev->shared.rb); rb; rb = rb_parent(rb)) {
		struct vm_area_struct *v = rb_entry(rb, struct vm_area_struct, shared.rb);
		if (v->shared.rb_subtree_last >= last)
			break;
		v->shared.rb_subtree_last = last;
	}
	if (prev->shared.rb_subtree_last < last)
		prev->shared.rb_subtree_last = last;

	node->shared.rb_subtree_last = last;
	rb_link_node(&node->shared.rb, &parent->shared.rb, link);
	rb_insert_augmented(&node->shared.rb, &root->rb_root, &vma_interval_tree_augment);
}

static inline unsigned long avc_start_pgoff(const struct anon_vma_chain *avc)
{
	return vma_start_pgoff(avc->vma);
}

static inline unsigned long avc_last_pgoff(const struct anon_vma_chain *avc)
{
	return vma_last_pgoff(avc->vma);
}

extern "C" {
INTERVAL_TREE_DEFINE(struct anon_vma_chain, rb, unsigned long, rb_subtree_last, avc_start_pgoff, avc_last_pgoff, ,
		     __anon_vma_interval_tree)
}

extern "C" void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root_cached *root)
{
	__anon_vma_interval_tree_insert(node, root);
}

extern "C" void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root_cached *root)
{
	__anon_vma_interval_tree_remove(node, root);
}

extern "C" struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long first,
								    unsigned long last)
{
	return __anon_vma_interval_tree_iter_first(root, first, last);
}

extern "C" struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node, unsigned long first,
								   unsigned long last)
{
	return __anon_vma_interval_tree_iter_next(node, first, last);
}
