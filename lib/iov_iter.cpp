// I/O iterators: the initialisers, the stepping engine shared by every
// copy, the copy, zeroing and checksumming variants, the pipe kind,
// moving the position, the queries, faulting user pages in, duplication,
// and extracting page references for direct I/O.
//
// Every copy-like operation walks the segments with two step functions:
// one for user memory (ITER_UBUF, ITER_IOVEC) and one for kernel memory
// (ITER_KVEC, ITER_BVEC, ITER_XARRAY). A step receives a piece of one
// segment and the offset of that piece from the start of the operation
// (its position in the kernel buffer) and returns the bytes it could not
// transfer; a short step ends the walk. The pipe kind never reaches the
// engine: each operation handles it first.

// First: the C++ library's configuration header undefines the min and
// max macros of kernel.h when it is included after it.
#include <type_traits>

#include <orvek/bvec.h>
#include <orvek/checksum.h>
#include <orvek/errno.h>
#include <orvek/highmem.h>
#include <orvek/mm_types.h>
#include <orvek/pipe_fs_i.h>
#include <orvek/rcupdate.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>
#include <orvek/xarray.h>

namespace {

// ---------------------------------------------------------------------------
// The stepping engine.

template <typename Step>
size_t iterate_ubuf(struct iov_iter *iter, size_t len, Step &step)
{
	char __user *base = (char __user *)iter->ubuf + iter->iov_offset;
	size_t done = len - step(base, 0, len);

	iter->iov_offset += done;
	iter->count -= done;
	return done;
}

// ITER_IOVEC and ITER_KVEC: struct kvec has the layout of struct iovec.
// Empty pieces are passed over; the walk stops inside a segment after a
// short step or when len runs out there, else moves on with skip 0.
template <typename Seg, typename Step>
size_t iterate_segs(struct iov_iter *iter, const Seg *&cur, size_t len, Step &step)
{
	const Seg *p = cur;
	size_t progress = 0, skip = iter->iov_offset;

	do {
		size_t part = min(len, p->iov_len - skip);

		if (likely(part)) {
			size_t consumed = part - step((char *)p->iov_base + skip, progress, part);

			progress += consumed;
			skip += consumed;
			len -= consumed;
			if (skip < p->iov_len)
				break;
		}
		p++;
		skip = 0;
	} while (len);

	iter->nr_segs -= p - cur;
	cur = p;
	iter->iov_offset = skip;
	iter->count -= progress;
	return progress;
}

// Pieces never cross a page: a bio_vec may span the pages of a compound
// page. An empty bio_vec is passed over without a step (its page may be
// absent).
template <typename Step>
size_t iterate_bvec(struct iov_iter *iter, size_t len, Step &step)
{
	const struct bio_vec *p = iter->bvec;
	size_t progress = 0, skip = iter->iov_offset;

	do {
		size_t offset = p->bv_offset + skip;
		size_t part = min(min(len, (size_t)p->bv_len - skip), PAGE_SIZE - offset % PAGE_SIZE);
		size_t remain = 0;

		if (likely(part)) {
			char *kaddr = (char *)kmap_local_page(p->bv_page + offset / PAGE_SIZE);

			remain = step(kaddr + offset % PAGE_SIZE, progress, part);
			kunmap_local(kaddr);
		}
		size_t consumed = part - remain;
		len -= consumed;
		progress += consumed;
		skip += consumed;
		if (skip >= p->bv_len) {
			skip = 0;
			p++;
		}
		if (remain)
			break;
	} while (len);

	iter->nr_segs -= p - iter->bvec;
	iter->bvec = p;
	iter->iov_offset = skip;
	iter->count -= progress;
	return progress;
}

// The folios of the range must all be present: consecutive entries are
// taken as adjacent without checking. No page references are taken; the
// RCU read lock keeps the folios alive for the walk.
template <typename Step>
size_t iterate_xarray(struct iov_iter *iter, size_t len, Step &step)
{
	size_t progress = 0;
	loff_t start = iter->xarray_start + iter->iov_offset;
	XA_STATE(xas, iter->xarray, (unsigned long)start / PAGE_SIZE);
	void *entry;

	rcu_read_lock();
	xas_for_each(&xas, entry, ULONG_MAX) {
		if (xas_retry(&xas, entry))
			continue;
		if (WARN_ON(xa_is_value(entry)))
			break;
		struct folio *folio = (struct folio *)entry;
		if (WARN_ON(folio_test_hugetlb(folio)))
			break;

		size_t offset = (size_t)(start + progress) & (folio_size(folio) - 1);
		size_t flen = min(folio_size(folio) - offset, len);

		while (flen) {
			struct page *page = folio_page(folio, offset / PAGE_SIZE);
			char *base = (char *)kmap_local_page(page) + offset % PAGE_SIZE;
			size_t part = min(flen, PAGE_SIZE - offset % PAGE_SIZE);
			size_t remain = step(base, progress, part);
			size_t consumed = part - remain;

			kunmap_local(base);
			progress += consumed;
			len -= consumed;
			if (remain || !len)
				goto out;
			flen -= consumed;
			offset += consumed;
		}
	}
out:
	rcu_read_unlock();
	iter->iov_offset += progress;
	iter->count -= progress;
	return progress;
}

template <typename UStep, typename KStep>
size_t iterate_and_advance(struct iov_iter *iter, size_t bytes, UStep ustep, KStep kstep)
{
	size_t len = min(bytes, iter->count);

	if (unlikely(!len))
		return 0;
	switch (iov_iter_type(iter)) {
	case ITER_UBUF:
		return iterate_ubuf(iter, len, ustep);
	case ITER_IOVEC:
		return iterate_segs(iter, iter->iov, len, ustep);
	case ITER_BVEC:
		return iterate_bvec(iter, len, kstep);
	case ITER_KVEC:
		return iterate_segs(iter, iter->kvec, len, kstep);
	case ITER_XARRAY:
		return iterate_xarray(iter, len, kstep);
	default:
		// Discard: the bytes count as done.
		iter->count -= len;
		return len;
	}
}

// ---------------------------------------------------------------------------
// The pipe kind. The iterator appends to the pipe from its head; the caller
// holds the pipe's mutex.

// The last_offset encoding of a buffer: an anonymous page is filled from
// offset 0 and may grow; a shared page may only continue where it ends.
int pipe_last_offset(const struct pipe_buffer *buf)
{
	if (buf->ops == &default_pipe_buf_ops)
		return (int)buf->len;
	return -(int)(buf->offset + buf->len);
}

// The consistency check run before every pipe operation that reads the
// iterator's position.
bool sanity(const struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int p_head = pipe->head;
	unsigned int p_tail = pipe->tail;
	unsigned int i_head = i->head;

	if (i->last_offset) {
		if (unlikely(pipe_empty(p_head, p_tail)))
			goto bad;
		if (unlikely(i_head != p_head - 1))
			goto bad;
		const struct pipe_buffer *p = pipe_buf(pipe, i_head);
		long end = (long)p->offset + p->len;
		long want = i->last_offset < 0 ? -(long)i->last_offset : (long)i->last_offset;
		if (unlikely(end != want))
			goto bad;
	} else if (i_head != p_head) {
		goto bad;
	}
	return true;

bad:
	printk(KERN_ERR "idx = %d, offset = %d\n", (int)i_head, i->last_offset);
	printk(KERN_ERR "head = %d, tail = %d, buffers = %d\n", (int)p_head, (int)p_tail, (int)pipe->ring_size);
	for (unsigned int idx = 0; idx < pipe->ring_size; idx++)
		printk(KERN_ERR "[%p %p %d %d]\n", pipe->bufs[idx].ops, pipe->bufs[idx].page,
		       (int)pipe->bufs[idx].offset, (int)pipe->bufs[idx].len);
	WARN_ON(1);
	return false;
}

// Reserves up to size bytes of pipe space: in the anonymous page being
// filled while it has room, else in a new page at the pipe's head. The
// reservation is consumed from count at once. Returns the page (the
// offset in it through off), or NULL when the pipe is full or no page
// could be allocated.
struct page *append_pipe(struct iov_iter *i, size_t size, unsigned int *off)
{
	struct pipe_inode_info *pipe = i->pipe;
	int offset = i->last_offset;

