// shmem: tmpfs files and the kernel's shared memory, kept in the page
// cache. This file holds the page-cache side: lookup and allocation with
// block accounting, holes, truncation, fallocate, faults, the file
// operations and the kernel's unnamed shmem files. There is no swap: an
// index is a hole, an up-to-date folio, or a folio reserved by fallocate
// (not up to date).
//
// Lock order: i_rwsem, invalidate_lock, folio lock, info->lock or i_lock,
// i_pages lock. info->lock is taken with interrupts off.
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/highmem.h>
#include <orvek/libfs.h>
#include <orvek/memfd.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mount.h>
#include <orvek/pagemap.h>
#include <orvek/printk.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/security.h>
#include <orvek/shmem_fs.h>
#include <orvek/signal.h>
#include <orvek/string.h>
#include <orvek/swap.h>
#include <orvek/uio.h>
#include <orvek/vmstat.h>
#include <orvek/wait.h>
#include <orvek/writeback.h>
#include <uapi/orvek/falloc.h>

#include "shmem_internal.h"

// i_blocks counts 512-byte units.
#define BLOCKS_PER_PAGE (PAGE_SIZE / 512)

// Pages charged to the commit limit for a file of size bytes.
static inline long vm_acct(loff_t size)
{
	return (long)(((unsigned long)size + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

// ---- block and commit accounting ----

// Charges pages to the superblock's limit and, for files charged page by
// page, to the commit limit. The test and the addition happen under
// stat_lock, so that writers racing at the limit cannot both pass it.
static bool shmem_inode_acct_block(struct inode *inode, long pages)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);

	if ((info->flags & VM_NORESERVE) && security_vm_enough_memory_mm(current->mm, pages))
		return false;
	if (sbinfo->max_blocks) {
		bool ok;

		raw_spin_lock(&sbinfo->stat_lock);
		ok = percpu_counter_compare(&sbinfo->used_blocks, (s64)sbinfo->max_blocks - pages) <= 0;
		if (ok)
			percpu_counter_add(&sbinfo->used_blocks, pages);
		raw_spin_unlock(&sbinfo->stat_lock);
		if (!ok) {
			if (info->flags & VM_NORESERVE)
				vm_unacct_memory(pages);
			return false;
		}
	}
	return true;
}

static void shmem_inode_unacct_blocks(struct inode *inode, long pages)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);

	if (sbinfo->max_blocks)
		percpu_counter_sub(&sbinfo->used_blocks, pages);
	if (info->flags & VM_NORESERVE)
		vm_unacct_memory(pages);
}

// Gives back the blocks of pages that left the cache without the record
// being told (truncation). info->lock held.
void shmem_recalc_inode(struct inode *inode)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	long freed = (long)(info->alloced - info->swapped - inode->i_mapping->nrpages);

	if (freed > 0) {
		info->alloced -= (unsigned long)freed;
		inode->i_blocks -= freed * (long)BLOCKS_PER_PAGE;
		shmem_inode_unacct_blocks(inode, freed);
	}
}

static void shmem_recalc_locked(struct inode *inode)
{
	struct shmem_inode_info *info = SHMEM_I(inode);

	spin_lock_irq(&info->lock);
	shmem_recalc_inode(inode);
	spin_unlock_irq(&info->lock);
}

// Commit charge of a file charged for its whole size, when the size
// changes: 0 or -ENOMEM.
static int shmem_reacct_size(unsigned long flags, loff_t oldsize, loff_t newsize)
{
	if (flags & VM_NORESERVE)
		return 0;
	if (vm_acct(newsize) > vm_acct(oldsize))
		return security_vm_enough_memory_mm(current->mm, vm_acct(newsize) - vm_acct(oldsize));
	if (vm_acct(newsize) < vm_acct(oldsize))
		vm_unacct_memory(vm_acct(oldsize) - vm_acct(newsize));
	return 0;
}

// ---- the cache ----

