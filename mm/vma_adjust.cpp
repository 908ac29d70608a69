// Merging, splitting and resizing areas in place.
//
// Every entry runs with mmap_lock held for writing. Inside, a file area's
// i_mmap_rwsem is taken before the anon_vma root's rwsem, and both are
// held across every boundary change so that reverse-map walkers see an
// area either with its old range or with its new one. All tree nodes a
// change needs are reserved before the first boundary moves, so nothing
// after that can fail.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/maple_tree.h>
#include <orvek/mempolicy.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/string.h>
#include <orvek/trace/mmap.h>

#include "internal.h"

int sysctl_max_map_count = 65530;

static struct vm_area_struct *area_after(struct mm_struct *mm, unsigned long addr)
{
	unsigned long index = addr;

	return (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, ULONG_MAX);
}

static struct anon_vma_name *area_anon_name(const struct vm_area_struct *vma)
{
	return vma->vm_file ? nullptr : vma->anon_name;
}

static bool anon_names_equal(struct anon_vma_name *a, struct anon_vma_name *b)
{
	if (a == b)
		return true;
	return a && b && !strcmp(a->name, b->name);
}

static bool is_mergeable_vma(struct vm_area_struct *vma, unsigned long vm_flags, struct file *file,
			     struct vm_userfaultfd_ctx uffd, struct anon_vma_name *name)
{
	if ((vma->vm_flags ^ vm_flags) & ~VM_SOFTDIRTY)
		return false;
	if (vma->vm_file != file)
		return false;
	if (vma->vm_ops && vma->vm_ops->close)
		return false;
	if (vma->vm_userfaultfd_ctx.ctx != uffd.ctx)
		return false;
	return anon_names_equal(area_anon_name(vma), name);
}

// An area that inherited several links at fork keeps them apart.
static bool is_mergeable_anon_vma(struct anon_vma *a1, struct anon_vma *a2, struct vm_area_struct *vma)
{
	if ((!a1 || !a2) && (!vma || list_is_singular(&vma->anon_vma_chain)))
		return true;
	return a1 == a2;
}

static bool can_vma_merge_before(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
				 struct file *file, unsigned long vm_pgoff, struct vm_userfaultfd_ctx uffd,
				 struct anon_vma_name *name)
{
	return is_mergeable_vma(vma, vm_flags, file, uffd, name) &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) && vma->vm_pgoff == vm_pgoff;
}

static bool can_vma_merge_after(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
				struct file *file, unsigned long vm_pgoff, struct vm_userfaultfd_ctx uffd,
				struct anon_vma_name *name)
{
	return is_mergeable_vma(vma, vm_flags, file, uffd, name) &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) && vma->vm_pgoff + vma_pages(vma) == vm_pgoff;
}

extern "C" bool vma_can_merge_before(struct vm_area_struct *vma, unsigned long vm_flags, struct file *file,
				     unsigned long pgoff)
{
	return !vma->vm_policy && can_vma_merge_before(vma, vm_flags, nullptr, file, pgoff, {}, nullptr);
}

extern "C" bool vma_can_merge_after(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
				    struct file *file, unsigned long pgoff)
{
	return !vma->vm_policy && can_vma_merge_after(vma, vm_flags, anon_vma, file, pgoff, {}, nullptr);
}

// The anon_vma interval keys are the areas' page ranges: take the links
// out before a range changes and put them back after.
static void anon_vma_links_remove(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_remove(avc, &avc->anon_vma->rb_root);
}

static void anon_vma_links_insert(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_insert(avc, &avc->anon_vma->rb_root);
}

static void remove_shared_vm_struct(struct vm_area_struct *vma, struct address_space *mapping)
{
	if ((vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE))
		atomic_dec(&mapping->i_mmap_writable);
	vma_interval_tree_remove(vma, &mapping->i_mmap);
}

// Frees an area that a merge absorbed; its pages now belong to the
// survivor, which took over its range and reverse-map links.
static void free_merged_area(struct mm_struct *mm, struct vm_area_struct *gone)
{
	if (gone->vm_file)
		vma_fput(gone);
	if (gone->anon_vma)
		unlink_anon_vmas(gone);
	mm->map_count--;
	mpol_put(gone->vm_policy);
	vm_area_free(gone);
}

// Reserved tree nodes for up to four stores of one change.
struct area_stores {
	struct ma_state mas[4];
	int used;
};