	if (offset > 0 && (size_t)offset < PAGE_SIZE) {
		struct pipe_buffer *buf = pipe_buf(pipe, pipe->head - 1);

		size = min(size, PAGE_SIZE - offset);
		buf->len += size;
		i->last_offset += (int)size;
		i->count -= size;
		*off = (unsigned int)offset;
		return buf->page;
	}

	*off = 0;
	if (pipe_full(pipe->head, pipe->tail, pipe->max_usage))
		return nullptr;
	size = min(size, PAGE_SIZE);
	struct page *page = alloc_pages(GFP_USER, 0);
	if (!page)
		return nullptr;
	struct pipe_buffer *buf = pipe_buf(pipe, pipe->head);
	*buf = (struct pipe_buffer){
		.page = page,
		.offset = 0,
		.len = (unsigned int)size,
		.ops = &default_pipe_buf_ops,
		.flags = 0,
		.private_ = 0,
	};
	pipe->head++;
	i->head = pipe->head - 1;
	i->last_offset = (int)size;
	i->count -= size;
	return page;
}

// Releases the buffers from pipe index head up to the pipe's head, newest
// first.
void pipe_discard_from(struct pipe_inode_info *pipe, unsigned int head)
{
	while ((int)(pipe->head - head) > 0) {
		pipe->head--;
		pipe_buf_release(pipe, pipe_buf(pipe, pipe->head));
	}
}

size_t copy_pipe_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	const char *from = (const char *)addr;
	size_t left;

	bytes = min(bytes, i->count);
	if (unlikely(!bytes) || !sanity(i))
		return 0;
	for (left = bytes; left;) {
		unsigned int off;
		struct page *page = append_pipe(i, left, &off);

		if (!page)
			break;
		size_t chunk = min(left, PAGE_SIZE - off);
		memcpy_to_page(page, off, from, chunk);
		from += chunk;
		left -= chunk;
	}
	return bytes - left;
}

size_t pipe_zero(size_t bytes, struct iov_iter *i)
{
	size_t left;

	bytes = min(bytes, i->count);
	if (unlikely(!bytes) || !sanity(i))
		return 0;
	for (left = bytes; left;) {
		unsigned int off;
		struct page *page = append_pipe(i, left, &off);

		if (!page)
			break;
		size_t chunk = min(left, PAGE_SIZE - off);
		memzero_page(page, off, chunk);
		left -= chunk;
	}
	return bytes - left;
}

__wsum csum_and_memcpy(void *to, const void *from, size_t len, __wsum sum, size_t off)
{
	__wsum next = csum_partial_copy_nocheck(from, to, (int)len);

	return csum_block_add(sum, next, off);
}

size_t csum_and_copy_to_pipe_iter(const void *addr, size_t bytes, struct iov_iter *i, __wsum *sump)
{
	const char *from = (const char *)addr;
	__wsum sum = *sump;
	size_t off = 0;

	bytes = min(bytes, i->count);
	if (unlikely(!bytes) || !sanity(i))
		return 0;
	while (off < bytes) {
		unsigned int r;
		struct page *page = append_pipe(i, bytes - off, &r);

		if (!page)
			break;
		size_t chunk = min(bytes - off, PAGE_SIZE - r);
		char *p = (char *)kmap_local_page(page);
		sum = csum_and_memcpy(p + r, from + off, chunk, sum, off);
		kunmap_local(p);
		off += chunk;
	}
	*sump = sum;
	return off;
}