static int shmem_add_to_page_cache(struct folio *folio, struct address_space *mapping, unsigned long index,
				   void *expected, gfp_t gfp, struct mm_struct *charge_mm)
{
	long nr = folio_nr_pages(folio);
	XA_STATE_ORDER(xas, &mapping->i_pages, index, folio_order(folio));
	int error;

	folio_ref_add(folio, (int)nr);
	folio->page.mapping = mapping;
	folio->page.index = index;
	error = mem_cgroup_charge(folio, charge_mm, gfp);
	if (error)
		goto error;

	do {
		xas_lock_irq(&xas);
		if (xas_find_conflict(&xas) != expected) {
			xas_set_err(&xas, -EEXIST);
			goto unlock;
		}
		if (expected && xas_find_conflict(&xas)) {
			xas_set_err(&xas, -EEXIST);
			goto unlock;
		}
		xas_store(&xas, folio);
		if (xas_error(&xas))
			goto unlock;
		mapping->nrpages += (unsigned long)nr;
		__mod_node_page_state(page_pgdat(&folio->page), NR_FILE_PAGES, nr);
		__mod_node_page_state(page_pgdat(&folio->page), NR_SHMEM, nr);
unlock:
		xas_unlock_irq(&xas);
	} while (xas_nomem(&xas, gfp));

	if (xas_error(&xas)) {
		error = xas_error(&xas);
		mem_cgroup_uncharge(folio);
		goto error;
	}
	return 0;
error:
	folio->page.mapping = nullptr;
	page_ref_sub(&folio->page, (int)nr);
	return error;
}

static struct folio *shmem_alloc_and_acct_folio(gfp_t gfp, struct inode *inode)
{
	struct folio *folio;

	if (!shmem_inode_acct_block(inode, 1))
		return (struct folio *)ERR_PTR(-ENOSPC);
	folio = filemap_alloc_folio(gfp, 0);
	if (!folio) {
		shmem_inode_unacct_blocks(inode, 1);
		return (struct folio *)ERR_PTR(-ENOMEM);
	}
	__folio_set_locked(folio);
	__folio_set_swapbacked(folio);
	return folio;
}

static void folio_zero_all(struct folio *folio)
{
	for (unsigned long i = 0; i < (unsigned long)folio_nr_pages(folio); i++)
		memset(page_address(folio_page(folio, i)), 0, PAGE_SIZE);
}

extern "C" int shmem_get_folio_gfp(struct inode *inode, unsigned long index, struct folio **foliop,
				   enum sgp_type sgp, gfp_t gfp, struct vm_area_struct *vma, struct vm_fault *vmf,
				   vm_fault_t *fault_type)
{
	struct address_space *mapping = inode->i_mapping;
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct folio *folio;
	bool alloced;
	int error, once = 0;

	(void)vmf, (void)fault_type;
	if (index > SHMEM_MAX_INDEX)
		return -EFBIG;
repeat:
	alloced = false;
	error = 0;
	if (sgp <= SGP_CACHE && ((loff_t)index << PAGE_SHIFT) >= i_size_read(inode))
		return -EINVAL;

	folio = __filemap_get_folio(mapping, index, GETF_ENTRY | GETF_LOCK, 0);
	if (folio && xa_is_value(folio)) {
		// Value entries are swap entries, and nothing swaps shmem out.
		WARN_ON_ONCE(1);
		*foliop = nullptr;
		return -EIO;
	}
	if (folio) {
		if (sgp == SGP_WRITE)
			folio_mark_accessed(folio);
		if (folio_test_uptodate(folio))
			goto out;
		// Reserved by fallocate and never written.
		if (sgp == SGP_READ) {
			folio_unlock(folio);
			folio_put(folio);
			*foliop = nullptr;
			return 0;
		}
		if (sgp == SGP_WRITE)
			goto out;
		goto clear;
	}

	*foliop = nullptr;
	if (sgp == SGP_READ)
		return 0;
	if (sgp == SGP_NOALLOC)
		return -ENOENT;

	folio = shmem_alloc_and_acct_folio(gfp, inode);
	if (IS_ERR(folio)) {
		error = (int)PTR_ERR(folio);
		folio = nullptr;
		goto unlock;
	}
	if (sgp == SGP_WRITE)
		__folio_set_referenced(folio);
	error = shmem_add_to_page_cache(folio, mapping, index, nullptr, gfp & (gfp_t)0xbeee0u,
					vma ? vma->vm_mm : nullptr);
	if (error) {
		shmem_inode_unacct_blocks(inode, 1);
		goto unlock;
	}
	folio_add_lru(folio);
	spin_lock_irq(&info->lock);
	info->alloced++;
	inode->i_blocks += BLOCKS_PER_PAGE;
	shmem_recalc_inode(inode);
	spin_unlock_irq(&info->lock);
	alloced = true;
	// A new folio for a writer or a reservation stays not up to date:
	// the writer fills it, a reservation reads as a hole.
	if (sgp == SGP_WRITE || sgp == SGP_FALLOC)
		goto out;

clear:
	if (!folio_test_uptodate(folio)) {
		folio_zero_all(folio);
		folio_mark_uptodate(folio);
	}
	// Truncated meanwhile: what this call allocated goes again.
	if (sgp <= SGP_CACHE && ((loff_t)index << PAGE_SHIFT) >= i_size_read(inode)) {
		if (alloced) {
			folio_clear_dirty(folio);
			filemap_remove_folio(folio);
			shmem_recalc_locked(inode);
		}
		error = -EINVAL;
		goto unlock;
	}
out:
	*foliop = folio;
	return 0;

unlock:
	if (folio) {
		folio_unlock(folio);
		folio_put(folio);
	}
	if (error == -ENOSPC && !once++) {
		// Blocks of pages freed meanwhile may not be returned yet.
		shmem_recalc_locked(inode);
		goto repeat;
	}
	if (error == -EEXIST)
		goto repeat;
	return error;
}

