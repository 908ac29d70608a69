// Memory map files of /proc/N: maps, smaps and smaps_rollup (text over the
// area tree), pagemap (one 64-bit entry per virtual page) and clear_refs
// (a write that clears accessed or soft-dirty state).
//
// Locking: every walk runs under the address space's mmap lock, for
// reading (writing for clear_refs), and each page table under its own
// table lock taken by the walker. The address space is pinned at open
// (mmgrab: the structure, not its areas); a user count is taken for the
// span of one read only, so an open file never keeps a dead process's
// memory alive. Process context only.
#include "internal.h"

#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/huge_mm.h>
#include <orvek/hugetlb.h>
#include <orvek/kdev_t.h>
#include <orvek/kstrtox.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mmap_lock.h>
#include <orvek/mmu_notifier.h>
#include <orvek/pagewalk.h>
#include <orvek/path.h>
#include <orvek/ptrace.h>
#include <orvek/rwsem.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/security.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/swapops.h>
#include <orvek/uaccess.h>
#include <orvek/user_namespace.h>

#include <arch/tlbflush.h>

extern "C" {

// ---- shared by maps, smaps and smaps_rollup ----

// task is held only between start and stop of one read; mm is pinned
// from open to release and may be null (a kernel thread).
struct proc_maps_private {
	struct inode *inode;
	struct task_struct *task;
	struct mm_struct *mm;
};

// Sequence positions: the start address of the next area, or one of
// these two past the last area.
#define MAPS_POS_GATE ((unsigned long)-2)
#define MAPS_POS_END ((unsigned long)-1)

// This configuration has no gate area (no vsyscall page).
static struct vm_area_struct *maps_gate_vma(struct mm_struct *mm)
{
	(void)mm;
	return nullptr;
}

static void *maps_find(struct proc_maps_private *priv, loff_t *ppos, unsigned long addr)
{
	struct vm_area_struct *vma = find_vma(priv->mm, addr);

	if (vma) {
		*ppos = (loff_t)vma->vm_start;
		return vma;
	}
	*ppos = (loff_t)MAPS_POS_GATE;
	return maps_gate_vma(priv->mm);
}

static void maps_release_task(struct proc_maps_private *priv)
{
	put_task_struct(priv->task);
	priv->task = nullptr;
}

static void *m_start(struct seq_file *m, loff_t *ppos)
{
	struct proc_maps_private *priv = (struct proc_maps_private *)m->private_;
	unsigned long last = (unsigned long)*ppos;
	struct mm_struct *mm;

	if (last == MAPS_POS_END)
		return nullptr;
	priv->task = get_proc_task(priv->inode);
	if (!priv->task)
		return ERR_PTR(-ESRCH);
	mm = priv->mm;
	if (!mm || !mmget_not_zero(mm)) {
		maps_release_task(priv);
		return nullptr;
	}
	if (mmap_read_lock_killable(mm)) {
		mmput(mm);
		maps_release_task(priv);
		return ERR_PTR(-EINTR);
	}
	// Memory policies join here once NUMA policies exist.
	if (last == MAPS_POS_GATE)
		return maps_gate_vma(mm);
	return maps_find(priv, ppos, last);
}

static void *m_next(struct seq_file *m, void *v, loff_t *ppos)
{
	struct proc_maps_private *priv = (struct proc_maps_private *)m->private_;
	struct vm_area_struct *vma = (struct vm_area_struct *)v;

	if ((unsigned long)*ppos == MAPS_POS_GATE) {
		*ppos = (loff_t)MAPS_POS_END;
		return nullptr;
	}
	return maps_find(priv, ppos, vma->vm_end);
}

static void m_stop(struct seq_file *m, void *v)
{
	struct proc_maps_private *priv = (struct proc_maps_private *)m->private_;
	struct mm_struct *mm = priv->mm;

	(void)v;
	if (!priv->task)
		return;
	mmap_read_unlock(mm);
	mmput(mm);
	maps_release_task(priv);
}

static int proc_maps_open(struct inode *inode, struct file *file, const struct seq_operations *ops)
{
	struct proc_maps_private *priv;
	int err;

	err = seq_open_private(file, ops, (int)sizeof(*priv));
	if (err)
		return err;
	priv = (struct proc_maps_private *)((struct seq_file *)file->private_data)->private_;
	priv->inode = inode;
	priv->mm = proc_mem_open(inode, PTRACE_MODE_READ);
	if (IS_ERR(priv->mm)) {
		err = (int)PTR_ERR(priv->mm);
		seq_release_private(inode, file);
		return err;
	}
	return 0;
}

static int proc_map_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	struct proc_maps_private *priv = (struct proc_maps_private *)seq->private_;

	if (priv->mm)
		mmdrop(priv->mm);
	return seq_release_private(inode, file);
}

