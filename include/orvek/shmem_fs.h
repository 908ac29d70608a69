// shmem: the files of tmpfs and the kernel's shared memory, and the parts
// the mapping code calls.
#pragma once

#include <orvek/compiler.h>
#include <orvek/fs.h>
#include <orvek/list.h>
#include <orvek/mm_types.h>
#include <orvek/percpu_counter.h>
#include <orvek/spinlock.h>
#include <orvek/time64.h>
#include <orvek/types.h>
#include <orvek/uidgid.h>

struct address_space;
struct address_space_operations;
struct file;
struct folio;
struct fs_context;
struct inode;
struct mempolicy;
struct vfsmount;
struct vm_area_struct;
struct vm_fault;
struct wait_queue_head;

#define TMPFS_MAGIC 0x01021994
// Inode numbers the internal mount hands each CPU at a time.
#define SHMEM_INO_BATCH 1024

// Huge-folio policies of a mount (and the two global overrides).
#define SHMEM_HUGE_NEVER 0
#define SHMEM_HUGE_ALWAYS 1
#define SHMEM_HUGE_WITHIN_SIZE 2
#define SHMEM_HUGE_ADVISE 3
#define SHMEM_HUGE_DENY (-1)
#define SHMEM_HUGE_FORCE (-2)

// File attribute flags tmpfs keeps (fsflags).
#define FS_IMMUTABLE_FL 0x10U
#define FS_APPEND_FL 0x20U
#define FS_NODUMP_FL 0x40U
#define FS_NOATIME_FL 0x80U
#define SHMEM_MAX_INDEX ((1UL << 51) - 1)
// Every name in a tmpfs directory counts this much in its size.
#define BOGO_DIRENT_SIZE 20
// Symbolic-link targets shorter than this (with the NUL) live in the inode.
#define SHORT_SYMLINK_LEN 128

// One shmem inode. The counts are guarded by lock (interrupts off).
struct shmem_inode_info {
	spinlock_t lock;
	unsigned int seals; // F_SEAL_*; changed under the inode lock
	unsigned long flags; // VM_NORESERVE (charged page by page), VM_LOCKED
	unsigned long alloced; // pages in the cache (and in swap); lock
	unsigned long swapped; // pages in swap; lock
	struct list_head shrinklist;
	struct list_head swaplist;
	void *policy; // shared NUMA policy; none until memory policies exist
	struct list_head xattrs;
	atomic_t stop_eviction;
	struct timespec64 i_crtime;
	unsigned int fsflags;
	struct inode vfs_inode;
};

// One tmpfs superblock.
struct shmem_sb_info {
	unsigned long max_blocks; // 0: unlimited
	// Pages charged to files of this superblock. Charges test and add
	// under stat_lock so that racing writers cannot both pass the limit;
	// uncharges need no lock.
	struct percpu_counter used_blocks;
	unsigned long max_inodes; // 0: unlimited
	unsigned long free_inodes; // stat_lock
	raw_spinlock_t stat_lock;
	umode_t mode;
	unsigned char huge;
	kuid_t uid;
	kgid_t gid;
	bool full_inums;
	unsigned long next_ino; // stat_lock
	unsigned long *ino_batch; // internal mount only
	struct mempolicy *mpol; // stat_lock
	spinlock_t shrinklist_lock;
	struct list_head shrinklist; // shrinklist_lock
	unsigned long shrinklist_len; // shrinklist_lock
};

// The parameters of a tmpfs mount being set up (fs_private of its context).
struct shmem_options {
	unsigned long long blocks;
	unsigned long long inodes;
	struct mempolicy *mpol;
	kuid_t uid;
	kgid_t gid;
	umode_t mode;
	bool full_inums;
	int huge;
	int seen;
#define SHMEM_SEEN_BLOCKS 1
#define SHMEM_SEEN_INODES 2
#define SHMEM_SEEN_HUGE 4
#define SHMEM_SEEN_INUMS 8
};

// A fallocate in progress, published in i_private under i_lock while the
// caller holds the inode lock.
struct shmem_falloc {
	struct wait_queue_head *waitq; // hole punch: faults in the range wait here
	unsigned long start;
	unsigned long next;
	unsigned long nr_falloced;
	unsigned long nr_unswapped;
};

// Request modes of shmem_get_folio_gfp.
enum sgp_type {
	SGP_READ = 0,
	SGP_NOALLOC = 1,
	SGP_CACHE = 2,
	SGP_WRITE = 3,
	SGP_FALLOC = 4,
};

static inline struct shmem_inode_info *SHMEM_I(struct inode *inode)
{
	return container_of(inode, struct shmem_inode_info, vfs_inode);
}

static inline struct shmem_sb_info *SHMEM_SB(struct super_block *sb)
{
	return (struct shmem_sb_info *)sb->s_fs_info;
}

__BEGIN_DECLS
extern const struct address_space_operations shmem_aops;
extern struct vfsmount *shm_mnt;
bool shmem_mapping(struct address_space *mapping);
bool vma_is_shmem(struct vm_area_struct *vma);
void shmem_init(void);
int shmem_init_fs_context(struct fs_context *fc);
unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				      unsigned long pgoff, unsigned long flags);
// Backs a shared anonymous area with a shared-memory object: 0 or an error.
int shmem_zero_setup(struct vm_area_struct *vma);
struct file *shmem_file_setup(const char *name, loff_t size, unsigned long flags);
struct file *shmem_kernel_file_setup(const char *name, loff_t size, unsigned long flags);
struct file *shmem_file_setup_with_mnt(struct vfsmount *mnt, const char *name, loff_t size, unsigned long flags);
int shmem_get_folio_gfp(struct inode *inode, unsigned long index, struct folio **foliop, enum sgp_type sgp,
			gfp_t gfp, struct vm_area_struct *vma, struct vm_fault *vmf, vm_fault_t *fault_type);
int shmem_get_folio(struct inode *inode, unsigned long index, struct folio **foliop, enum sgp_type sgp);
void shmem_truncate_range(struct inode *inode, loff_t lstart, loff_t lend);
struct inode *shmem_get_inode(struct super_block *sb, struct inode *dir, umode_t mode, dev_t dev,
			      unsigned long flags);
// The option parsing of a tmpfs context, exposed for its host test.
int shmem_parse_one(struct fs_context *fc, struct fs_parameter *param);
int shmem_parse_options(struct fs_context *fc, void *data);
// The bytes of a "size" value: a number with an optional K, M, G, T, P or
// E suffix, or a percentage of ram_pages pages. false for anything else.
bool shmem_parse_size(const char *str, unsigned long ram_pages, unsigned long long *bytes);
__END_DECLS