extern "C" int shmem_get_folio(struct inode *inode, unsigned long index, struct folio **foliop, enum sgp_type sgp)
{
	return shmem_get_folio_gfp(inode, index, foliop, sgp, inode->i_mapping->gfp_mask, nullptr, nullptr,
				   nullptr);
}

// Without swap a shmem folio cannot leave memory: it is redirtied and
// kept. Outside reclaim this should not be asked at all.
static int shmem_writepage(struct page *page, struct writeback_control *wbc)
{
	struct folio *folio = page_folio(page);

	if (!wbc->for_reclaim)
		WARN_ONCE(1, "shmem: writepage outside reclaim\n");
	folio_mark_dirty(folio);
	if (wbc->for_reclaim)
		return AOP_WRITEPAGE_ACTIVATE;
	folio_unlock(folio);
	return 0;
}

// ---- holes and truncation ----

// Drops the value entries a lookup reported; only folios are released.
static void batch_drop_values(struct folio_batch *fbatch)
{
	unsigned int j = 0;

	for (unsigned int i = 0; i < folio_batch_count(fbatch); i++) {
		struct folio *folio = fbatch->folios[i];

		if (!xa_is_value(folio))
			fbatch->folios[j++] = folio;
	}
	fbatch->nr = (unsigned char)j;
}

static unsigned long entry_next_index(void *entry, unsigned long index)
{
	if (xa_is_value(entry))
		return index + 1;
	return index + (unsigned long)folio_nr_pages((struct folio *)entry);
}

static struct folio *shmem_get_partial_folio(struct inode *inode, unsigned long index)
{
	struct folio *folio = __filemap_get_folio(inode->i_mapping, index, GETF_ENTRY | GETF_LOCK, 0);

	if (!xa_is_value(folio))
		return folio;
	folio = nullptr;
	shmem_get_folio(inode, index, &folio, SGP_READ);
	return folio;
}