// The file's path, with the bytes of esc written as \ooo. Written straight
// into the sequence buffer: d_path builds the name at the end of the free
// space and the escaped copy moves forward over it.
static void seq_file_path(struct seq_file *m, struct file *file, const char *esc)
{
	char *buf = m->buf + m->count;
	size_t size = m->size - m->count;

	if (size) {
		char *p = d_path(&file->f_path, buf, (int)size);
		if (!IS_ERR(p)) {
			char *s = buf;
			for (;;) {
				char c = *p++;
				if (!c) {
					m->count = (size_t)(s - m->buf);
					return;
				}
				if (!strchr(esc, c)) {
					*s++ = c;
					continue;
				}
				if (s + 4 > p)
					break;
				*s++ = '\\';
				*s++ = (char)('0' + (((unsigned char)c >> 6) & 7));
				*s++ = (char)('0' + (((unsigned char)c >> 3) & 7));
				*s++ = (char)('0' + ((unsigned char)c & 7));
			}
		}
	}
	m->count = m->size;
}

// The file shown for an area: the one a stacking file system recorded
// for display, else the mapped one.
static struct file *vma_display_file(const struct vm_area_struct *vma)
{
	return vma->vm_prfile ? vma->vm_prfile : vma->vm_file;
}

static void show_vma_header_prefix(struct seq_file *m, unsigned long start, unsigned long end,
				   unsigned long flags, unsigned long long pgoff, dev_t dev, unsigned long ino)
{
	seq_setwidth(m, 25 + sizeof(void *) * 6 - 1);
	seq_put_hex_ll(m, nullptr, start, 8);
	seq_put_hex_ll(m, "-", end, 8);
	seq_putc(m, ' ');
	seq_putc(m, flags & VM_READ ? 'r' : '-');
	seq_putc(m, flags & VM_WRITE ? 'w' : '-');
	seq_putc(m, flags & VM_EXEC ? 'x' : '-');
	seq_putc(m, flags & VM_MAYSHARE ? 's' : 'p');
	seq_put_hex_ll(m, " ", pgoff, 8);
	seq_put_hex_ll(m, " ", MAJOR(dev), 2);
	seq_put_hex_ll(m, ":", MINOR(dev), 2);
	seq_put_decimal_ull(m, " ", ino);
	seq_putc(m, ' ');
}

static void show_map_vma(struct seq_file *m, struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;
	struct file *file = vma_display_file(vma);
	unsigned long long pgoff = 0;
	unsigned long ino = 0;
	const char *name = nullptr;
	dev_t dev = 0;

	if (file) {
		struct inode *inode = file->f_inode;
		dev = inode->i_sb->s_dev;
		ino = inode->i_ino;
		pgoff = (unsigned long long)vma->vm_pgoff << PAGE_SHIFT;
	}
	show_vma_header_prefix(m, vma->vm_start, vma->vm_end, vma->vm_flags, pgoff, dev, ino);

	if (file) {
		seq_pad(m, ' ');
		seq_file_path(m, file, "\n");
		goto done;
	}
	if (vma->vm_ops && vma->vm_ops->name) {
		name = vma->vm_ops->name(vma);
		if (name)
			goto done;
	}
	if (!mm) {
		name = "[vdso]";
		goto done;
	}
	if (vma->vm_start <= mm->brk && vma->vm_end >= mm->start_brk) {
		name = "[heap]";
		goto done;
	}
	if (vma->vm_start <= mm->start_stack && vma->vm_end >= mm->start_stack) {
		name = "[stack]";
		goto done;
	}
	// Only areas without a file carry a name (it shares storage with
	// the file's interval-tree node).
	if (vma->anon_name) {
		seq_pad(m, ' ');
		seq_printf(m, "[anon:%s]", vma->anon_name->name);
	}
done:
	if (name) {
		seq_pad(m, ' ');
		seq_puts(m, name);
	}
	seq_putc(m, '\n');
}

static int show_map(struct seq_file *m, void *v)
{
	show_map_vma(m, (struct vm_area_struct *)v);
	return 0;
}

static const struct seq_operations proc_pid_maps_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_map,
};

static int pid_maps_open(struct inode *inode, struct file *file)
{
	return proc_maps_open(inode, file, &proc_pid_maps_op);
}

