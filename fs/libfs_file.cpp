// The file half of the simple file-system library: copies between user
// buffers and kernel buffers at a file position, transaction and
// attribute files, the page-cache operations of files kept only in
// memory, and the generic fsync helpers.
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/highmem.h>
#include <orvek/kstrtox.h>
#include <orvek/libfs.h>
#include <orvek/mm.h>
#include <orvek/pagemap.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>
#include <orvek/writeback.h>

#include "internal.h"

// ---- buffer copies ----

// A partial user copy still counts: the position advances by what was
// copied, and only a copy of nothing is -EFAULT.
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;
	size_t ret;

	if (pos < 0)
		return -EINVAL;
	if ((u64)pos >= available || !count)
		return 0;
	if (count > available - (size_t)pos)
		count = available - (size_t)pos;
	ret = copy_to_user(to, (const char *)from + pos, count);
	if (ret == count)
		return -EFAULT;
	count -= ret;
	*ppos = pos + (loff_t)count;
	return (ssize_t)count;
}

ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from, size_t count)
{
	loff_t pos = *ppos;
	size_t res;

	if (pos < 0)
		return -EINVAL;
	if ((u64)pos >= available || !count)
		return 0;
	if (count > available - (size_t)pos)
		count = available - (size_t)pos;
	res = copy_from_user((char *)to + pos, from, count);
	if (res == count)
		return -EFAULT;
	count -= res;
	*ppos = pos + (loff_t)count;
	return (ssize_t)count;
}

ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;

	if (pos < 0)
		return -EINVAL;
	if ((u64)pos >= available)
		return 0;
	if (count > available - (size_t)pos)
		count = available - (size_t)pos;
	memcpy(to, (const char *)from + pos, count);
	*ppos = pos + (loff_t)count;
	return (ssize_t)count;
}

// ---- transaction files ----

// Guards attaching a transaction page to its file: one per open file.
static DEFINE_SPINLOCK(simple_transaction_lock);

// The zeroed page keeps a terminator after the longest request.
char *simple_transaction_get(struct file *file, const char __user *buf, size_t size)
{
	struct simple_transaction_argresp *ar;

	if (size > SIMPLE_TRANSACTION_LIMIT - 1)
		return (char *)ERR_PTR(-EFBIG);
	ar = (struct simple_transaction_argresp *)get_zeroed_page(GFP_KERNEL);
	if (!ar)
		return (char *)ERR_PTR(-ENOMEM);
	spin_lock(&simple_transaction_lock);
	if (file->private_data) {
		spin_unlock(&simple_transaction_lock);
		free_page((unsigned long)ar);
		return (char *)ERR_PTR(-EBUSY);
	}
	file->private_data = ar;
	spin_unlock(&simple_transaction_lock);
	// A failed copy leaves the page attached; release frees it.
	if (copy_from_user(ar->data, buf, size))
		return (char *)ERR_PTR(-EFAULT);
	return ar->data;
}

// The answer is published before its length: readers load size, then data.
void simple_transaction_set(struct file *file, size_t n)
{
	struct simple_transaction_argresp *ar = (struct simple_transaction_argresp *)file->private_data;

	BUG_ON(n > SIMPLE_TRANSACTION_LIMIT);
	smp_mb();
	ar->size = (ssize_t)n;
}

ssize_t simple_transaction_read(struct file *file, char __user *buf, size_t size, loff_t *pos)
{
	struct simple_transaction_argresp *ar = (struct simple_transaction_argresp *)file->private_data;

	if (!ar)
		return 0;
	return simple_read_from_buffer(buf, size, pos, ar->data, (size_t)READ_ONCE(ar->size));
}

int simple_transaction_release(struct inode *inode, struct file *file)
{
	(void)inode;
	free_page((unsigned long)file->private_data);
	return 0;
}

// ---- attribute files ----

int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt)
{
	struct simple_attr *attr;

	attr = (struct simple_attr *)kzalloc(sizeof(*attr), GFP_KERNEL);
	if (!attr)
		return -ENOMEM;
	attr->get = get;
	attr->set = set;
	attr->data = inode->i_private;
	attr->fmt = fmt;
	mutex_init(&attr->mutex);
	file->private_data = attr;
	return nonseekable_open(inode, file);
}