static int stores_reserve(struct area_stores *s, struct mm_struct *mm)
{
	for (int i = 0; i < 4; i++) {
		MA_STATE(fresh, &mm->mm_mt, 0, 0);

		s->mas[i] = fresh;
		if (mas_preallocate(&s->mas[i], nullptr, GFP_KERNEL)) {
			while (--i >= 0)
				mas_destroy(&s->mas[i]);
			return -ENOMEM;
		}
	}
	s->used = 0;
	return 0;
}

static void stores_put(struct area_stores *s, unsigned long first, unsigned long last, void *entry)
{
	struct ma_state *mas = &s->mas[s->used++];

	// The boundary trimming of an adjustment stores nothing over a range.
	if (entry)
		trace_vma_store(mas->tree, (struct vm_area_struct *)entry);
	else
		trace_vma_mas_szero(mas->tree, first, last);
	mas_set_range(mas, first, last);
	mas_store_prealloc(mas, entry);
}

static void stores_release(struct area_stores *s)
{
	for (int i = s->used; i < 4; i++)
		mas_destroy(&s->mas[i]);
}

extern "C" int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			    unsigned long pgoff, struct vm_area_struct *insert, struct vm_area_struct *expand)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *next = area_after(mm, vma->vm_end);
	struct vm_area_struct *next_next = nullptr, *importer = nullptr;
	struct file *file = vma->vm_file;
	struct address_space *mapping = nullptr;
	struct anon_vma *anon_vma = nullptr;
	struct area_stores stores;
	bool cloned = false, vma_changed = false;
	long adjust_next = 0;
	int remove_next = 0;

	if (next && !insert) {
		struct vm_area_struct *exporter = nullptr;

		if (end >= next->vm_end) {
			if (next == expand) {
				// The area after grows over this one, which goes.
				WARN_ON_ONCE(end != next->vm_end);
				remove_next = 3;
				struct vm_area_struct *tmp = vma;
				vma = next;
				next = tmp;
			} else {
				remove_next = 1 + (end > next->vm_end);
				if (remove_next == 2)
					next_next = area_after(mm, next->vm_end);
			}
			exporter = next;
			importer = vma;
			if (remove_next == 2 && !next->anon_vma)
				exporter = next_next;
		} else if (end > next->vm_start) {
			adjust_next = (long)(end - next->vm_start);
			exporter = next;
			importer = vma;
		} else if (end < vma->vm_end) {
			adjust_next = -(long)(vma->vm_end - end);
			exporter = vma;
			importer = next;
		}
		if (exporter && exporter->anon_vma && !importer->anon_vma) {
			int error;

			importer->anon_vma = exporter->anon_vma;
			error = anon_vma_clone(importer, exporter);
			if (error) {
				importer->anon_vma = nullptr;
				return error;
			}
			cloned = true;
		}
	}

	if (stores_reserve(&stores, mm)) {
		if (cloned)
			unlink_anon_vmas(importer);
		return -ENOMEM;
	}

	if (file) {
		mapping = file->f_mapping;
		i_mmap_lock_write(mapping);
		if (insert && insert->vm_file) {
			if ((insert->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE))
				atomic_inc(&mapping->i_mmap_writable);
			vma_interval_tree_insert(insert, &mapping->i_mmap);
		}
	}
	anon_vma = vma->anon_vma;
	if (!anon_vma && adjust_next)
		anon_vma = next->anon_vma;
	if (anon_vma) {
		down_write(&anon_vma->root->rwsem);
		anon_vma_links_remove(vma);
		if (adjust_next)
			anon_vma_links_remove(next);
	}
	if (file) {
		vma_interval_tree_remove(vma, &mapping->i_mmap);
		if (adjust_next)
			vma_interval_tree_remove(next, &mapping->i_mmap);
	}

	if (start != vma->vm_start) {
		if (vma->vm_start < start && (!insert || insert->vm_end != start))
			stores_put(&stores, vma->vm_start, start - 1, nullptr);
		else
			vma_changed = true;
		vma->vm_start = start;
	}
	if (end != vma->vm_end) {
		if (vma->vm_end > end) {
			if ((long)vma->vm_end + adjust_next != (long)end && (!insert || insert->vm_start != end))
				stores_put(&stores, end, vma->vm_end - 1, nullptr);
		} else {
			vma_changed = true;
		}
		vma->vm_end = end;
	}
	if (vma_changed)
		stores_put(&stores, vma->vm_start, vma->vm_end - 1, vma);
	vma->vm_pgoff = pgoff;
	if (adjust_next) {
		next->vm_start += adjust_next;
		next->vm_pgoff += adjust_next >> PAGE_SHIFT;
		stores_put(&stores, next->vm_start, next->vm_end - 1, next);
	}

	if (file) {
		if (adjust_next)
			vma_interval_tree_insert(next, &mapping->i_mmap);
		vma_interval_tree_insert(vma, &mapping->i_mmap);
	}
	if (remove_next && file) {
		remove_shared_vm_struct(next, mapping);
		if (remove_next == 2)
			remove_shared_vm_struct(next_next, mapping);
	} else if (insert) {
		stores_put(&stores, insert->vm_start, insert->vm_end - 1, insert);
		mm->map_count++;
	}
	if (anon_vma) {
		anon_vma_links_insert(vma);
		if (adjust_next)
			anon_vma_links_insert(next);
		up_write(&anon_vma->root->rwsem);
	}
	if (file)
		i_mmap_unlock_write(mapping);

	if (remove_next) {
		// The survivor's store already covers the removed ranges.
		free_merged_area(mm, next);
		if (remove_next == 2)
			free_merged_area(mm, next_next);
	}
	stores_release(&stores);
	return 0;
}