const struct file_operations proc_pid_maps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = pid_maps_open,
	.release = proc_map_release,
};

// ---- smaps and smaps_rollup ----

// Proportional sums carry 12 fraction bits so that a page shared by
// several mappers divides without losing precision.
#define PSS_SHIFT 12

// Bytes, except the proportional sums (bytes << PSS_SHIFT).
struct mem_size_stats {
	unsigned long resident;
	unsigned long shared_clean;
	unsigned long shared_dirty;
	unsigned long private_clean;
	unsigned long private_dirty;
	unsigned long referenced;
	unsigned long anonymous;
	unsigned long lazyfree;
	unsigned long anonymous_thp;
	unsigned long shmem_thp;
	unsigned long file_thp;
	unsigned long swap;
	unsigned long shared_hugetlb;
	unsigned long private_hugetlb;
	u64 pss;
	u64 pss_anon;
	u64 pss_file;
	u64 pss_shmem;
	u64 pss_dirty;
	u64 pss_locked;
	u64 swap_pss;
};

static int page_mapcount(struct page *page)
{
	return PageCompound(page) ? __page_mapcount(page) : page_mapcount_small(page);
}

static bool page_flag(struct page *page, int bit)
{
	return test_page_flag(compound_head(page), bit);
}

static void smaps_page_accumulate(struct mem_size_stats *mss, struct page *page, unsigned long size,
				  unsigned long pss, bool dirty, bool locked, bool is_private)
{
	mss->pss += pss;
	if (PageAnon(page))
		mss->pss_anon += pss;
	else if (PageSwapBacked(page))
		mss->pss_shmem += pss;
	else
		mss->pss_file += pss;
	if (locked)
		mss->pss_locked += pss;
	if (dirty || page_flag(page, PG_dirty)) {
		mss->pss_dirty += pss;
		if (is_private)
			mss->private_dirty += size;
		else
			mss->shared_dirty += size;
	} else {
		if (is_private)
			mss->private_clean += size;
		else
			mss->shared_clean += size;
	}
}

static void smaps_account(struct mem_size_stats *mss, struct page *page, bool compound, bool young, bool dirty,
			  bool locked, bool migration)
{
	unsigned int nr = compound ? compound_nr(page) : 1;
	unsigned long size = (unsigned long)nr * PAGE_SIZE;

	if (PageAnon(page)) {
		mss->anonymous += size;
		if (!PageSwapBacked(page) && !dirty && !page_flag(page, PG_dirty))
			mss->lazyfree += size;
	}
	mss->resident += size;
	if (young || page_flag(page, PG_young) || page_flag(page, PG_referenced))
		mss->referenced += size;

	// Held by nobody else, or in migration: wholly this area's own.
	if (page_count(page) == 1 || migration) {
		smaps_page_accumulate(mss, page, size, size << PSS_SHIFT, dirty, locked, true);
		return;
	}
	for (unsigned int i = 0; i < nr; i++, page++) {
		int mapcount = page_mapcount(page);
		unsigned long pss = PAGE_SIZE << PSS_SHIFT;

		if (mapcount >= 2)
			pss /= (unsigned long)mapcount;
		smaps_page_accumulate(mss, page, PAGE_SIZE, pss, dirty, locked, mapcount < 2);
	}
}

