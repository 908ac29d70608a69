// Memory areas in the area tree of an address space: lookup, insertion
// and the tree's invariants.
//
// The tree (mm->mm_mt) is a maple tree with RCU-safe nodes whose lock is
// mmap_lock: lookups hold it for reading (or RCU, checking the result),
// stores hold it for writing. The entry of an area covers exactly
// [vm_start, vm_end - 1]; areas never overlap; map_count is the number of
// areas in the tree.
#include <orvek/capability.h>
#include <orvek/fs.h>
#include <orvek/rmap.h>
#include <orvek/maple_tree.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/percpu_counter.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/security.h>
#include <orvek/trace/mmap.h>

extern "C" struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	unsigned long index = addr;

	mmap_assert_locked(mm);
	return (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, ULONG_MAX);
}

extern "C" struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start_addr,
							unsigned long end_addr)
{
	unsigned long index = start_addr;

	mmap_assert_locked(mm);
	if (end_addr <= start_addr)
		return nullptr;
	return (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, end_addr - 1);
}

extern "C" struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr,
						struct vm_area_struct **pprev)
{
	struct vm_area_struct *vma;
	MA_STATE(mas, &mm->mm_mt, addr, addr);

	vma = (struct vm_area_struct *)mas_walk(&mas);
	*pprev = (struct vm_area_struct *)mas_prev(&mas, 0);
	if (!vma) {
		unsigned long index = addr;

		vma = (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, ULONG_MAX);
	}
	return vma;
}

extern "C" void vma_mas_store(struct vm_area_struct *vma, struct ma_state *mas)
{
	trace_vma_store(mas->tree, vma);
	mas_set_range(mas, vma->vm_start, vma->vm_end - 1);
	mas_store_prealloc(mas, vma);
}

extern "C" void vma_mas_remove(struct vm_area_struct *vma, struct ma_state *mas)
{
	trace_vma_mas_szero(mas->tree, vma->vm_start, vma->vm_end - 1);
	mas_set_range(mas, vma->vm_start, vma->vm_end - 1);
	mas_store_prealloc(mas, nullptr);
}

extern "C" int vma_link(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;
	MA_STATE(mas, &mm->mm_mt, vma->vm_start, vma->vm_end - 1);

	mmap_assert_write_locked(mm);
	if (mas_preallocate(&mas, vma, GFP_KERNEL))
		return -ENOMEM;
	// A file area also joins its mapping's interval tree, under the
	// mapping's lock, so that reverse-map walks find it.
	if (mapping)
		i_mmap_lock_write(mapping);
	vma_mas_store(vma, &mas);
	if (mapping) {
		if ((vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE))
			atomic_inc(&mapping->i_mmap_writable);
		vma_interval_tree_insert(vma, &mapping->i_mmap);
		i_mmap_unlock_write(mapping);
	}
	mm->map_count++;
	return 0;
}

extern "C" int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma)
{
	unsigned long charged = vma_pages(vma);

	if (find_vma_intersection(mm, vma->vm_start, vma->vm_end))
		return -ENOMEM;
	if ((vma->vm_flags & VM_ACCOUNT) && security_vm_enough_memory_mm(mm, (long)charged))
		return -ENOMEM;
	if (vma_is_anonymous(vma)) {
		BUG_ON(vma->anon_vma);
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	}
	if (vma_link(mm, vma)) {
		if (vma->vm_flags & VM_ACCOUNT)
			vm_unacct_memory((long)charged);
		return -ENOMEM;
	}
	return 0;
}

extern "C" bool validate_mm_areas(struct mm_struct *mm)
{
	struct vm_area_struct *vma;
	unsigned long prev_end = 0;
	int count = 0;
	bool ok = true;
	MA_STATE(mas, &mm->mm_mt, 0, 0);

	while ((vma = (struct vm_area_struct *)mas_find(&mas, ULONG_MAX)) != nullptr) {
		if (vma->vm_start >= vma->vm_end || mas.index != vma->vm_start || mas.last != vma->vm_end - 1 ||
		    vma->vm_start < prev_end || vma->vm_mm != mm) {
			printk(KERN_ERR "mm %p: area [%lx, %lx) stored over [%lx, %lx]\n", mm, vma->vm_start,
			       vma->vm_end, mas.index, mas.last);
			ok = false;
		}
		prev_end = vma->vm_end;
		count++;
	}
	if (count != mm->map_count) {
		printk(KERN_ERR "mm %p: map_count %d, %d areas in the tree\n", mm, mm->map_count, count);
		ok = false;
	}
	return ok;
}