int simple_attr_release(struct inode *inode, struct file *file)
{
	(void)inode;
	kfree(file->private_data);
	return 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// A read that continues (position not 0) shows the text formatted for the
// first part, so a value changing between calls never mixes digits.
ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos)
{
	struct simple_attr *attr = (struct simple_attr *)file->private_data;
	size_t size;
	ssize_t ret;

	if (!attr->get)
		return -EACCES;
	ret = mutex_lock_interruptible(&attr->mutex);
	if (ret)
		return ret;
	if (*ppos && attr->get_buf[0]) {
		size = strlen(attr->get_buf);
	} else {
		u64 val;

		ret = attr->get(attr->data, &val);
		if (ret)
			goto out;
		size = (size_t)scnprintf(attr->get_buf, sizeof(attr->get_buf), attr->fmt, (unsigned long long)val);
	}
	ret = simple_read_from_buffer(buf, len, ppos, attr->get_buf, size);
out:
	mutex_unlock(&attr->mutex);
	return ret;
}
#pragma GCC diagnostic pop

static ssize_t simple_attr_write_xsigned(struct file *file, const char __user *buf, size_t len, loff_t *ppos,
					 bool is_signed)
{
	struct simple_attr *attr = (struct simple_attr *)file->private_data;
	unsigned long long val;
	size_t size;
	ssize_t ret;

	(void)ppos;
	if (!attr->set)
		return -EACCES;
	ret = mutex_lock_interruptible(&attr->mutex);
	if (ret)
		return ret;
	ret = -EFAULT;
	size = min_t(size_t, sizeof(attr->set_buf) - 1, len);
	if (copy_from_user(attr->set_buf, buf, size))
		goto out;
	attr->set_buf[size] = '\0';
	if (is_signed)
		ret = kstrtoll(attr->set_buf, 0, (long long *)&val);
	else
		ret = kstrtoull(attr->set_buf, 0, &val);
	if (ret)
		goto out;
	ret = attr->set(attr->data, val);
	if (ret == 0)
		ret = (ssize_t)len; // the whole write, whatever part was parsed
out:
	mutex_unlock(&attr->mutex);
	return ret;
}

ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos)
{
	return simple_attr_write_xsigned(file, buf, len, ppos, false);
}

ssize_t simple_attr_write_signed(struct file *file, const char __user *buf, size_t len, loff_t *ppos)
{
	return simple_attr_write_xsigned(file, buf, len, ppos, true);
}

// ---- page cache of files kept only in memory ----

static void folio_zero_bytes(struct folio *folio, size_t offset, size_t length)
{
	while (length) {
		size_t pg = offset >> PAGE_SHIFT, in = offset & (PAGE_SIZE - 1);
		size_t n = min_t(size_t, length, PAGE_SIZE - in);

		memzero_page(folio_page(folio, pg), in, n);
		offset += n;
		length -= n;
	}
}

// A page that was never written reads as zeros.
int simple_read_folio(struct file *file, struct folio *folio)
{
	(void)file;
	folio_zero_bytes(folio, 0, folio_size(folio));
	folio_mark_uptodate(folio);
	folio_unlock(folio);
	return 0;
}

int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		       struct page **pagep, void **fsdata)
{
	struct page *page;

	(void)file, (void)fsdata;
	page = grab_cache_page_write_begin(mapping, (unsigned long)(pos >> PAGE_SHIFT));
	if (!page)
		return -ENOMEM;
	*pagep = page;
	if (!folio_test_uptodate(page_folio(page)) && len != PAGE_SIZE) {
		size_t from = (size_t)pos & (PAGE_SIZE - 1);

		memzero_page(page, 0, from);
		if (from + len < PAGE_SIZE)
			memzero_page(page, from + len, PAGE_SIZE - from - len);
	}
	return 0;
}