static int smaps_pte_entry(pte_t *pte, unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	struct mem_size_stats *mss = (struct mem_size_stats *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	bool locked = vma->vm_flags & VM_LOCKED;
	pte_t ptent = ptep_get(pte);
	struct page *page = nullptr;
	bool migration = false, young = false, dirty = false;

	(void)next;
	if (pte_present(ptent)) {
		page = vm_normal_page(vma, addr, ptent);
		young = pte_young(ptent);
		dirty = pte_dirty(ptent);
	} else if (is_swap_pte(ptent)) {
		swp_entry_t entry = pte_to_swp_entry(ptent);

		if (!non_swap_entry(entry)) {
			// No swap device shares a slot between mappers yet:
			// every slot counts whole.
			mss->swap += PAGE_SIZE;
			mss->swap_pss += (u64)PAGE_SIZE << PSS_SHIFT;
		} else if (is_pfn_swap_entry(entry)) {
			migration = is_migration_entry(entry);
			page = pfn_swap_entry_to_page(entry);
		}
	}
	if (page)
		smaps_account(mss, page, false, young, dirty, locked, migration);
	return 0;
}

static const struct mm_walk_ops smaps_walk_ops = {
	.pte_entry = smaps_pte_entry,
};

// Shared-memory swap and huge pages join here with their services.
static void smap_gather_stats(struct vm_area_struct *vma, struct mem_size_stats *mss, unsigned long start)
{
	if (start >= vma->vm_end)
		return;
	if (!start)
		walk_page_vma(vma, &smaps_walk_ops, mss);
	else
		walk_page_range_vma(vma, start, vma->vm_end, &smaps_walk_ops, mss);
}

#define SEQ_PUT_DEC(str, val) seq_put_decimal_ull_width(m, str, (val) >> 10, 8)

static void __show_smap(struct seq_file *m, const struct mem_size_stats *mss, bool rollup)
{
	SEQ_PUT_DEC("Rss:            ", mss->resident);
	SEQ_PUT_DEC(" kB\nPss:            ", mss->pss >> PSS_SHIFT);
	SEQ_PUT_DEC(" kB\nPss_Dirty:      ", mss->pss_dirty >> PSS_SHIFT);
	if (rollup) {
		SEQ_PUT_DEC(" kB\nPss_Anon:       ", mss->pss_anon >> PSS_SHIFT);
		SEQ_PUT_DEC(" kB\nPss_File:       ", mss->pss_file >> PSS_SHIFT);
		SEQ_PUT_DEC(" kB\nPss_Shmem:      ", mss->pss_shmem >> PSS_SHIFT);
	}
	SEQ_PUT_DEC(" kB\nShared_Clean:   ", mss->shared_clean);
	SEQ_PUT_DEC(" kB\nShared_Dirty:   ", mss->shared_dirty);
	SEQ_PUT_DEC(" kB\nPrivate_Clean:  ", mss->private_clean);
	SEQ_PUT_DEC(" kB\nPrivate_Dirty:  ", mss->private_dirty);
	SEQ_PUT_DEC(" kB\nReferenced:     ", mss->referenced);
	SEQ_PUT_DEC(" kB\nAnonymous:      ", mss->anonymous);
	SEQ_PUT_DEC(" kB\nLazyFree:       ", mss->lazyfree);
	SEQ_PUT_DEC(" kB\nAnonHugePages:  ", mss->anonymous_thp);
	SEQ_PUT_DEC(" kB\nShmemPmdMapped: ", mss->shmem_thp);
	SEQ_PUT_DEC(" kB\nFilePmdMapped:  ", mss->file_thp);
	SEQ_PUT_DEC(" kB\nShared_Hugetlb: ", mss->shared_hugetlb);
	seq_put_decimal_ull_width(m, " kB\nPrivate_Hugetlb: ", mss->private_hugetlb >> 10, 7);
	SEQ_PUT_DEC(" kB\nSwap:           ", mss->swap);
	SEQ_PUT_DEC(" kB\nSwapPss:        ", mss->swap_pss >> PSS_SHIFT);
	SEQ_PUT_DEC(" kB\nLocked:         ", mss->pss_locked >> PSS_SHIFT);
	seq_puts(m, " kB\n");
}

// Two-letter names of the area flags by bit; bits without one print "??".
static constexpr const char *vm_flag_mnemonics[64] = {
	[0] = "rd",  [1] = "wr",  [2] = "ex",  [3] = "sh",  [4] = "mr",	 [5] = "mw",  [6] = "me",  [7] = "ms",
	[8] = "gd",  [9] = "um",  [10] = "pf", [11] = "",   [12] = "uw", [13] = "lo", [14] = "io", [15] = "sr",
	[16] = "rr", [17] = "dc", [18] = "de", [19] = "",   [20] = "ac", [21] = "nr", [22] = "ht", [23] = "sf",
	[24] = "ar", [25] = "wf", [26] = "dd", [27] = "sd", [28] = "mm", [29] = "hg", [30] = "nh", [31] = "mg",
	[32] = "",   [33] = "",   [34] = "",   [35] = "",   [36] = "",	 [37] = "ui",
};

static void show_smap_vma_flags(struct seq_file *m, const struct vm_area_struct *vma)
{
	seq_puts(m, "VmFlags: ");
	for (unsigned int i = 0; i < 64; i++) {
		const char *name = vm_flag_mnemonics[i];

		if (!(vma->vm_flags & (1UL << i)))
			continue;
		if (i >= VM_PKEY_SHIFT && i < VM_PKEY_SHIFT + 4)
			continue;
		if (!name)
			name = "??";
		if (!*name)
			continue;
		seq_putc(m, name[0]);
		seq_putc(m, name[1]);
		seq_putc(m, ' ');
	}
	seq_putc(m, '\n');
}

static int show_smap(struct seq_file *m, void *v)
{
	struct vm_area_struct *vma = (struct vm_area_struct *)v;
	struct mem_size_stats mss = {};

	smap_gather_stats(vma, &mss, 0);
	show_map_vma(m, vma);
	SEQ_PUT_DEC("Size:           ", vma->vm_end - vma->vm_start);
	SEQ_PUT_DEC(" kB\nKernelPageSize: ", vma_kernel_pagesize(vma));
	// x86 maps every area with its kernel page size.
	SEQ_PUT_DEC(" kB\nMMUPageSize:    ", vma_kernel_pagesize(vma));
	seq_puts(m, " kB\n");
	__show_smap(m, &mss, false);
	seq_printf(m, "THPeligible:    %d\n", hugepage_vma_check(vma, vma->vm_flags, true, false, true) ? 1 : 0);
	if (arch_pkeys_enabled)
		seq_printf(m, "ProtectionKey:  %8u\n", (unsigned int)vma_pkey(vma));
	show_smap_vma_flags(m, vma);
	return 0;
}

static const struct seq_operations proc_pid_smaps_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_smap,
};