// Removes bytes [lstart, lend] (lend -1: to the end). With unfalloc only
// the not-up-to-date folios that a failed fallocate reserved go.
static void shmem_undo_range(struct inode *inode, loff_t lstart, loff_t lend, bool unfalloc)
{
	struct address_space *mapping = inode->i_mapping;
	unsigned long start = (unsigned long)(lstart + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long end = lend == -1 ? ULONG_MAX : (unsigned long)(lend + 1) >> PAGE_SHIFT;
	struct folio_batch fbatch;
	unsigned long indices[FOLIO_BATCH_SIZE];
	unsigned long index;
	bool same_folio;
	struct folio *folio;

	// First pass: whole folios, taken locked.
	folio_batch_init(&fbatch);
	index = start;
	while (index < end && find_lock_entries(mapping, index, end - 1, &fbatch, indices)) {
		unsigned int n = folio_batch_count(&fbatch);

		for (unsigned int i = 0; i < n; i++) {
			folio = fbatch.folios[i];
			if (xa_is_value(folio))
				continue;
			if (!unfalloc || !folio_test_uptodate(folio))
				truncate_inode_folio(mapping, folio);
			folio_unlock(folio);
		}
		index = entry_next_index(fbatch.folios[n - 1], indices[n - 1]);
		batch_drop_values(&fbatch);
		folio_batch_release(&fbatch);
		cond_resched();
	}

	// Partial pages at both ends keep their bytes outside the range.
	if (unfalloc)
		goto whole_folios;
	same_folio = (lstart >> PAGE_SHIFT) == (lend >> PAGE_SHIFT);
	folio = shmem_get_partial_folio(inode, (unsigned long)lstart >> PAGE_SHIFT);
	if (folio) {
		same_folio = lend < folio_pos(folio) + (loff_t)folio_size(folio);
		folio_mark_dirty(folio);
		if (!truncate_inode_partial_folio(folio, lstart, lend)) {
			start = folio_next_index(folio);
			if (same_folio)
				end = folio->page.index;
		}
		folio_unlock(folio);
		folio_put(folio);
		folio = nullptr;
	}
	if (!same_folio && lend != -1)
		folio = shmem_get_partial_folio(inode, (unsigned long)lend >> PAGE_SHIFT);
	if (folio) {
		folio_mark_dirty(folio);
		if (!truncate_inode_partial_folio(folio, lstart, lend))
			end = folio->page.index;
		folio_unlock(folio);
		folio_put(folio);
	}

whole_folios:
	// Second pass: everything left, including folios that were locked
	// during the first one.
	index = start;
	while (index < end) {
		unsigned int n;
		bool retry = false;

		cond_resched();
		n = find_get_entries(mapping, index, end - 1, &fbatch, indices);
		if (!n) {
			// A hole punch or an undo is done; a truncation to
			// the end looks again from the start.
			if (index == start || end != ULONG_MAX)
				break;
			index = start;
			continue;
		}
		for (unsigned int i = 0; i < n; i++) {
			folio = fbatch.folios[i];
			index = indices[i];
			if (xa_is_value(folio))
				continue;
			folio_lock(folio);
			if (!unfalloc || !folio_test_uptodate(folio)) {
				if (folio->page.mapping != mapping) {
					folio_unlock(folio);
					retry = true;
					break;
				}
				if (!folio_test_large(folio)) {
					truncate_inode_folio(mapping, folio);
				} else if (truncate_inode_partial_folio(folio, lstart, lend) && !folio_test_large(folio)) {
					// Split: look again at what is left.
					folio_unlock(folio);
					index = start + 1;
					retry = true;
					break;
				}
			}
			folio_unlock(folio);
		}
		if (!retry)
			index = entry_next_index(fbatch.folios[n - 1], indices[n - 1]);
		batch_drop_values(&fbatch);
		folio_batch_release(&fbatch);
	}
	shmem_recalc_locked(inode);
}

extern "C" void shmem_truncate_range(struct inode *inode, loff_t lstart, loff_t lend)
{
	shmem_undo_range(inode, lstart, lend, false);
	inode->i_mtime = inode->i_ctime = current_time(inode);
	atomic64_inc(&inode->i_version);
}

extern "C" int shmem_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	struct shmem_inode_info *info = SHMEM_I(inode);
	bool update_mtime = false, update_ctime = true;
	int error;

	error = setattr_prepare(idmap, dentry, attr);
	if (error)
		return error;

	if (S_ISREG(inode->i_mode) && (attr->ia_valid & IA_SIZE)) {
		loff_t oldsize = inode->i_size;
		loff_t newsize = attr->ia_size;

		if ((newsize < oldsize && (info->seals & F_SEAL_SHRINK)) ||
		    (newsize > oldsize && (info->seals & F_SEAL_GROW)))
			return -EPERM;
		if (newsize != oldsize) {
			error = shmem_reacct_size(info->flags, oldsize, newsize);
			if (error)
				return -ENOMEM;
			i_size_write(inode, newsize);
			update_mtime = true;
		} else {
			update_ctime = false;
		}
		if (newsize <= oldsize) {
			loff_t holebegin = (newsize + PAGE_SIZE - 1) & ~(loff_t)(PAGE_SIZE - 1);

			if (oldsize > holebegin)
				unmap_mapping_range(inode->i_mapping, holebegin, 0, 1);
			// Also drops pages fallocate reserved past the end.
			if (info->alloced)
				shmem_truncate_range(inode, newsize, (loff_t)-1);
			// Private copies made while the truncation ran.
			if (oldsize > holebegin)
				unmap_mapping_range(inode->i_mapping, holebegin, 0, 1);
		}
	}

	setattr_copy(idmap, inode, attr);
	if (update_ctime) {
		inode->i_ctime = current_time(inode);
		if (update_mtime)
			inode->i_mtime = inode->i_ctime;
		atomic64_inc(&inode->i_version);
	}
	return 0;
}

