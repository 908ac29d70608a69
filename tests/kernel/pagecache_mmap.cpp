// File mappings made through the mmap body: the checks of open mode,
// flags and writers, the area's file reference and interval-tree entry,
// faults that read through the page cache, and SIGBUS past end of file.
//
// Each case runs in a kernel thread that borrows a fresh address space,
// maps a test file of 2 pages and 100 bytes whose page i holds the byte
// (i + 1), and reads the mapping with get_user.
#include <arch/uaccess.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/highmem.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include "mm_job.h"
#include <orvek/maple_tree.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/pagemap.h>
#include <orvek/resource.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/shmem_fs.h>
#include <orvek/mount.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>

namespace {

constexpr long FILE_SIZE = 2 * PAGE_SIZE + 100;
// Starting reference count of the test file: the test never owns the
// last reference, so no release runs on the static storage.
constexpr long BASE_REFS = 100;

void run_in_mm(struct ktest *t, void (*fn)(struct job *))
{
	struct mm_struct *mm = mm_alloc();

	KT_EXPECT(mm);
	if (!mm)
		return;
	run_job(t, mm, fn, "pc-mmap");
	mmput(mm);
}

int fill_read_folio(struct file *file, struct folio *folio)
{
	(void)file;
	memset(folio_address(folio), (int)(folio->page.index + 1), PAGE_SIZE);
	folio_mark_uptodate(folio);
	folio_unlock(folio);
	return 0;
}

const struct address_space_operations fill_aops = {
	.read_folio = fill_read_folio,
	.dirty_folio = filemap_dirty_folio,
};

int failing_mmap(struct file *file, struct vm_area_struct *vma)
{
	(void)file, (void)vma;
	return -EIO;
}

const struct file_operations map_fops = {.mmap = generic_file_mmap};
const struct file_operations nomap_fops = {};
const struct file_operations failing_fops = {.mmap = failing_mmap};

alignas(struct inode) unsigned char inode_storage[sizeof(struct inode)];
alignas(struct super_block) unsigned char sb_storage[sizeof(struct super_block)];
alignas(struct file) unsigned char file_storage[sizeof(struct file)];

struct inode *test_inode(void)
{
	return (struct inode *)inode_storage;
}

struct file *test_file(void)
{
	return (struct file *)file_storage;
}

// A fresh regular file opened with mode and served by fops.
void setup_file(fmode_t mode, const struct file_operations *fops)
{
	struct inode *inode = test_inode();
	struct file *f = test_file();

	memset(inode, 0, sizeof(*inode));
	spin_lock_init(&inode->i_lock);
	inode->i_mode = S_IFREG | 0644;
	// A superblock for the time stamps only; the times are not kept.
	struct super_block *sb = (struct super_block *)sb_storage;
	memset(sb, 0, sizeof(*sb));
	sb->s_time_gran = 1;
	sb->s_time_min = LLONG_MIN;
	sb->s_time_max = LLONG_MAX;
	inode->i_sb = sb;
	inode->i_flags = IF_NO_CMTIME;
	inode->i_size = FILE_SIZE;
	address_space_init_once(&inode->i_data);
	inode->i_data.host = inode;
	inode->i_data.a_ops = &fill_aops;
	inode->i_mapping = &inode->i_data;

	memset(f, 0, sizeof(*f));
	spin_lock_init(&f->f_lock);
	atomic_long_set(&f->f_count, BASE_REFS);
	f->f_mode = mode;
	// Not on any mount: no access time to keep.
	f->f_flags = O_NO_ATIME_UPDATE;
	f->f_op = fops;
	f->f_inode = inode;
	// Any mount that allows execution serves the exec checks; the file
	// holds no references on it and is never released.
	f->f_path.mnt = shm_mnt;
	f->f_path.dentry = shm_mnt->mnt_root;
	f->f_mapping = &inode->i_data;
	file_ra_state_init(&f->f_ra, f->f_mapping);
}

void teardown_file(void)
{
	truncate_inode_pages_final(&test_inode()->i_data);
}

long map_file(unsigned long prot, unsigned long flags, unsigned long pgoff = 0, unsigned long len = 4 * PAGE_SIZE)
{
	return (long)vm_mmap_pgoff(test_file(), 0, len, prot, flags, pgoff);
}

struct vm_area_struct *area_at(struct mm_struct *mm, unsigned long addr)
{
	mmap_read_lock(mm);
	struct vm_area_struct *vma = vma_lookup(mm, addr);
	mmap_read_unlock(mm);
	return vma;
}

bool in_file_tree(struct vm_area_struct *vma)
{
	struct address_space *mapping = &test_inode()->i_data;
	bool found = false;

	i_mmap_lock_read(mapping);
	for (struct vm_area_struct *v = vma_interval_tree_iter_first(&mapping->i_mmap, 0, ULONG_MAX); v;
	     v = vma_interval_tree_iter_next(v, 0, ULONG_MAX))
		found = found || v == vma;
	i_mmap_unlock_read(mapping);
	return found;
}

void shared_read_mapping(struct job *j)
{
	struct ktest *t = j->t;
	struct address_space *mapping = &test_inode()->i_data;

	setup_file(FM_READ | FM_WRITE, &map_fops);
	long addr = map_file(PROT_READ, MAP_SHARED);
	KT_EXPECT(addr > 0);
	if (addr <= 0)
		return;
	struct vm_area_struct *vma = area_at(j->mm, (unsigned long)addr);
	KT_EXPECT(vma && vma->vm_file == test_file());
	if (!vma)
		return;
	KT_EXPECT_EQ(vma->vm_flags & (VM_SHARED | VM_MAYSHARE | VM_MAYWRITE), VM_SHARED | VM_MAYSHARE | VM_MAYWRITE);
	KT_EXPECT(vma->vm_ops == &generic_file_vm_ops);
	KT_EXPECT(in_file_tree(vma));
	KT_EXPECT_EQ(atomic_long_read(&test_file()->f_count), BASE_REFS + 1);
	KT_EXPECT_EQ(atomic_read(&mapping->i_mmap_writable), 1);

	// Each page of the file is read in by a fault; the last, partial
	// page too. A page past the end is SIGBUS, which a kernel access
	// sees as a fault.
	for (unsigned long i = 0; i < 3; i++) {
		unsigned char c = 0;
		KT_EXPECT_EQ(get_user(c, (unsigned char __user *)(addr + i * PAGE_SIZE + 50)), 0);
		KT_EXPECT_EQ(c, i + 1);
	}
	unsigned char c;
	KT_EXPECT_EQ(get_user(c, (unsigned char __user *)(addr + 3 * PAGE_SIZE)), -EFAULT);
	KT_EXPECT(mapping->nrpages >= 3);

	// Unmapping drops the reference, the tree entry and the writer.
	KT_EXPECT_EQ(vm_munmap((unsigned long)addr, 4 * PAGE_SIZE), 0);
	KT_EXPECT_EQ(atomic_long_read(&test_file()->f_count), BASE_REFS);
	KT_EXPECT(RB_EMPTY_ROOT(&mapping->i_mmap.rb_root));
	KT_EXPECT_EQ(atomic_read(&mapping->i_mmap_writable), 0);
	teardown_file();
}

void writes_shared_and_private(struct job *j)
{
	struct ktest *t = j->t;
	struct address_space *mapping = &test_inode()->i_data;

	setup_file(FM_READ | FM_WRITE, &map_fops);
	long shared = map_file(PROT_READ | PROT_WRITE, MAP_SHARED);
	long priv = map_file(PROT_READ | PROT_WRITE, MAP_PRIVATE);
	KT_EXPECT(shared > 0 && priv > 0);
	if (shared <= 0 || priv <= 0)
		return;

	// A private write copies: the file keeps its byte, the shared view
	// too. A shared write lands in the cached folio and dirties it.
	KT_EXPECT_EQ(put_user((unsigned char)0x77, (unsigned char __user *)priv), 0);
	KT_EXPECT_EQ(put_user((unsigned char)0x55, (unsigned char __user *)(shared + PAGE_SIZE)), 0);
	unsigned char c = 0;
	KT_EXPECT_EQ(get_user(c, (unsigned char __user *)shared), 0);
	KT_EXPECT_EQ(c, 1);
	KT_EXPECT_EQ(get_user(c, (unsigned char __user *)priv), 0);
	KT_EXPECT_EQ(c, 0x77);

	struct folio *folio = filemap_get_folio(mapping, 1);
	KT_EXPECT(folio != nullptr);
	if (folio) {
		KT_EXPECT_EQ(*(unsigned char *)folio_address(folio), 0x55);
		KT_EXPECT(folio_test_dirty(folio));
		folio_put(folio);
	}
	folio = filemap_get_folio(mapping, 0);
	KT_EXPECT(folio != nullptr);
	if (folio) {
		KT_EXPECT_EQ(*(unsigned char *)folio_address(folio), 1);
		folio_put(folio);
	}
	KT_EXPECT_EQ(vm_munmap((unsigned long)shared, 4 * PAGE_SIZE), 0);
	KT_EXPECT_EQ(vm_munmap((unsigned long)priv, 4 * PAGE_SIZE), 0);
	KT_EXPECT_EQ(atomic_long_read(&test_file()->f_count), BASE_REFS);
	teardown_file();
}

void refusals(struct job *j)
{
	struct ktest *t = j->t;
	static const struct {
		fmode_t mode;
		const struct file_operations *fops;
		unsigned long prot, flags, pgoff;
		int writers; // i_mmap_writable before the call
		long want;
	} cases[] = {
		{FM_READ, &map_fops, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0, -EACCES},
		{FM_WRITE, &map_fops, PROT_READ, MAP_PRIVATE, 0, 0, -EACCES},
		{FM_READ | FM_WRITE, &nomap_fops, PROT_READ, MAP_PRIVATE, 0, 0, -ENODEV},
		{FM_READ | FM_WRITE, &map_fops, PROT_READ, MAP_PRIVATE | MAP_GROWSDOWN, 0, 0, -EINVAL},
		{FM_READ | FM_WRITE, &map_fops, PROT_READ, MAP_SHARED_VALIDATE | MAP_SYNC, 0, 0, -EOPNOTSUPP},
		{FM_READ | FM_WRITE, &map_fops, PROT_READ, 0xf, 0, 0, -EINVAL},
		{FM_READ | FM_WRITE, &map_fops, PROT_READ, MAP_SHARED, 1UL << 52, 0, -EOVERFLOW},
		{FM_READ | FM_WRITE, &map_fops, PROT_READ | PROT_WRITE, MAP_SHARED, 0, -1, -EPERM},
		{FM_READ | FM_WRITE, &failing_fops, PROT_READ, MAP_PRIVATE, 0, 0, -EIO},
	};

	for (const auto &c : cases) {
		setup_file(c.mode, c.fops);
		atomic_set(&test_inode()->i_data.i_mmap_writable, c.writers);
		KT_EXPECT_EQ(map_file(c.prot, c.flags, c.pgoff), c.want);
		// Nothing stays behind: no area, no reference, the writers'
		// count as it was.
		KT_EXPECT(mtree_empty(&j->mm->mm_mt));
		KT_EXPECT_EQ(atomic_long_read(&test_file()->f_count), BASE_REFS);
		KT_EXPECT_EQ(atomic_read(&test_inode()->i_data.i_mmap_writable), c.writers);
		teardown_file();
	}

	// Plain MAP_SHARED accepts flags the file does not support. A
	// read-only file shared keeps VM_MAYSHARE only, so it can never
	// become writable.
	setup_file(FM_READ, &map_fops);
	long addr = map_file(PROT_READ, MAP_SHARED | MAP_SYNC);
	KT_EXPECT(addr > 0);
	struct vm_area_struct *vma = addr > 0 ? area_at(j->mm, (unsigned long)addr) : nullptr;
	KT_EXPECT(vma != nullptr);
	if (vma) {
		KT_EXPECT_EQ(vma->vm_flags & (VM_SHARED | VM_MAYSHARE | VM_MAYWRITE), VM_MAYSHARE);
		KT_EXPECT_EQ(atomic_read(&test_inode()->i_data.i_mmap_writable), 0);
		KT_EXPECT_EQ(vm_munmap((unsigned long)addr, 4 * PAGE_SIZE), 0);
	}
	KT_EXPECT_EQ(atomic_long_read(&test_file()->f_count), BASE_REFS);
	teardown_file();
}

} // namespace

KTEST(pagecache_mmap, shared_read_mapping)
{
	run_in_mm(t, shared_read_mapping);
}

KTEST(pagecache_mmap, writes_shared_and_private)
{
	run_in_mm(t, writes_shared_and_private);
}

KTEST(pagecache_mmap, refusals)
{
	run_in_mm(t, refusals);
}