static int pid_smaps_open(struct inode *inode, struct file *file)
{
	return proc_maps_open(inode, file, &proc_pid_smaps_op);
}

const struct file_operations proc_pid_smaps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = pid_smaps_open,
	.release = proc_map_release,
};

static int show_smaps_rollup(struct seq_file *m, void *v)
{
	struct proc_maps_private *priv = (struct proc_maps_private *)m->private_;
	struct mm_struct *mm = priv->mm;
	struct mem_size_stats mss = {};
	struct vm_area_struct *vma;
	unsigned long vma_start = 0, last_vma_end = 0;
	struct task_struct *task;
	int ret;

	(void)v;
	task = get_proc_task(priv->inode);
	if (!task)
		return -ESRCH;
	if (!mm || !mmget_not_zero(mm)) {
		ret = -ESRCH;
		goto out_put_task;
	}
	ret = mmap_read_lock_killable(mm);
	if (ret)
		goto out_put_mm;

	vma = find_vma(mm, 0);
	if (vma)
		vma_start = vma->vm_start;
	while (vma) {
		smap_gather_stats(vma, &mss, 0);
		last_vma_end = vma->vm_end;

		// Give way to writers between areas, then resume by address:
		// the areas may have changed while the lock was dropped.
		if (rwsem_is_contended(&mm->mmap_lock)) {
			mmap_read_unlock(mm);
			ret = mmap_read_lock_killable(mm);
			if (ret)
				goto out_put_mm;
			vma = find_vma(mm, last_vma_end - 1);
			if (vma && vma->vm_start >= last_vma_end) {
				continue;
			}
			if (vma && vma->vm_end > last_vma_end) {
				smap_gather_stats(vma, &mss, last_vma_end);
				last_vma_end = vma->vm_end;
			}
			if (!vma)
				break;
		}
		vma = find_vma(mm, vma->vm_end);
	}

	show_vma_header_prefix(m, vma_start, last_vma_end, 0, 0, 0, 0);
	seq_pad(m, ' ');
	seq_puts(m, "[rollup]\n");
	__show_smap(m, &mss, true);
	mmap_read_unlock(mm);
out_put_mm:
	mmput(mm);
out_put_task:
	put_task_struct(task);
	return ret;
}

static int smaps_rollup_open(struct inode *inode, struct file *file)
{
	struct proc_maps_private *priv;
	int err;

	priv = (struct proc_maps_private *)kzalloc(sizeof(*priv), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	err = single_open(file, show_smaps_rollup, priv);
	if (err)
		goto out_free;
	priv->inode = inode;
	priv->mm = proc_mem_open(inode, PTRACE_MODE_READ);
	if (IS_ERR(priv->mm)) {
		err = (int)PTR_ERR(priv->mm);
		single_release(inode, file);
		goto out_free;
	}
	return 0;
out_free:
	kfree(priv);
	return err;
}

static int smaps_rollup_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	struct proc_maps_private *priv = (struct proc_maps_private *)seq->private_;

	if (priv->mm)
		mmdrop(priv->mm);
	kfree(priv);
	return single_release(inode, file);
}

const struct file_operations proc_pid_smaps_rollup_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = smaps_rollup_open,
	.release = smaps_rollup_release,
};

// ---- clear_refs ----

