// Symbolic links: texts kept in page 0 of the link inode's own page
// cache, and readlink(2) for every kind of link.
#include <arch/ptrace.h>
#include <orvek/dcache.h>
#include <orvek/delayed_call.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/mm.h>
#include <orvek/namei.h>
#include <orvek/pagemap.h>
#include <orvek/path.h>
#include <orvek/sched.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/writeback.h>
#include <uapi/orvek/fcntl.h>

#include "internal.h"

#ifndef PF_MEMALLOC_NOFS
#define PF_MEMALLOC_NOFS 0x00040000 // allocations act as if __GFP_FS were clear
#endif

void page_put_link(void *arg)
{
	put_page((struct page *)arg);
}

// Page 0 of the link's mapping, referenced, with page_put_link registered
// in callback. Without a dentry the caller walks under RCU: nothing may
// sleep, so a page that is absent or not yet read answers -ECHILD and the
// walk retries with references.
static const char *__page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	struct address_space *mapping = inode->i_mapping;
	struct page *page;

	if (!dentry) {
		page = pagecache_get_page(mapping, 0, 0, 0);
		if (!page)
			return (const char *)ERR_PTR(-ECHILD);
		if (!folio_test_uptodate(page_folio(page))) {
			put_page(page);
			return (const char *)ERR_PTR(-ECHILD);
		}
	} else {
		struct folio *folio = read_cache_folio(mapping, 0, nullptr, nullptr);
		if (IS_ERR(folio))
			return (const char *)folio;
		page = &folio->page;
	}
	set_delayed_call(callback, page_put_link, page);
	return (const char *)page_address(page);
}

const char *page_get_link_raw(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	return __page_get_link(dentry, inode, callback);
}

// The stored text has no terminator: one is written after at most a
// page less one byte, so an oversized i_size cannot run off the page.
const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	const char *link = __page_get_link(dentry, inode, callback);

	if (!IS_ERR(link)) {
		loff_t len = min_t(loff_t, i_size_read(inode), PAGE_SIZE - 1);
		((char *)link)[len] = 0;
	}
	return link;
}

int page_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct delayed_call done = {nullptr, nullptr};
	int res = readlink_copy(buffer, buflen, page_get_link(dentry, dentry->d_inode, &done));

	do_delayed_call(&done);
	return res;
}

// Stores a new link's text; len counts the terminator, which is not kept.
int page_symlink(struct inode *inode, const char *symname, int len)
{
	struct address_space *mapping = inode->i_mapping;
	const struct address_space_operations *aops = mapping->a_ops;
	bool nofs = !(mapping->gfp_mask & __GFP_FS);
	struct page *page;
	void *fsdata = nullptr;
	int err;

	for (;;) {
		unsigned int saved = current->flags & PF_MEMALLOC_NOFS;

		if (nofs)
			current->flags |= PF_MEMALLOC_NOFS;
		err = aops->write_begin(nullptr, mapping, 0, (unsigned)(len - 1), &page, &fsdata);
		current->flags = (current->flags & ~PF_MEMALLOC_NOFS) | saved;
		if (err)
			return err;
		memcpy(page_address(page), symname, (size_t)(len - 1));
		err = aops->write_end(nullptr, mapping, 0, (unsigned)(len - 1), (unsigned)(len - 1), page, fsdata);
		if (err < 0)
			return err;
		if (err >= len - 1)
			break;
	}
	__mark_inode_dirty(inode, (int)(I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES));
	return 0;
}

int readlink_copy(char __user *buffer, int buflen, const char *link)
{
	int len;

	if (IS_ERR(link))
		return (int)PTR_ERR(link);
	len = (int)strlen(link);
	if ((unsigned)len > (unsigned)buflen)
		len = buflen;
	if (copy_to_user(buffer, link, (unsigned long)len))
		return -EFAULT;
	return len;
}

int vfs_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = dentry->d_inode;
	struct delayed_call done = {nullptr, nullptr};
	const char *link;
	int res;

	if (unlikely(!(inode->i_opflags & IOPF_GETLINK_READLINK))) {
		if (unlikely(inode->i_op->readlink))
			return inode->i_op->readlink(dentry, buffer, buflen);
		if (!d_is_symlink(dentry))
			return -EINVAL;
		spin_lock(&inode->i_lock);
		inode->i_opflags |= IOPF_GETLINK_READLINK;
		spin_unlock(&inode->i_lock);
	}
	link = READ_ONCE(inode->i_link);
	if (!link) {
		link = inode->i_op->get_link(dentry, inode, &done);
		if (IS_ERR(link))
			return (int)PTR_ERR(link);
	}
	res = readlink_copy(buffer, buflen, link);
	do_delayed_call(&done);
	return res;
}

const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done)
{
	const char *res = (const char *)ERR_PTR(-EINVAL);
	struct inode *inode = dentry->d_inode;

	if (d_is_symlink(dentry)) {
		int error = security_inode_readlink(dentry);
		res = (const char *)ERR_PTR(error);
		if (!error)
			res = inode->i_op->get_link(dentry, inode, done);
	}
	return res;
}

static long do_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz)
{
	struct path path;
	unsigned int lookup_flags = PWF_EMPTY;
	int error, empty = 0;

	if (bufsiz <= 0)
		return -EINVAL;
	for (;;) {
		error = user_path_at_empty(dfd, pathname, lookup_flags, &path, &empty);
		if (error)
			break;
		struct inode *inode = path.dentry->d_inode;
		error = empty ? -ENOENT : -EINVAL;
		if (d_is_symlink(path.dentry) || inode->i_op->readlink) {
			error = security_inode_readlink(path.dentry);
			if (!error) {
				touch_atime(&path);
				error = vfs_readlink(path.dentry, buf, bufsiz);
			}
		}
		path_put(&path);
		if (error != -ESTALE || (lookup_flags & PWF_REVAL))
			break;
		lookup_flags |= PWF_REVAL;
	}
	return error;
}

#define ARG32(r) ((r) & 0xffffffffUL)

extern "C" long __x64_sys_readlinkat(const struct pt_regs *regs)
{
	return do_readlinkat((int)regs->di, (const char __user *)regs->si, (char __user *)regs->dx, (int)regs->r10);
}
extern "C" long __ia32_sys_readlinkat(const struct pt_regs *regs)
{
	return do_readlinkat((int)regs->bx, (const char __user *)ARG32(regs->cx), (char __user *)ARG32(regs->dx),
			     (int)regs->si);
}
extern "C" long __x64_sys_readlink(const struct pt_regs *regs)
{
	return do_readlinkat(AT_FDCWD, (const char __user *)regs->di, (char __user *)regs->si, (int)regs->dx);
}
extern "C" long __ia32_sys_readlink(const struct pt_regs *regs)
{
	return do_readlinkat(AT_FDCWD, (const char __user *)ARG32(regs->bx), (char __user *)ARG32(regs->cx),
			     (int)regs->dx);
}

const struct inode_operations page_symlink_inode_operations = {
	.get_link = page_get_link,
};