// A poisoned source ends the copy; the space reserved for the bytes that
// were not copied is given back.
size_t copy_mc_pipe_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	const char *from = (const char *)addr;
	size_t xfer = 0;

	bytes = min(bytes, i->count);
	if (unlikely(!bytes) || !sanity(i))
		return 0;
	while (xfer < bytes) {
		unsigned int off;
		struct page *page = append_pipe(i, bytes - xfer, &off);

		if (!page)
			break;
		size_t chunk = min(bytes - xfer, PAGE_SIZE - off);
		char *p = (char *)kmap_local_page(page);
		unsigned long rem = copy_mc_to_kernel(p + off, from + xfer, (unsigned)chunk);
		kunmap_local(p);
		xfer += chunk - rem;
		if (rem) {
			iov_iter_revert(i, rem);
			break;
		}
	}
	return xfer;
}

// The page itself is shared with the pipe (one reference taken); a copy
// continuing the same page where the last buffer ends extends that buffer.
size_t copy_page_to_iter_pipe(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;

	bytes = min(bytes, i->count);
	if (unlikely(!bytes) || !sanity(i))
		return 0;

	if (offset && i->last_offset == -(long)offset) {
		struct pipe_buffer *buf = pipe_buf(pipe, pipe->head - 1);

		if (buf->page == page) {
			buf->len += (unsigned int)bytes;
			i->last_offset -= (int)bytes;
			i->count -= bytes;
			return bytes;
		}
	}
	if (pipe_full(pipe->head, pipe->tail, pipe->max_usage))
		return 0;

	get_page(page);
	*pipe_buf(pipe, pipe->head) = (struct pipe_buffer){
		.page = page,
		.offset = (unsigned int)offset,
		.len = (unsigned int)bytes,
		.ops = &page_cache_pipe_buf_ops,
		.flags = 0,
		.private_ = 0,
	};
	i->head = pipe->head++;
	i->last_offset = -(int)(offset + bytes);
	i->count -= bytes;
	return bytes;
}

// Fixes the end of the pipe's data size bytes after the iterator's
// position: the buffers holding those bytes must already be in the pipe.
// A request that would run past the pipe's last buffer is refused, since
// the slots beyond it hold no buffers.
void pipe_advance(struct iov_iter *i, size_t size)
{
	struct pipe_inode_info *pipe = i->pipe;
	int off = i->last_offset;

	if (!off && !size) {
		pipe_discard_from(pipe, i->start_head);
		return;
	}

	// Dry run: find the buffer where the data end.
	unsigned int head = i->head;
	size_t rel = size;
	for (int o = off;; o = 0) {
		if (WARN_ON_ONCE(head - pipe->tail >= pipe_occupancy(pipe->head, pipe->tail)))
			return;
		const struct pipe_buffer *buf = pipe_buf(pipe, head);
		if (o)
			rel += (size_t)(o < 0 ? -o : o) - buf->offset;
		if (rel <= buf->len)
			break;
		rel -= buf->len;
		head++;
	}

	struct pipe_buffer *buf = pipe_buf(pipe, head);
	i->count -= size;
	i->head = head;
	buf->len = (unsigned int)rel;
	i->last_offset = pipe_last_offset(buf);
	pipe_discard_from(pipe, head + 1);
}

void pipe_revert(struct iov_iter *i, size_t unroll)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int head = pipe->head;

	while ((int)(head - i->start_head) > 0) {
		struct pipe_buffer *b = pipe_buf(pipe, --head);

		if (unroll < b->len) {
			b->len -= (unsigned int)unroll;
			i->last_offset = pipe_last_offset(b);
			i->head = head;
			return;
		}
		unroll -= b->len;
		pipe_buf_release(pipe, b);
		pipe->head--;
	}
	i->last_offset = 0;
	i->head = head;
}

// Slots the pipe can still take, plus the anonymous page being filled
// when it has room (whose fill level is returned).
unsigned int pipe_npages(const struct iov_iter *i, int *npages)
{
	struct pipe_inode_info *pipe = i->pipe;
	int used = (int)pipe_occupancy(pipe->head, pipe->tail);
	int off = i->last_offset;

	*npages = max((int)pipe->max_usage - used, 0);
	if (off > 0 && (size_t)off < PAGE_SIZE) {
		(*npages)++;
		return (unsigned int)off;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Step functions.

// The x86 copy primitives take 32-bit lengths: a longer piece is done up
// to INT_MAX bytes and the rest is reported as not transferred, which ends
// the walk there.
constexpr size_t kMaxPrimitive = INT_MAX;

template <typename Prim>
size_t step32(size_t len, Prim prim)
{
	size_t part = min(len, kMaxPrimitive);

	return len - part + (size_t)prim((unsigned int)part);
}

size_t copy_to_user_step(void __user *to, const void *from, size_t len)
{
	if (!access_ok(to, len))
		return len;
	return raw_copy_to_user(to, from, len);
}

size_t copy_from_user_step(void *to, const void __user *from, size_t len)
{
	if (!access_ok(from, len))
		return len;
	return raw_copy_from_user(to, from, len);
}

// True when [offset, offset + n) of page lies inside its compound page.
bool page_copy_sane(struct page *page, size_t offset, size_t n)
{
	size_t v;

	if (!__builtin_add_overflow(offset, n, &v) && v <= PAGE_SIZE)
		return true;

	struct page *head = compound_head(page);
	size_t before = (size_t)(page - head) * PAGE_SIZE;
	bool ok = !__builtin_add_overflow(offset, n, &v) && !__builtin_add_overflow(v, before, &v) &&
		  v <= (PAGE_SIZE << compound_order(head));
	WARN_ON(!ok);
	return ok;
}

void iovec_advance(struct iov_iter *i, size_t size)
{
	const struct iovec *iov, *end;

	if (!i->count)
		return;
	i->count -= size;
	size += i->iov_offset;
	for (iov = i->iov, end = iov + i->nr_segs; iov < end; iov++) {
		if (likely(size < iov->iov_len))
			break;
		size -= iov->iov_len;
	}
	i->iov_offset = size;
	i->nr_segs -= iov - i->iov;
	i->iov = iov;
}

void bvec_advance(struct iov_iter *i, size_t size)
{
	const struct bio_vec *bvec, *end;

	if (!i->count)
		return;
	i->count -= size;
	size += i->iov_offset;
	for (bvec = i->bvec, end = bvec + i->nr_segs; bvec < end; bvec++) {
		if (likely(size < bvec->bv_len))
			break;
		size -= bvec->bv_len;
	}
	i->iov_offset = size;
	i->nr_segs -= bvec - i->bvec;
	i->bvec = bvec;
}

} // namespace

// ---------------------------------------------------------------------------
// Initialisers.

namespace {

// The fields every kind of iterator starts with, the rest cleared; the
// caller then sets its segments.
void iter_start(struct iov_iter *i, u8 type, bool data_source, size_t count)
{
	*i = (struct iov_iter){
		.iter_type = type,
		.nofault = false,
		.data_source = data_source,
		.user_backed = type == ITER_IOVEC || type == ITER_UBUF,
		.iov_offset = 0,
		.count = count,
	};
}

} // namespace

void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	iter_start(i, ITER_IOVEC, direction != 0, count);
	i->iov = iov;
	i->nr_segs = nr_segs;
}