extern "C" struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
					    unsigned long end, unsigned long vm_flags, struct anon_vma *anon_vma,
					    struct file *file, unsigned long pgoff)
{
	unsigned long pglen = (end - addr) >> PAGE_SHIFT;
	struct vm_area_struct *area, *next, *res;
	struct vm_userfaultfd_ctx uffd = {};
	struct anon_vma_name *name = nullptr;
	int err;

	if (vm_flags & VM_SPECIAL)
		return nullptr;
	// The range keeps the name and policy of what it covers; both are
	// empty until named areas and NUMA policies exist.
	area = area_after(mm, prev ? prev->vm_end : 0);
	next = area;
	if (area && area->vm_end == end)
		next = area_after(mm, area->vm_end);

	WARN_ON_ONCE(prev && addr <= prev->vm_start);
	WARN_ON_ONCE(area && end > area->vm_end);
	WARN_ON_ONCE(addr >= end);

	if (prev && prev->vm_end == addr && !prev->vm_policy &&
	    can_vma_merge_after(prev, vm_flags, anon_vma, file, pgoff, uffd, name)) {
		if (next && end == next->vm_start && !next->vm_policy &&
		    can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen, uffd, name) &&
		    is_mergeable_anon_vma(prev->anon_vma, next->anon_vma, nullptr))
			err = __vma_adjust(prev, prev->vm_start, next->vm_end, prev->vm_pgoff, nullptr, prev);
		else
			err = __vma_adjust(prev, prev->vm_start, end, prev->vm_pgoff, nullptr, prev);
		return err ? nullptr : prev;
	}

	if (next && end == next->vm_start && !next->vm_policy &&
	    can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen, uffd, name)) {
		if (prev && addr < prev->vm_end) {
			err = __vma_adjust(prev, prev->vm_start, addr, prev->vm_pgoff, nullptr, next);
			res = next;
		} else {
			err = __vma_adjust(area, addr, next->vm_end, next->vm_pgoff - pglen, nullptr, next);
			// Case 8 swapped roles: next survived and area is gone.
			res = next;
		}
		return err ? nullptr : res;
	}
	return nullptr;
}

extern "C" int vma_expand(struct ma_state *mas, struct vm_area_struct *vma, unsigned long start,
			  unsigned long end, unsigned long pgoff, struct vm_area_struct *next)
{
	struct mm_struct *mm = vma->vm_mm;
	struct file *file = vma->vm_file;
	struct address_space *mapping = nullptr;
	struct anon_vma *anon_vma;
	bool remove_next = false, cloned = false;
	struct area_stores stores;

	(void)mas;
	if (next && vma != next && end == next->vm_end) {
		remove_next = true;
		if (next->anon_vma && !vma->anon_vma) {
			vma->anon_vma = next->anon_vma;
			if (anon_vma_clone(vma, next)) {
				vma->anon_vma = nullptr;
				return -ENOMEM;
			}
			cloned = true;
		}
	}
	if (stores_reserve(&stores, mm)) {
		if (cloned)
			unlink_anon_vmas(vma);
		return -ENOMEM;
	}
	anon_vma = vma->anon_vma;
	if (file) {
		mapping = file->f_mapping;
		i_mmap_lock_write(mapping);
	}
	if (anon_vma) {
		down_write(&anon_vma->root->rwsem);
		anon_vma_links_remove(vma);
	}
	if (file)
		vma_interval_tree_remove(vma, &mapping->i_mmap);

	vma->vm_start = start;
	vma->vm_end = end;
	vma->vm_pgoff = pgoff;
	stores_put(&stores, start, end - 1, vma);

	if (file) {
		vma_interval_tree_insert(vma, &mapping->i_mmap);
		if (remove_next)
			remove_shared_vm_struct(next, mapping);
	}
	if (anon_vma) {
		anon_vma_links_insert(vma);
		up_write(&anon_vma->root->rwsem);
	}
	if (file)
		i_mmap_unlock_write(mapping);
	if (remove_next)
		free_merged_area(mm, next);
	stores_release(&stores);
	return 0;
}