extern "C" void shmem_evict_inode(struct inode *inode)
{
	struct shmem_inode_info *info = SHMEM_I(inode);

	if (inode->i_mapping->a_ops == &shmem_aops) {
		shmem_reacct_size(info->flags, inode->i_size, 0);
		inode->i_size = 0;
		set_bit(AS_EXITING, &inode->i_mapping->flags);
		shmem_truncate_range(inode, 0, (loff_t)-1);
	}
	WARN_ON(inode->i_blocks);
	shmem_free_inode(inode->i_sb);
	clear_inode(inode);
}

// ---- fallocate and faults ----

// Removes a waiting fault's entry as it wakes it: the queue lives on the
// hole puncher's stack and must be empty when the punch returns.
static int synchronous_wake_function(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	int ret = default_wake_function(wait, mode, sync, key);

	if (ret)
		list_del_init(&wait->entry);
	return ret;
}

extern "C" long shmem_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct inode *inode = file->f_inode;
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_falloc shmem_falloc;
	unsigned long start, index, end;
	int error;

	if (mode & ~(FA_KEEP_SIZE | FA_PUNCH_HOLE))
		return -EOPNOTSUPP;
	inode_lock(inode);

	if (mode & FA_PUNCH_HOLE) {
		struct wait_queue_head waitq;
		loff_t unmap_start = (offset + PAGE_SIZE - 1) & ~(loff_t)(PAGE_SIZE - 1);
		loff_t unmap_end = ((offset + len) & ~(loff_t)(PAGE_SIZE - 1)) - 1;

		if (info->seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) {
			error = -EPERM;
			goto out;
		}
		init_waitqueue_head(&waitq);
		shmem_falloc.waitq = &waitq;
		shmem_falloc.start = (unsigned long)unmap_start >> PAGE_SHIFT;
		shmem_falloc.next = (unsigned long)(unmap_end + 1) >> PAGE_SHIFT;
		spin_lock(&inode->i_lock);
		inode->i_private = &shmem_falloc;
		spin_unlock(&inode->i_lock);

		if (unmap_end > unmap_start)
			unmap_mapping_range(inode->i_mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
		shmem_truncate_range(inode, offset, offset + len - 1);

		spin_lock(&inode->i_lock);
		inode->i_private = nullptr;
		wake_up_all(&waitq);
		WARN_ON_ONCE(!list_empty(&waitq.head));
		spin_unlock(&inode->i_lock);
		error = 0;
		goto out;
	}

	error = inode_newsize_ok(inode, offset + len);
	if (error)
		goto out;
	if ((info->seals & F_SEAL_GROW) && offset + len > inode->i_size) {
		error = -EPERM;
		goto out;
	}
	start = (unsigned long)offset >> PAGE_SHIFT;
	end = (unsigned long)(offset + len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	// Cannot fit, however much is freed first.
	if (sbinfo->max_blocks && end - start > sbinfo->max_blocks) {
		error = -ENOSPC;
		goto out;
	}

	shmem_falloc.waitq = nullptr;
	shmem_falloc.start = start;
	shmem_falloc.next = start;
	shmem_falloc.nr_falloced = 0;
	shmem_falloc.nr_unswapped = 0;
	spin_lock(&inode->i_lock);
	inode->i_private = &shmem_falloc;
	spin_unlock(&inode->i_lock);

	for (index = start; index < end;) {
		struct folio *folio = nullptr;

		if (signal_pending(current))
			error = -EINTR;
		else if (shmem_falloc.nr_unswapped > shmem_falloc.nr_falloced)
			error = -ENOMEM;
		else
			error = shmem_get_folio(inode, index, &folio, SGP_FALLOC);
		if (error) {
			// Only what this call reserved goes again.
			if (index > start)
				shmem_undo_range(inode, (loff_t)start << PAGE_SHIFT,
						 ((loff_t)index << PAGE_SHIFT) - 1, true);
			goto undone;
		}
		index = folio_next_index(folio);
		if (!index)
			index--;
		if (!folio_test_uptodate(folio))
			shmem_falloc.nr_falloced += index - shmem_falloc.next;
		shmem_falloc.next = index;
		folio_mark_dirty(folio);
		folio_unlock(folio);
		folio_put(folio);
		cond_resched();
	}
	if (!(mode & FA_KEEP_SIZE) && offset + len > inode->i_size)
		i_size_write(inode, offset + len);
undone:
	spin_lock(&inode->i_lock);
	inode->i_private = nullptr;
	spin_unlock(&inode->i_lock);
out:
	if (!error)
		file_modified(file);
	inode_unlock(inode);
	return error;
}

// A fault into a range being punched waits until the punch is over
// instead of bringing pages back behind it. Returns 0 to go on, else the
// fault's result.
static vm_fault_t shmem_falloc_wait(struct vm_fault *vmf, struct inode *inode)
{
	struct shmem_falloc *shmem_falloc;
	struct file *fpin = nullptr;
	vm_fault_t ret = 0;

	spin_lock(&inode->i_lock);
	shmem_falloc = (struct shmem_falloc *)inode->i_private;
	if (shmem_falloc && shmem_falloc->waitq && vmf->pgoff >= shmem_falloc->start &&
	    vmf->pgoff < shmem_falloc->next) {
		struct wait_queue_head *waitq = shmem_falloc->waitq;
		DEFINE_WAIT_FUNC(shmem_fault_wait, synchronous_wake_function);

		ret = VM_FAULT_NOPAGE;
		fpin = maybe_unlock_mmap_for_io(vmf, nullptr);
		if (fpin)
			ret = VM_FAULT_RETRY;
		prepare_to_wait(waitq, &shmem_fault_wait, TASK_UNINTERRUPTIBLE);
		spin_unlock(&inode->i_lock);
		schedule();
		// The waker removed the entry; finish_wait only checks it
		// under the queue's lock, which may be gone with the punch.
		spin_lock(&inode->i_lock);
		finish_wait(waitq, &shmem_fault_wait);
	}
	spin_unlock(&inode->i_lock);
	if (fpin)
		fput(fpin);
	return ret;
}

extern "C" vm_fault_t shmem_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct inode *inode = vma->vm_file->f_inode;
	struct folio *folio = nullptr;
	vm_fault_t ret = VM_FAULT_LOCKED;
	int error;

	if (unlikely(READ_ONCE(inode->i_private))) {
		ret = shmem_falloc_wait(vmf, inode);
		if (ret)
			return ret;
		ret = VM_FAULT_LOCKED;
	}
	error = shmem_get_folio_gfp(inode, vmf->pgoff, &folio, SGP_CACHE, inode->i_mapping->gfp_mask, vma, vmf,
				    &ret);
	if (error)
		return error == -ENOMEM ? VM_FAULT_OOM : VM_FAULT_SIGBUS;
	if (folio)
		vmf->page = folio_page(folio, vmf->pgoff - folio->page.index);
	return ret;
}