enum clear_refs_types {
	CLEAR_REFS_ALL = 1,
	CLEAR_REFS_ANON,
	CLEAR_REFS_MAPPED,
	CLEAR_REFS_SOFT_DIRTY,
	CLEAR_REFS_MM_HIWATER_RSS,
	CLEAR_REFS_LAST,
};

struct clear_refs_private {
	enum clear_refs_types type;
};

// A writable page of a private copy-on-write area that may be pinned for
// DMA keeps its write access: write-protecting it would make the next
// write copy the page away from under the device.
static bool pte_is_pinned(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	struct page *page;

	if (!pte_write(pte))
		return false;
	if (!is_cow_mapping(vma->vm_flags))
		return false;
	if (!test_bit(MMF_HAS_PINNED, &vma->vm_mm->flags))
		return false;
	page = vm_normal_page(vma, addr, pte);
	return page && page_maybe_dma_pinned(page);
}

static void clear_soft_dirty(struct vm_area_struct *vma, unsigned long addr, pte_t *pte)
{
	pte_t ptent = ptep_get(pte);

	if (pte_present(ptent)) {
		if (pte_is_pinned(vma, addr, ptent))
			return;
		// Exchanged, so that an accessed or dirty bit the processor
		// sets meanwhile is not lost.
		ptent = ptep_get_and_clear(pte);
		ptent = pte_clear_soft_dirty(pte_wrprotect(ptent));
		set_pte_at(vma->vm_mm, addr, pte, ptent);
	} else if (is_swap_pte(ptent)) {
		set_pte_at(vma->vm_mm, addr, pte, pte_swp_clear_soft_dirty(ptent));
	}
}

static int clear_refs_pte_entry(pte_t *pte, unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	struct clear_refs_private *cp = (struct clear_refs_private *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	pte_t ptent = ptep_get(pte);
	struct page *page;

	(void)next;
	if (cp->type == CLEAR_REFS_SOFT_DIRTY) {
		clear_soft_dirty(vma, addr, pte);
		return 0;
	}
	if (!pte_present(ptent))
		return 0;
	page = vm_normal_page(vma, addr, ptent);
	if (!page)
		return 0;
	ptep_test_and_clear_young(pte);
	page = compound_head(page);
	clear_bit(PG_young, &page->flags);
	clear_bit(PG_referenced, &page->flags);
	return 0;
}

static int clear_refs_test_walk(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct clear_refs_private *cp = (struct clear_refs_private *)walk->private_;
	struct vm_area_struct *vma = walk->vma;

	(void)start, (void)end;
	if (vma->vm_flags & VM_PFNMAP)
		return 1;
	if (cp->type == CLEAR_REFS_ANON && vma->vm_file)
		return 1;
	if (cp->type == CLEAR_REFS_MAPPED && !vma->vm_file)
		return 1;
	return 0;
}

static const struct mm_walk_ops clear_refs_walk_ops = {
	.pte_entry = clear_refs_pte_entry,
	.test_walk = clear_refs_test_walk,
};

static ssize_t clear_refs_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	struct clear_refs_private cp;
	struct task_struct *task;
	struct mm_struct *mm;
	char buffer[13] = {};
	int itype, rv;

	(void)ppos;
	if (count > sizeof(buffer) - 1)
		count = sizeof(buffer) - 1;
	if (copy_from_user(buffer, buf, count))
		return -EFAULT;
	rv = kstrtoint(strim(buffer), 10, &itype);
	if (rv < 0)
		return rv;
	if (itype < CLEAR_REFS_ALL || itype >= CLEAR_REFS_LAST)
		return -EINVAL;
	cp.type = (enum clear_refs_types)itype;

	task = get_proc_task(file->f_inode);
	if (!task)
		return -ESRCH;
	mm = get_task_mm(task);
	if (!mm)
		goto out_task;

	if (mmap_write_lock_killable(mm)) {
		count = (size_t)-EINTR;
		goto out_mm;
	}
	if (cp.type == CLEAR_REFS_MM_HIWATER_RSS) {
		mm->hiwater_rss = get_mm_rss(mm);
		goto out_unlock;
	}

	struct mmu_notifier_range range;
	if (cp.type == CLEAR_REFS_SOFT_DIRTY) {
		for (struct vm_area_struct *vma = find_vma(mm, 0); vma; vma = find_vma(mm, vma->vm_end)) {
			if (!(vma->vm_flags & VM_SOFTDIRTY))
				continue;
			vma->vm_flags &= ~VM_SOFTDIRTY;
			vma_set_page_prot(vma);
		}
		atomic_inc(&mm->tlb_flush_pending);
		mmu_notifier_range_init(&range, MMU_NOTIFY_SOFT_DIRTY, 0, nullptr, mm, 0, -1UL);
		mmu_notifier_invalidate_range_start(&range);
	}
	walk_page_range(mm, 0, -1UL, &clear_refs_walk_ops, &cp);
	if (cp.type == CLEAR_REFS_SOFT_DIRTY) {
		mmu_notifier_invalidate_range_end(&range);
		flush_tlb_mm(mm);
		atomic_dec(&mm->tlb_flush_pending);
	} else {
		// Accessed bits cleared without a flush would stay cached
		// in the TLB and never be set again.
		flush_tlb_mm(mm);
	}
out_unlock:
	mmap_write_unlock(mm);
out_mm:
	mmput(mm);
out_task:
	put_task_struct(task);
	return (ssize_t)count;
}