void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	iter_start(i, ITER_KVEC, direction != 0, count);
	i->kvec = kvec;
	i->nr_segs = nr_segs;
}

void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec, unsigned long nr_segs,
		   size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	iter_start(i, ITER_BVEC, direction != 0, count);
	i->bvec = bvec;
	i->nr_segs = nr_segs;
}

void iov_iter_xarray(struct iov_iter *i, unsigned int direction, struct xarray *xarray, loff_t start, size_t count)
{
	BUG_ON(direction & ~1);
	iter_start(i, ITER_XARRAY, (direction & 1) != 0, count);
	i->xarray = xarray;
	i->xarray_start = start;
}

void iov_iter_pipe(struct iov_iter *i, unsigned int direction, struct pipe_inode_info *pipe, size_t count)
{
	BUG_ON(direction != READ);
	WARN_ON(pipe_full(pipe->head, pipe->tail, pipe->ring_size));
	iter_start(i, ITER_PIPE, false, count);
	i->pipe = pipe;
	i->head = pipe->head;
	i->start_head = pipe->head;
	i->last_offset = 0;
}

void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count)
{
	BUG_ON(direction != READ);
	iter_start(i, ITER_DISCARD, false, count);
}

// ---------------------------------------------------------------------------
// Copies.

size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	const char *from = (const char *)addr;

	if (unlikely(iov_iter_is_pipe(i)))
		return copy_pipe_to_iter(addr, bytes, i);
	return iterate_and_advance(
		i, bytes,
		[from](void __user *base, size_t progress, size_t len) {
			return copy_to_user_step(base, from + progress, len);
		},
		[from](void *base, size_t progress, size_t len) -> size_t {
			memcpy(base, from + progress, len);
			return 0;
		});
}

size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	char *to = (char *)addr;

	if (WARN_ON(iov_iter_is_pipe(i)))
		return 0;
	return iterate_and_advance(
		i, bytes,
		[to](void __user *base, size_t progress, size_t len) {
			return copy_from_user_step(to + progress, base, len);
		},
		[to](void *base, size_t progress, size_t len) -> size_t {
			memcpy(to + progress, base, len);
			return 0;
		});
}

// The user addresses were checked against the user-space limit when the
// iterator was built; the non-temporal copy does not check them again.
size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i)
{
	char *to = (char *)addr;

	if (WARN_ON(iov_iter_is_pipe(i)))
		return 0;
	return iterate_and_advance(
		i, bytes,
		[to](void __user *base, size_t progress, size_t len) -> size_t {
			return step32(len, [&](unsigned int n) { return __copy_user_nocache(to + progress, base, n); });
		},
		[to](void *base, size_t progress, size_t len) -> size_t {
			memcpy(to + progress, base, len);
			return 0;
		});
}

size_t _copy_from_iter_flushcache(void *addr, size_t bytes, struct iov_iter *i)
{
	char *to = (char *)addr;

	if (WARN_ON(iov_iter_is_pipe(i)))
		return 0;
	return iterate_and_advance(
		i, bytes,
		[to](void __user *base, size_t progress, size_t len) -> size_t {
			return step32(len, [&](unsigned int n) { return __copy_user_flushcache(to + progress, base, n); });
		},
		[to](void *base, size_t progress, size_t len) -> size_t {
			__memcpy_flushcache(to + progress, base, len);
			return 0;
		});
}

size_t _copy_mc_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	const char *from = (const char *)addr;

	if (unlikely(iov_iter_is_pipe(i)))
		return copy_mc_pipe_to_iter(addr, bytes, i);
	return iterate_and_advance(
		i, bytes,
		[from](void __user *base, size_t progress, size_t len) -> size_t {
			if (!access_ok(base, len))
				return len;
			return step32(len, [&](unsigned int n) { return copy_mc_to_user(base, from + progress, n); });
		},
		[from](void *base, size_t progress, size_t len) -> size_t {
			return step32(len, [&](unsigned int n) { return copy_mc_to_kernel(base, from + progress, n); });
		});
}

size_t iov_iter_zero(size_t bytes, struct iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i)))
		return pipe_zero(bytes, i);
	return iterate_and_advance(
		i, bytes,
		[](void __user *base, size_t, size_t len) -> size_t {
			if (!access_ok(base, len))
				return len;
			return __clear_user(base, len);
		},
		[](void *base, size_t, size_t len) -> size_t {
			memset(base, 0, len);
			return 0;
		});
}