// A short copy into a page that was not up to date leaves zeros where the
// copy fell short, so the page can be marked up to date as a whole.
int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		     struct page *page, void *fsdata)
{
	struct folio *folio = page_folio(page);
	struct inode *inode = mapping->host;
	loff_t last_pos = pos + copied;

	(void)file, (void)fsdata;
	if (!folio_test_uptodate(folio)) {
		if (copied < len) {
			size_t from = (size_t)pos & (PAGE_SIZE - 1);

			memzero_page(page, from + copied, len - copied);
		}
		folio_mark_uptodate(folio);
	}
	if (last_pos > inode->i_size)
		i_size_write(inode, last_pos);
	set_page_dirty(page);
	unlock_page(page);
	put_page(page);
	return (int)copied;
}

const struct address_space_operations ram_aops = {
	.read_folio = simple_read_folio,
	.dirty_folio = noop_dirty_folio,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

// ---- fsync ----

// The inode lock covers only the buffer and inode write-back, not the
// range write-back or the error report.
int __generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file->f_mapping->host;
	int err, ret;

	err = file_write_and_wait_range(file, start, end);
	if (err)
		return err;
	inode_lock(inode);
	ret = sync_mapping_buffers(inode->i_mapping);
	if (inode->i_state & I_DIRTY_ALL) {
		if (!datasync || (inode->i_state & I_DIRTY_DATASYNC)) {
			err = sync_inode_metadata(inode, 1);
			if (ret == 0)
				ret = err;
		}
	}
	inode_unlock(inode);
	err = file_check_and_advance_wb_err(file);
	if (ret == 0)
		ret = err;
	return ret;
}

int generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file->f_mapping->host;
	int err;

	err = __generic_file_fsync(file, start, end, datasync);
	if (err)
		return err;
	return blkdev_issue_flush(inode->i_sb->s_bdev);
}

// Its presence in a mapping's operations tells open and fcntl that direct
// I/O is supported.
ssize_t noop_direct_IO(struct kiocb *iocb, struct iov_iter *iter)
{
	(void)iocb, (void)iter;
	return -EINVAL;
}

int simple_nosetlease(struct file *file, long arg, struct file_lock **flp, void **priv)
{
	(void)file, (void)arg, (void)flp, (void)priv;
	return -EINVAL;
}

// Called after a direct write whose tail went through the page cache; the
// I/O position already counts both parts.
ssize_t direct_write_fallback(struct kiocb *iocb, struct iov_iter *iter, ssize_t direct_written,
			      ssize_t buffered_written)
{
	struct address_space *mapping = iocb->ki_filp->f_mapping;
	loff_t pos, end;
	int err;

	(void)iter;
	if (buffered_written < 0)
		return direct_written ? direct_written : buffered_written;
	pos = iocb->ki_pos - buffered_written;
	end = iocb->ki_pos - 1;
	err = filemap_write_and_wait_range(mapping, pos, end);
	if (err < 0) {
		iocb->ki_pos -= buffered_written;
		return direct_written ? direct_written : err;
	}
	// The cache and later direct reads agree once the clean pages go.
	invalidate_mapping_pages(mapping, (unsigned long)(pos >> PAGE_SHIFT), (unsigned long)(end >> PAGE_SHIFT));
	return direct_written + buffered_written;
}

// The last block's 512-byte sector number must fit 64 bits.
int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks)
{
	u64 last_fs_block = num_blocks - 1;

	if (unlikely(num_blocks == 0))
		return 0;
	if (blocksize_bits < 9 || blocksize_bits > PAGE_SHIFT)
		return -EINVAL;
	if (last_fs_block > (~0ULL >> (blocksize_bits - 9)))
		return -EFBIG;
	return 0;
}

// The counter steps by 2; its low bit says someone has seen the current
// value. Unseen changes need no new value.
bool inode_maybe_inc_iversion(struct inode *inode, bool force)
{
	s64 cur, new_;

	smp_mb();
	cur = atomic64_read(&inode->i_version);
	do {
		if (!force && !(cur & 1))
			return false;
		new_ = (cur & ~1LL) + 2;
	} while (!atomic64_try_cmpxchg(&inode->i_version, &cur, new_));
	return true;
}