const struct file_operations proc_clear_refs_operations = {
	.llseek = noop_llseek,
	.write = clear_refs_write,
};

// ---- pagemap ----

#define PM_ENTRY_BYTES sizeof(u64)
#define PM_PFRAME_BITS 55
#define PM_PFRAME_MASK ((1ULL << PM_PFRAME_BITS) - 1)
#define PM_SOFT_DIRTY (1ULL << 55)
#define PM_MMAP_EXCLUSIVE (1ULL << 56)
#define PM_UFFD_WP (1ULL << 57)
#define PM_FILE (1ULL << 61)
#define PM_SWAP (1ULL << 62)
#define PM_PRESENT (1ULL << 63)
#define PAGEMAP_WALK_SIZE PMD_SIZE
#define PAGEMAP_WALK_MASK (~(PAGEMAP_WALK_SIZE - 1))
#define PAGEMAP_BUFFER_ENTRIES (PAGEMAP_WALK_SIZE >> PAGE_SHIFT)
#define PAGEMAP_SWAP_TYPE_BITS 5
// Returned by a callback when the buffer is full: ends the walk early.
#define PM_END_OF_BUFFER 1

struct pagemapread {
	unsigned int pos, len;
	u64 *buffer;
	bool show_pfn;
};

static int add_to_pagemap(u64 pme, struct pagemapread *pm)
{
	pm->buffer[pm->pos++] = pme;
	return pm->pos >= pm->len ? PM_END_OF_BUFFER : 0;
}

static int pagemap_pte_hole(unsigned long start, unsigned long end, int depth, struct mm_walk *walk)
{
	struct pagemapread *pm = (struct pagemapread *)walk->private_;
	unsigned long addr = start;
	int err = 0;

	(void)depth;
	while (addr < end) {
		struct vm_area_struct *vma = find_vma(walk->mm, addr);
		unsigned long hole_end = vma ? min(end, vma->vm_start) : end;
		u64 pme = 0;

		for (; addr < hole_end; addr += PAGE_SIZE) {
			err = add_to_pagemap(0, pm);
			if (err)
				return err;
		}
		if (!vma)
			break;
		if (vma->vm_flags & VM_SOFTDIRTY)
			pme = PM_SOFT_DIRTY;
		for (; addr < min(end, vma->vm_end); addr += PAGE_SIZE) {
			err = add_to_pagemap(pme, pm);
			if (err)
				return err;
		}
	}
	return err;
}

static u64 pte_to_pagemap_entry(struct pagemapread *pm, struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	u64 frame = 0, flags = 0;
	struct page *page = nullptr;
	bool migration = false;

	if (pte_present(pte)) {
		if (pm->show_pfn)
			frame = pte_pfn(pte);
		flags |= PM_PRESENT;
		page = vm_normal_page(vma, addr, pte);
		if (pte_soft_dirty(pte))
			flags |= PM_SOFT_DIRTY;
		if (pte_uffd_wp(pte))
			flags |= PM_UFFD_WP;
	} else if (is_swap_pte(pte)) {
		swp_entry_t entry = pte_to_swp_entry(pte);

		if (pte_swp_soft_dirty(pte))
			flags |= PM_SOFT_DIRTY;
		if (pte_swp_uffd_wp(pte))
			flags |= PM_UFFD_WP;
		if (pm->show_pfn)
			frame = swp_type(entry) | (swp_offset(entry) << PAGEMAP_SWAP_TYPE_BITS);
		flags |= PM_SWAP;
		migration = is_migration_entry(entry);
		if (is_pfn_swap_entry(entry))
			page = pfn_swap_entry_to_page(entry);
		if (is_pte_marker_entry(entry) && pte_swp_uffd_wp_any(pte))
			flags |= PM_UFFD_WP;
	}
	if (page && !PageAnon(page))
		flags |= PM_FILE;
	if (page && !migration && page_mapcount(page) == 1)
		flags |= PM_MMAP_EXCLUSIVE;
	if (vma->vm_flags & VM_SOFTDIRTY)
		flags |= PM_SOFT_DIRTY;
	return (frame & PM_PFRAME_MASK) | flags;
}