size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	size_t res = 0;

	if (!page_copy_sane(page, offset, bytes))
		return 0;
	if (unlikely(iov_iter_is_pipe(i)))
		return copy_page_to_iter_pipe(page, offset, bytes, i);
	page += offset / PAGE_SIZE;
	offset %= PAGE_SIZE;
	for (;;) {
		char *kaddr = (char *)kmap_local_page(page);
		size_t n = min(bytes, PAGE_SIZE - offset);

		n = _copy_to_iter(kaddr + offset, n, i);
		kunmap_local(kaddr);
		res += n;
		bytes -= n;
		if (!bytes || !n)
			break;
		offset += n;
		if (offset == PAGE_SIZE) {
			page++;
			offset = 0;
		}
	}
	return res;
}

size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	size_t res = 0;

	if (!page_copy_sane(page, offset, bytes))
		return 0;
	page += offset / PAGE_SIZE;
	offset %= PAGE_SIZE;
	for (;;) {
		char *kaddr = (char *)kmap_local_page(page);
		size_t n = min(bytes, PAGE_SIZE - offset);

		n = _copy_from_iter(kaddr + offset, n, i);
		kunmap_local(kaddr);
		res += n;
		bytes -= n;
		if (!bytes || !n)
			break;
		offset += n;
		if (offset == PAGE_SIZE) {
			page++;
			offset = 0;
		}
	}
	return res;
}

// Runs with preemption and page faults disabled, so a user page that is
// not present makes the copy short; the caller faults the range in with
// fault_in_iov_iter_readable and retries.
size_t copy_page_from_iter_atomic(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	char *kaddr = (char *)kmap_atomic(page);
	size_t copied = 0;

	if (page_copy_sane(page, offset, bytes) &&
	    !WARN_ON_ONCE(iov_iter_is_pipe(i) || iov_iter_is_discard(i))) {
		char *p = kaddr + offset;

		copied = iterate_and_advance(
			i, bytes,
			[p](void __user *base, size_t progress, size_t len) {
				return copy_from_user_step(p + progress, base, len);
			},
			[p](void *base, size_t progress, size_t len) -> size_t {
				memcpy(p + progress, base, len);
				return 0;
			});
	}
	kunmap_atomic(kaddr);
	return copied;
}

// The checksumming user copies return 0 on a fault (a successful sum is
// never 0): the whole piece then counts as not copied.
size_t csum_and_copy_from_iter(void *addr, size_t bytes, u32 *csum, struct iov_iter *i)
{
	char *to = (char *)addr;
	__wsum sum = *csum;

	if (WARN_ON(iov_iter_is_pipe(i) || iov_iter_is_discard(i)))
		return 0;
	size_t copied = iterate_and_advance(
		i, bytes,
		[to, &sum](void __user *base, size_t progress, size_t len) -> size_t {
			return step32(len, [&](unsigned int n) -> size_t {
				__wsum next = csum_and_copy_from_user(base, to + progress, (int)n);
				sum = csum_block_add(sum, next, progress);
				return next ? 0 : n;
			});
		},
		[to, &sum](void *base, size_t progress, size_t len) -> size_t {
			return step32(len, [&](unsigned int n) -> size_t {
				sum = csum_and_memcpy(to + progress, base, n, sum, progress);
				return 0;
			});
		});
	*csum = sum;
	return copied;
}

// The state's sum is kept relative to the whole transfer: when an earlier
// call ended at an odd offset, the sum is rotated into this call's frame
// and back afterwards.
size_t csum_and_copy_to_iter(const void *addr, size_t bytes, void *_csstate, struct iov_iter *i)
{
	struct csum_state *csstate = (struct csum_state *)_csstate;
	const char *from = (const char *)addr;

	if (WARN_ON(iov_iter_is_discard(i)))
		return 0;
	__wsum sum = csum_shift(csstate->csum, csstate->off);
	if (unlikely(iov_iter_is_pipe(i))) {
		bytes = csum_and_copy_to_pipe_iter(addr, bytes, i, &sum);
	} else {
		bytes = iterate_and_advance(
			i, bytes,
			[from, &sum](void __user *base, size_t progress, size_t len) -> size_t {
				return step32(len, [&](unsigned int n) -> size_t {
					__wsum next = csum_and_copy_to_user(from + progress, base, (int)n);
					sum = csum_block_add(sum, next, progress);
					return next ? 0 : n;
				});
			},
			[from, &sum](void *base, size_t progress, size_t len) -> size_t {
				return step32(len, [&](unsigned int n) -> size_t {
					sum = csum_and_memcpy(base, from + progress, n, sum, progress);
					return 0;
				});
			});
	}
	csstate->csum = csum_shift(sum, csstate->off);
	csstate->off += bytes;
	return bytes;
}

// ---------------------------------------------------------------------------
// Position.

void iov_iter_advance(struct iov_iter *i, size_t size)
{
	size = min(size, i->count);
	switch (iov_iter_type(i)) {
	case ITER_UBUF:
	case ITER_XARRAY:
		i->iov_offset += size;
		i->count -= size;
		break;
	case ITER_IOVEC:
	case ITER_KVEC:
		iovec_advance(i, size);
		break;
	case ITER_BVEC:
		bvec_advance(i, size);
		break;
	case ITER_PIPE:
		pipe_advance(i, size);
		break;
	case ITER_DISCARD:
		i->count -= size;
		break;
	}
}