extern "C" int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	struct vm_area_struct *fresh;
	int err;

	(void)mm;
	if (vma->vm_ops && vma->vm_ops->may_split) {
		err = vma->vm_ops->may_split(vma, addr);
		if (err)
			return err;
	}
	fresh = vm_area_dup(vma);
	if (!fresh)
		return -ENOMEM;
	if (new_below) {
		fresh->vm_end = addr;
	} else {
		fresh->vm_start = addr;
		fresh->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
	}
	err = vma_dup_policy(vma, fresh);
	if (err)
		goto out_free;
	err = anon_vma_clone(fresh, vma);
	if (err)
		goto out_free_mpol;
	if (fresh->vm_file)
		vma_get_file(fresh);
	if (fresh->vm_ops && fresh->vm_ops->open)
		fresh->vm_ops->open(fresh);

	if (new_below)
		err = __vma_adjust(vma, addr, vma->vm_end, vma->vm_pgoff + ((addr - fresh->vm_start) >> PAGE_SHIFT),
				   fresh, nullptr);
	else
		err = __vma_adjust(vma, vma->vm_start, addr, vma->vm_pgoff, fresh, nullptr);
	if (!err)
		return 0;

	// An empty range, so that a close operation that looks at it sees
	// nothing mapped.
	fresh->vm_start = fresh->vm_end;
	fresh->vm_pgoff = 0;
	if (fresh->vm_ops && fresh->vm_ops->close)
		fresh->vm_ops->close(fresh);
	if (fresh->vm_file)
		vma_fput(fresh);
	unlink_anon_vmas(fresh);
out_free_mpol:
	mpol_put(fresh->vm_policy);
out_free:
	vm_area_free(fresh);
	return err;
}

extern "C" int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	if (mm->map_count >= sysctl_max_map_count)
		return -ENOMEM;
	return __split_vma(mm, vma, addr, new_below);
}

// Areas a followed by b may share an anon_vma: only the access bits may
// differ, so that a later mprotect can merge them.
static bool anon_vma_compatible(struct vm_area_struct *a, struct vm_area_struct *b)
{
	return a->vm_end == b->vm_start && a->vm_policy == b->vm_policy && a->vm_file == b->vm_file &&
	       !((a->vm_flags ^ b->vm_flags) & ~(VM_ACCESS_FLAGS | VM_SOFTDIRTY)) &&
	       b->vm_pgoff == a->vm_pgoff + ((b->vm_start - a->vm_start) >> PAGE_SHIFT);
}

static struct anon_vma *reusable_anon_vma(struct vm_area_struct *old, struct vm_area_struct *a,
					  struct vm_area_struct *b)
{
	if (anon_vma_compatible(a, b)) {
		struct anon_vma *anon_vma = READ_ONCE(old->anon_vma);

		if (anon_vma && list_is_singular(&old->anon_vma_chain))
			return anon_vma;
	}
	return nullptr;
}

extern "C" struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *next, *prev;
	struct anon_vma *anon_vma = nullptr;

	next = area_after(mm, vma->vm_end);
	if (next && next->vm_start == vma->vm_end) {
		anon_vma = reusable_anon_vma(next, vma, next);
		if (anon_vma)
			return anon_vma;
	}
	MA_STATE(mas, &mm->mm_mt, vma->vm_start, vma->vm_start);
	prev = vma->vm_start ? (struct vm_area_struct *)mas_prev(&mas, 0) : nullptr;
	if (prev)
		anon_vma = reusable_anon_vma(prev, prev, vma);
	return anon_vma;
}