// ---- file operations ----

static const struct vm_operations_struct shmem_vm_ops = {
	.fault = shmem_fault,
	.map_pages = filemap_map_pages,
};

extern "C" bool vma_is_shmem(struct vm_area_struct *vma)
{
	return vma->vm_ops == &shmem_vm_ops;
}

static int shmem_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct shmem_inode_info *info = SHMEM_I(file->f_inode);

	if ((info->seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) &&
	    (vma->vm_flags & (VM_SHARED | VM_WRITE)) == (VM_SHARED | VM_WRITE))
		return -EPERM;
	file_accessed(file);
	vma->vm_ops = &shmem_vm_ops;
	return 0;
}

static ssize_t shmem_file_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_inode;
	unsigned long index = (unsigned long)iocb->ki_pos >> PAGE_SHIFT;
	unsigned long offset = (unsigned long)iocb->ki_pos & (PAGE_SIZE - 1);
	ssize_t retval = 0;
	int error = 0;

	for (;;) {
		struct folio *folio = nullptr;
		struct page *page = nullptr;
		unsigned long nr, ret;
		loff_t i_size = i_size_read(inode);
		unsigned long end_index = (unsigned long)i_size >> PAGE_SHIFT;

		if (index > end_index)
			break;
		if (index == end_index && offset >= ((unsigned long)i_size & (PAGE_SIZE - 1)))
			break;

		error = shmem_get_folio(inode, index, &folio, SGP_READ);
		if (error) {
			if (error == -EINVAL)
				error = 0;
			break;
		}
		if (folio) {
			folio_unlock(folio);
			page = folio_page(folio, index - folio->page.index);
			if (PageHWPoison(page)) {
				folio_put(folio);
				error = -EIO;
				break;
			}
		}

		// The size may have changed while the page was looked up.
		i_size = i_size_read(inode);
		end_index = (unsigned long)i_size >> PAGE_SHIFT;
		nr = PAGE_SIZE;
		if (index == end_index) {
			nr = (unsigned long)i_size & (PAGE_SIZE - 1);
			if (nr <= offset) {
				if (folio)
					folio_put(folio);
				break;
			}
		}
		nr -= offset;

		if (folio) {
			if (!offset)
				folio_mark_accessed(folio);
			ret = copy_page_to_iter(page, offset, nr, to);
			folio_put(folio);
		} else {
			// A hole reads as zeroes and allocates nothing.
			ret = iov_iter_zero(nr, to);
		}
		retval += (ssize_t)ret;
		offset += ret;
		index += offset >> PAGE_SHIFT;
		offset &= PAGE_SIZE - 1;
		if (!iov_iter_count(to))
			break;
		if (ret < nr) {
			error = -EFAULT;
			break;
		}
		cond_resched();
	}

	iocb->ki_pos = ((loff_t)index << PAGE_SHIFT) + (loff_t)offset;
	file_accessed(file);
	return retval ? retval : error;
}

