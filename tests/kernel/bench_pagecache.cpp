// Cost of the buffered paths on a cached page: a 4 KiB read and a 4 KiB
// overwrite through a memory file's chunk writers. Run under "-icount
// shift=0 -smp 1" (bench/pagecache), where the time-stamp counter advances
// one per guest instruction, so the figures are instructions per
// operation. It prints and never fails.
#include <orvek/fs.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/pagemap.h>
#include <orvek/printk.h>
#include <orvek/string.h>
#include <orvek/uio.h>

namespace {

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

constexpr int ROUNDS = 2000;

template <typename F> u64 per_round(F body)
{
	u64 start = rdtsc_ordered();
	for (int i = 0; i < ROUNDS; i++) {
		body();
		barrier();
	}
	return (rdtsc_ordered() - start) / ROUNDS;
}

struct address_space mapping;
alignas(struct inode) unsigned char inode_storage[sizeof(struct inode)];
alignas(struct file) unsigned char file_storage[sizeof(struct file)];

int write_begin(struct file *, struct address_space *m, loff_t pos, unsigned, struct page **pagep, void **)
{
	struct folio *folio = __filemap_get_folio(m, (unsigned long)pos >> PAGE_SHIFT,
						  GETF_LOCK | GETF_CREAT | GETF_WRITE, GFP_KERNEL);
	if (!folio)
		return -ENOMEM;
	*pagep = &folio->page;
	return 0;
}

int write_end(struct file *, struct address_space *m, loff_t pos, unsigned, unsigned copied, struct page *page,
	      void *)
{
	struct folio *folio = page_folio(page);

	folio_mark_uptodate(folio);
	if (pos + copied > m->host->i_size)
		m->host->i_size = pos + copied;
	folio_mark_dirty(folio);
	folio_unlock(folio);
	folio_put(folio);
	return (int)copied;
}

const struct address_space_operations aops = {.write_begin = write_begin, .write_end = write_end};

} // namespace

KTEST(bench_pagecache, read_and_overwrite)
{
	(void)t;
	static char buf[PAGE_SIZE];
	struct inode *inode = (struct inode *)inode_storage;
	struct file *file = (struct file *)file_storage;

	address_space_init_once(&mapping);
	mapping.a_ops = &aops;
	mapping.host = inode;
	spin_lock_init(&inode->i_lock);
	spin_lock_init(&file->f_lock);
	file->f_mapping = &mapping;
	// The file has no path: no access-time update to make on reads.
	file->f_flags = O_NO_ATIME_UPDATE;
	file_ra_state_init(&file->f_ra, &mapping);

	auto io = [&](bool write) {
		struct kiocb kiocb = {};
		struct kvec kv = {buf, PAGE_SIZE};
		struct iov_iter iter;

		kiocb.ki_filp = file;
		iov_iter_kvec(&iter, write ? ITER_SOURCE : ITER_DEST, &kv, 1, PAGE_SIZE);
		if (write)
			generic_perform_write(&kiocb, &iter);
		else
			generic_file_read_iter(&kiocb, &iter);
	};

	io(true);
	u64 empty = per_round([] {});
	u64 rd = per_round([&] { io(false); });
	u64 wr = per_round([&] { io(true); });
	pr_info("bench_pagecache: 4 KiB read of a cached page: %llu instructions\n", rd - empty);
	pr_info("bench_pagecache: 4 KiB overwrite of a cached page: %llu instructions\n", wr - empty);
	truncate_inode_pages_final(&mapping);
}