static int pagemap_pte_entry(pte_t *pte, unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	struct pagemapread *pm = (struct pagemapread *)walk->private_;

	(void)next;
	return add_to_pagemap(pte_to_pagemap_entry(pm, walk->vma, addr, ptep_get(pte)), pm);
}

// Huge-TLB entries join with the huge page service; such areas do not
// exist yet, and transparent huge entries are split by the walker.
static const struct mm_walk_ops pagemap_ops = {
	.pte_entry = pagemap_pte_entry,
	.pte_hole = pagemap_pte_hole,
};

static bool file_admin_capable(struct file *file)
{
	return security_capable(file->f_cred, &init_user_ns, CAP_SYS_ADMIN, CAP_OPT_NONE) == 0;
}

static ssize_t pagemap_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	struct pagemapread pm;
	unsigned long src, svpfn, start_vaddr, end_vaddr;
	ssize_t ret = 0, copied = 0;

	if (!mm || !mmget_not_zero(mm))
		return 0;
	ret = -EINVAL;
	if ((*ppos % PM_ENTRY_BYTES) || (count % PM_ENTRY_BYTES))
		goto out_mm;
	ret = 0;
	if (!count)
		goto out_mm;

	pm.show_pfn = file_admin_capable(file);
	pm.len = PAGEMAP_BUFFER_ENTRIES;
	pm.buffer = (u64 *)kmalloc_array(pm.len, PM_ENTRY_BYTES, GFP_KERNEL);
	ret = -ENOMEM;
	if (!pm.buffer)
		goto out_mm;

	src = (unsigned long)*ppos;
	svpfn = src / PM_ENTRY_BYTES;
	end_vaddr = mm->task_size;
	// A page number past the address space reads nothing.
	if (svpfn > (end_vaddr >> PAGE_SHIFT))
		start_vaddr = end_vaddr;
	else
		start_vaddr = svpfn << PAGE_SHIFT;

	ret = 0;
	while (count && start_vaddr < end_vaddr) {
		unsigned long end;
		size_t len;

		pm.pos = 0;
		end = (start_vaddr + PAGEMAP_WALK_SIZE) & PAGEMAP_WALK_MASK;
		if (end < start_vaddr || end > end_vaddr)
			end = end_vaddr;
		ret = mmap_read_lock_killable(mm);
		if (ret)
			goto out_free;
		ret = walk_page_range(mm, start_vaddr, end, &pagemap_ops, &pm);
		mmap_read_unlock(mm);
		start_vaddr = end;

		len = min_t(size_t, count, (size_t)pm.pos * PM_ENTRY_BYTES);
		if (copy_to_user(buf, pm.buffer, len)) {
			ret = -EFAULT;
			goto out_free;
		}
		copied += (ssize_t)len;
		buf += len;
		count -= len;
	}
	*ppos += copied;
	if (!ret || ret == PM_END_OF_BUFFER)
		ret = copied;

out_free:
	kfree(pm.buffer);
out_mm:
	mmput(mm);
	return ret;
}

static int pagemap_open(struct inode *inode, struct file *file)
{
	struct mm_struct *mm = proc_mem_open(inode, PTRACE_MODE_READ);

	if (IS_ERR(mm))
		return (int)PTR_ERR(mm);
	file->private_data = mm;
	return 0;
}

static int pagemap_release(struct inode *inode, struct file *file)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;

	(void)inode;
	if (mm)
		mmdrop(mm);
	return 0;
}

// Whence 0 sets the position and 1 adds to it; any value is accepted, so
// the whole address range is reachable.
static loff_t mem_lseek(struct file *file, loff_t offset, int orig)
{
	switch (orig) {
	case SEEK_SET:
		file->f_pos = offset;
		break;
	case SEEK_CUR:
		file->f_pos += offset;
		break;
	default:
		return -EINVAL;
	}
	return file->f_pos;
}

const struct file_operations proc_pagemap_operations = {
	.llseek = mem_lseek,
	.read = pagemap_read,
	.open = pagemap_open,
	.release = pagemap_release,
};

} // extern "C"