static loff_t shmem_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_mapping->host;

	if (whence != SEEK_DATA && whence != SEEK_HOLE)
		return generic_file_llseek_size(file, offset, whence, LLONG_MAX, i_size_read(inode));
	if (offset < 0)
		return -ENXIO;
	inode_lock(inode);
	// A page reserved by fallocate and never written is a hole.
	offset = mapping_seek_hole_data(file->f_mapping, offset, inode->i_size, whence);
	if (offset >= 0)
		offset = vfs_setpos(file, offset, LLONG_MAX);
	inode_unlock(inode);
	return offset;
}

static int shmem_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			     struct page **pagep, void **fsdata)
{
	struct inode *inode = mapping->host;
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct folio *folio;
	int ret;

	(void)file, (void)fsdata;
	if (info->seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE))
		return -EPERM;
	if ((info->seals & F_SEAL_GROW) && pos + len > inode->i_size)
		return -EPERM;
	ret = shmem_get_folio(inode, (unsigned long)pos >> PAGE_SHIFT, &folio, SGP_WRITE);
	if (ret)
		return ret;
	*pagep = folio_page(folio, ((unsigned long)pos >> PAGE_SHIFT) - folio->page.index);
	if (PageHWPoison(*pagep)) {
		folio_unlock(folio);
		folio_put(folio);
		*pagep = nullptr;
		return -EIO;
	}
	return 0;
}