void iov_iter_revert(struct iov_iter *i, size_t unroll)
{
	if (!unroll)
		return;
	if (WARN_ON(unroll > (size_t)MAX_RW_COUNT))
		return;
	i->count += unroll;
	if (unlikely(iov_iter_is_pipe(i))) {
		pipe_revert(i, unroll);
		return;
	}
	if (unlikely(iov_iter_is_discard(i)))
		return;
	if (unroll <= i->iov_offset) {
		i->iov_offset -= unroll;
		return;
	}
	unroll -= i->iov_offset;
	if (iov_iter_is_xarray(i) || iter_is_ubuf(i)) {
		BUG(); // going before the start of the buffer
	} else if (iov_iter_is_bvec(i)) {
		const struct bio_vec *bvec = i->bvec;

		for (;;) {
			size_t n = (--bvec)->bv_len;

			i->nr_segs++;
			if (unroll <= n) {
				i->bvec = bvec;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	} else {
		const struct iovec *iov = i->iov;

		for (;;) {
			size_t n = (--iov)->iov_len;

			i->nr_segs++;
			if (unroll <= n) {
				i->iov = iov;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	}
}

void iov_iter_restore(struct iov_iter *i, struct iov_iter_state *state)
{
	if (WARN_ON_ONCE(!iov_iter_is_bvec(i) && !iter_is_iovec(i) && !iov_iter_is_kvec(i) && !iter_is_ubuf(i)))
		return;
	i->iov_offset = state->iov_offset;
	i->count = state->count;
	if (iter_is_ubuf(i))
		return;
	// The state may lie before or after the current segment.
	long back = (long)(state->nr_segs - i->nr_segs);
	if (iov_iter_is_bvec(i))
		i->bvec -= back;
	else
		i->iov -= back;
	i->nr_segs = state->nr_segs;
}

size_t iov_iter_single_seg_count(const struct iov_iter *i)
{
	if (i->nr_segs > 1) {
		if (likely(iter_is_iovec(i) || iov_iter_is_kvec(i)))
			return min(i->count, i->iov->iov_len - i->iov_offset);
		if (iov_iter_is_bvec(i))
			return min(i->count, (size_t)i->bvec->bv_len - i->iov_offset);
	}
	return i->count;
}

// ---------------------------------------------------------------------------
// Queries.

unsigned long iov_iter_alignment(const struct iov_iter *i)
{
	switch (iov_iter_type(i)) {
	case ITER_UBUF:
		if (!i->count)
			return 0;
		return ((unsigned long)i->ubuf + i->iov_offset) | i->count;
	case ITER_IOVEC:
	case ITER_KVEC: {
		unsigned long res = 0;
		size_t size = i->count, skip = i->iov_offset;

		for (unsigned long k = 0; k < i->nr_segs; k++, skip = 0) {
			const struct iovec *iov = i->iov + k;
			size_t len = iov->iov_len - skip;

			if (len) {
				res |= (unsigned long)iov->iov_base + skip;
				len = min(len, size);
				res |= len;
				size -= len;
				if (!size)
					break;
			}
		}
		return res;
	}
	case ITER_BVEC: {
		unsigned int res = 0;
		size_t size = i->count;
		unsigned int skip = (unsigned int)i->iov_offset;

		for (unsigned long k = 0; k < i->nr_segs; k++, skip = 0) {
			size_t len = i->bvec[k].bv_len - skip;

			res |= i->bvec[k].bv_offset + skip;
			len = min(len, size);
			res |= (unsigned int)len;
			size -= len;
			if (!size)
				break;
		}
		return res;
	}
	case ITER_PIPE:
		if (i->count && i->last_offset > 0)
			return i->count | (unsigned long)i->last_offset;
		return i->count;
	case ITER_XARRAY:
		return (unsigned long)(i->xarray_start + i->iov_offset) | i->count;
	default:
		return 0;
	}
}

unsigned long iov_iter_gap_alignment(const struct iov_iter *i)
{
	unsigned long res = 0, v = 0;
	size_t size = i->count;

	if (iter_is_ubuf(i))
		return 0;
	if (WARN_ON(!iter_is_iovec(i)))
		return ~0U;
	for (unsigned long k = 0; k < i->nr_segs; k++) {
		const struct iovec *iov = i->iov + k;

		if (iov->iov_len) {
			unsigned long base = (unsigned long)iov->iov_base;

			if (v)
				res |= base | v;
			v = base + iov->iov_len;
			if (size <= iov->iov_len)
				break;
			size -= iov->iov_len;
		}
	}
	return res;
}

bool iov_iter_is_aligned(const struct iov_iter *i, unsigned int addr_mask, unsigned int len_mask)
{
	switch (iov_iter_type(i)) {
	case ITER_UBUF:
		if (i->count & len_mask)
			return false;
		return !(((unsigned long)i->ubuf + i->iov_offset) & addr_mask);
	case ITER_IOVEC:
	case ITER_KVEC: {
		size_t size = i->count, skip = i->iov_offset;

		for (unsigned long k = 0; k < i->nr_segs; k++, skip = 0) {
			const struct iovec *iov = i->iov + k;
			size_t len = min(iov->iov_len - skip, size);

			if (((unsigned long)iov->iov_base + skip) & addr_mask)
				return false;
			if (len & len_mask)
				return false;
			size -= len;
			if (!size)
				break;
		}
		return true;
	}
	case ITER_BVEC: {
		size_t size = i->count, skip = i->iov_offset;

		for (unsigned long k = 0; k < i->nr_segs; k++, skip = 0) {
			size_t len = min((size_t)i->bvec[k].bv_len - skip, size);

			if ((i->bvec[k].bv_offset + skip) & addr_mask)
				return false;
			if (len & len_mask)
				return false;
			size -= len;
			if (!size)
				break;
		}
		return true;
	}
	case ITER_PIPE:
		if (i->count & len_mask)
			return false;
		if (!i->count || i->last_offset <= 0)
			return true;
		return !((unsigned int)i->last_offset & addr_mask);
	case ITER_XARRAY:
		if (i->count & len_mask)
			return false;
		return !((unsigned long)(i->xarray_start + i->iov_offset) & addr_mask);
	default:
		return true;
	}
}

int iov_iter_npages(const struct iov_iter *i, int maxpages)
{
	if (unlikely(!i->count))
		return 0;
	switch (iov_iter_type(i)) {
	case ITER_UBUF: {
		size_t offs = ((unsigned long)i->ubuf + i->iov_offset) % PAGE_SIZE;
		size_t npages = DIV_ROUND_UP(offs + i->count, PAGE_SIZE);

		return (int)min(npages, (size_t)maxpages);
	}
	case ITER_IOVEC:
	case ITER_KVEC: {
		size_t skip = i->iov_offset, size = i->count;
		size_t npages = 0;

		for (const struct iovec *p = i->iov; size; skip = 0, p++) {
			size_t offs = ((unsigned long)p->iov_base + skip) % PAGE_SIZE;
			size_t len = min(p->iov_len - skip, size);

			if (len) {
				size -= len;
				npages += DIV_ROUND_UP(offs + len, PAGE_SIZE);
				if (unlikely(npages > (size_t)maxpages))
					return maxpages;
			}
		}
		return (int)npages;
	}
	case ITER_BVEC: {
		size_t skip = i->iov_offset, size = i->count;
		size_t npages = 0;

		for (const struct bio_vec *p = i->bvec; size; skip = 0, p++) {
			size_t offs = (p->bv_offset + skip) % PAGE_SIZE;
			size_t len = min((size_t)p->bv_len - skip, size);

			size -= len;
			npages += DIV_ROUND_UP(offs + len, PAGE_SIZE);
			if (unlikely(npages > (size_t)maxpages))
				return maxpages;
		}
		return (int)npages;
	}
	case ITER_PIPE: {
		int npages;

		if (!sanity(i))
			return 0;
		pipe_npages(i, &npages);
		return min(npages, maxpages);
	}
	case ITER_XARRAY: {
		size_t offs = (size_t)(i->xarray_start + i->iov_offset) % PAGE_SIZE;
		size_t npages = DIV_ROUND_UP(offs + i->count, PAGE_SIZE);

		return (int)min(npages, (size_t)maxpages);
	}
	default:
		return 0;
	}
}

// ---------------------------------------------------------------------------
// Faulting user pages in.

template <typename FaultIn>
static size_t fault_in_iter(const struct iov_iter *i, size_t size, FaultIn fault_in)
{
	if (iter_is_ubuf(i)) {
		size_t n = min(size, i->count);

		n -= fault_in((const char __user *)i->ubuf + i->iov_offset, n);
		return size - n;
	}
	if (iter_is_iovec(i)) {
		size_t count = min(size, i->count);
		size_t skip = i->iov_offset;

		size -= count;
		for (const struct iovec *p = i->iov; count; p++, skip = 0) {
			size_t len = min(count, p->iov_len - skip);

			if (unlikely(!len))
				continue;
			size_t ret = fault_in((const char __user *)p->iov_base + skip, len);
			count -= len - ret;
			if (ret)
				break;
		}
		return count + size;
	}
	return 0;
}

size_t fault_in_iov_iter_readable(const struct iov_iter *i, size_t size)
{
	return fault_in_iter(i, size, fault_in_readable);
}

size_t fault_in_iov_iter_writeable(const struct iov_iter *i, size_t size)
{
	return fault_in_iter(i, size, fault_in_safe_writeable);
}

// ---------------------------------------------------------------------------
// Duplication.

const void *dup_iter(struct iov_iter *new_iter, struct iov_iter *old, gfp_t flags)
{
	*new_iter = *old;
	if (WARN_ON(iov_iter_is_pipe(new_iter)))
		return nullptr;
	if (iov_iter_is_bvec(new_iter))
		return new_iter->bvec = (const struct bio_vec *)kmemdup(
			       new_iter->bvec, new_iter->nr_segs * sizeof(struct bio_vec), flags);
	if (iov_iter_is_kvec(new_iter) || iter_is_iovec(new_iter))
		return new_iter->iov = (const struct iovec *)kmemdup(
			       new_iter->iov, new_iter->nr_segs * sizeof(struct iovec), flags);
	return nullptr;
}

// ---------------------------------------------------------------------------
// Page extraction.

namespace {

// The page array for the bytes from start to start + size: the caller's,
// or allocated here when *res is NULL. Returns its length, 0 on failure.
unsigned int want_pages_array(struct page ***res, size_t size, size_t start, unsigned int maxpages)
{
	size_t count = DIV_ROUND_UP(size + start, PAGE_SIZE);

	count = min(count, (size_t)maxpages);
	if (WARN_ON(!count))
		return 0;
	if (!*res) {
		*res = (struct page **)kvmalloc(count * sizeof(struct page *), GFP_KERNEL);
		if (!*res)
			return 0;
	}
	return (unsigned int)count;
}

// The user address of the next data, with size cut to its segment.
unsigned long first_user_segment(const struct iov_iter *i, size_t *size)
{
	if (iter_is_ubuf(i))
		return (unsigned long)i->ubuf + i->iov_offset;

	size_t skip = i->iov_offset;
	for (unsigned long k = 0; k < i->nr_segs; k++, skip = 0) {
		size_t len = i->iov[k].iov_len - skip;

		if (unlikely(!len))
			continue;
		*size = min(*size, len);
		return (unsigned long)i->iov[k].iov_base + skip;
	}
	BUG(); // callers never ask with a zero count
}

ssize_t user_get_pages(struct iov_iter *i, struct page ***pages, size_t maxsize, unsigned int maxpages,
		       size_t *start)
{
	unsigned int gup_flags = 0;

	if (!i->data_source)
		gup_flags |= FOLL_WRITE;
	if (i->nofault)
		gup_flags |= FOLL_NOFAULT;

	unsigned long addr = first_user_segment(i, &maxsize);
	*start = addr % PAGE_SIZE;
	addr &= PAGE_MASK;
	unsigned int n = want_pages_array(pages, maxsize, *start, maxpages);
	if (!n)
		return -ENOMEM;
	int res = get_user_pages_fast(addr, (int)n, gup_flags, *pages);
	if (unlikely(res <= 0))
		return res;
	maxsize = min(maxsize, (size_t)res * PAGE_SIZE - *start);
	iov_iter_advance(i, maxsize);
	return (ssize_t)maxsize;
}

// Only the current bio_vec is used. Empty bio_vecs at the position are
// stepped over first, so no reference is taken for a range of no bytes.
ssize_t bvec_get_pages(struct iov_iter *i, struct page ***pages, size_t maxsize, unsigned int maxpages,
		       size_t *start)
{
	while (i->nr_segs > 1 && i->iov_offset >= i->bvec->bv_len) {
		i->bvec++;
		i->nr_segs--;
		i->iov_offset = 0;
	}

	const struct bio_vec *bv = i->bvec;
	size_t skip = i->iov_offset;
	size_t len = min((size_t)bv->bv_len - skip, maxsize);
	struct page *page = bv->bv_page + (bv->bv_offset + skip) / PAGE_SIZE;
	*start = (bv->bv_offset + skip) % PAGE_SIZE;

	unsigned int n = want_pages_array(pages, len, *start, maxpages);
	if (!n)
		return -ENOMEM;
	struct page **p = *pages;
	for (unsigned int k = 0; k < n; k++) {
		p[k] = page + k;
		get_page(p[k]);
	}
	len = min(len, (size_t)n * PAGE_SIZE - *start);
	i->count -= len;
	i->iov_offset += len;
	if (i->iov_offset == bv->bv_len) {
		i->iov_offset = 0;
		i->bvec++;
		i->nr_segs--;
	}
	return (ssize_t)len;
}

ssize_t pipe_get_pages(struct iov_iter *i, struct page ***pages, size_t maxsize, unsigned int maxpages,
		       size_t *start)
{
	int npages;

	if (!sanity(i))
		return -EFAULT;
	unsigned int off = pipe_npages(i, &npages);
	*start = off;
	if (!npages)
		return -EFAULT;
	unsigned int count = want_pages_array(pages, maxsize, off, min((unsigned int)npages, maxpages));
	if (!count)
		return -ENOMEM;

	struct page **p = *pages;
	size_t left = maxsize;
	unsigned int got;
	for (got = 0; got < count && left; got++) {
		struct page *page = append_pipe(i, left, &off);

		if (!page)
			break;
		left -= min(left, PAGE_SIZE - off);
		get_page(page);
		p[got] = page;
	}
	if (!got)
		return -EFAULT;
	return (ssize_t)(maxsize - left);
}

// Takes a reference on the page of every index from index on, up to
// nr_pages, stopping at the first empty index.
unsigned int xarray_populate_pages(struct page **pages, struct xarray *xa, unsigned long index,
				   unsigned int nr_pages)
{
	XA_STATE(xas, xa, index);
	unsigned int ret = 0;
	void *entry;

	rcu_read_lock();
	for (entry = xas_load(&xas); entry; entry = xas_next(&xas)) {
		if (xas_retry(&xas, entry))
			continue;
		if (WARN_ON(xa_is_value(entry)))
			break;
		// Has the folio moved or been split?
		if (unlikely(entry != xas_reload(&xas))) {
			xas_reset(&xas);
			continue;
		}
		struct page *head = (struct page *)entry;
		struct page *page = head;
		if (!PageHuge(head))
			page = head + (xas.xa_index & ((1UL << compound_order(head)) - 1));
		get_page(page);
		pages[ret] = page;
		if (++ret == nr_pages)
			break;
	}
	rcu_read_unlock();
	return ret;
}

ssize_t xarray_get_pages(struct iov_iter *i, struct page ***pages, size_t maxsize, unsigned int maxpages,
			 size_t *start)
{
	loff_t pos = i->xarray_start + i->iov_offset;
	size_t offset = (size_t)pos % PAGE_SIZE;

	*start = offset;
	unsigned int count = want_pages_array(pages, maxsize, offset, maxpages);
	if (!count)
		return -ENOMEM;
	unsigned int nr = xarray_populate_pages(*pages, i->xarray, (unsigned long)pos / PAGE_SIZE, count);
	if (!nr)
		return 0;
	maxsize = min((size_t)nr * PAGE_SIZE - offset, maxsize);
	i->iov_offset += maxsize;
	i->count -= maxsize;
	return (ssize_t)maxsize;
}

// *pages NULL: the array is allocated here.
ssize_t get_pages_alloc(struct iov_iter *i, struct page ***pages, size_t maxsize, unsigned int maxpages,
			size_t *start)
{
	maxsize = min(maxsize, i->count);
	if (!maxsize)
		return 0;
	maxsize = min(maxsize, (size_t)MAX_RW_COUNT);

	switch (iov_iter_type(i)) {
	case ITER_UBUF:
	case ITER_IOVEC:
		return user_get_pages(i, pages, maxsize, maxpages, start);
	case ITER_BVEC:
		return bvec_get_pages(i, pages, maxsize, maxpages, start);
	case ITER_PIPE:
		return pipe_get_pages(i, pages, maxsize, maxpages, start);
	case ITER_XARRAY:
		return xarray_get_pages(i, pages, maxsize, maxpages, start);
	default:
		return -EFAULT;
	}
}

} // namespace

ssize_t iov_iter_get_pages2(struct iov_iter *i, struct page **pages, size_t maxsize, unsigned int maxpages,
			    size_t *start)
{
	if (!maxpages)
		return 0;
	BUG_ON(!pages);
	return get_pages_alloc(i, &pages, maxsize, maxpages, start);
}

ssize_t iov_iter_get_pages_alloc2(struct iov_iter *i, struct page ***pages, size_t maxsize, size_t *start)
{
	*pages = nullptr;
	ssize_t len = get_pages_alloc(i, pages, maxsize, ~0U, start);
	if (len <= 0) {
		kvfree(*pages);
		*pages = nullptr;
	}
	return len;
}