static int shmem_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			   unsigned copied, struct page *page, void *fsdata)
{
	struct folio *folio = page_folio(page);
	struct inode *inode = mapping->host;

	(void)file, (void)len, (void)fsdata;
	if (pos + copied > inode->i_size)
		i_size_write(inode, pos + copied);
	if (!folio_test_uptodate(folio)) {
		// A new or reserved page: what the copy did not cover is
		// zero, so a short copy is kept rather than refused.
		if (copied < PAGE_SIZE) {
			unsigned from = (unsigned)pos & (PAGE_SIZE - 1);
			char *kaddr = (char *)page_address(page);

			memset(kaddr, 0, from);
			memset(kaddr + from + copied, 0, PAGE_SIZE - from - copied);
		}
		folio_mark_uptodate(folio);
	}
	set_page_dirty(page);
	folio_unlock(folio);
	folio_put(folio);
	return (int)copied;
}

// A poisoned page stays in the cache; readers fail on it with -EIO.
static int shmem_error_remove_page(struct address_space *mapping, struct page *page)
{
	(void)mapping, (void)page;
	return 0;
}

constinit const struct address_space_operations shmem_aops = {
	.writepage = shmem_writepage,
	.dirty_folio = noop_dirty_folio,
	.write_begin = shmem_write_begin,
	.write_end = shmem_write_end,
	.error_remove_page = shmem_error_remove_page,
};

extern "C" bool shmem_mapping(struct address_space *mapping)
{
	return mapping->a_ops == &shmem_aops;
}

constinit const struct file_operations shmem_file_operations = {
	.llseek = shmem_file_llseek,
	.read_iter = shmem_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = shmem_mmap,
	.fsync = noop_fsync,
	.get_unmapped_area = shmem_get_unmapped_area,
	.fallocate = shmem_fallocate,
};

// ---- unnamed files for the kernel ----

static struct file *__shmem_file_setup(struct vfsmount *mnt, const char *name, loff_t size, unsigned long flags,
				       unsigned int i_flags)
{
	struct inode *inode;
	struct file *res;

	if (IS_ERR(mnt))
		return (struct file *)mnt;
	if (size < 0)
		return (struct file *)ERR_PTR(-EINVAL);
	if (shmem_reacct_size(flags, 0, size))
		return (struct file *)ERR_PTR(-ENOMEM);
	inode = shmem_get_inode(mnt->mnt_sb, nullptr, S_IFREG | 0777, 0, flags);
	if (!inode) {
		shmem_reacct_size(flags, size, 0);
		return (struct file *)ERR_PTR(-ENOSPC);
	}
	inode->i_flags |= i_flags;
	inode->i_size = size;
	// Unlinked from birth.
	clear_nlink(inode);
	res = alloc_file_pseudo(inode, mnt, name, O_RDWR, &shmem_file_operations);
	if (IS_ERR(res))
		iput(inode);
	return res;
}

extern "C" struct file *shmem_kernel_file_setup(const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(shm_mnt, name, size, flags, IF_PRIVATE);
}

extern "C" struct file *shmem_file_setup(const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(shm_mnt, name, size, flags, 0);
}

extern "C" struct file *shmem_file_setup_with_mnt(struct vfsmount *mnt, const char *name, loff_t size,
						  unsigned long flags)
{
	return __shmem_file_setup(mnt, name, size, flags, 0);
}

extern "C" int shmem_zero_setup(struct vm_area_struct *vma)
{
	loff_t size = (loff_t)(vma->vm_end - vma->vm_start);
	struct file *file = shmem_kernel_file_setup("dev/zero", size, vma->vm_flags);

	if (IS_ERR(file))
		return (int)PTR_ERR(file);
	if (vma->vm_file)
		fput(vma->vm_file);
	vma->vm_file = file;
	vma->vm_ops = &shmem_vm_ops;
	return 0;
}

// Without huge folios a shmem mapping is placed like any other.
extern "C" unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
						 unsigned long pgoff, unsigned long flags)
{
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}
