// I/O iterators: where the data of one I/O request lives, as segments of
// one kind (user buffers, kernel buffers, page fragments, a byte range of
// a page cache, the free space of a pipe, or nothing), with a direction,
// the position reached and the bytes still to go. Every read ends by
// copying into an iterator and every write starts by copying out of one.
//
// An iterator lives in its owner's memory and owns nothing: the segment
// arrays, pages and pipe belong to the caller. One thread uses it at a
// time. Operations on user-backed iterators may sleep (page faults), except
// copy_page_from_iter_atomic; the pipe kind needs the pipe's mutex held.
#pragma once

// Before kernel.h: the C++ library's configuration header undefines the
// min and max macros when it is first included.
#include <type_traits>

#include <orvek/bug.h>
#include <orvek/compiler.h>
#include <orvek/kernel.h>
#include <orvek/types.h>
#include <orvek/uaccess.h>

#include <uapi/orvek/uio.h>

typedef long loff_t; // a 64-bit file offset

struct bio_vec;
struct page;
struct pipe_inode_info;
struct xarray;
struct ahash_request;

// A kernel buffer; the same layout as struct iovec.
struct kvec {
	void *iov_base;
	size_t iov_len;
};

enum iter_type {
	ITER_IOVEC = 0,
	ITER_KVEC = 1,
	ITER_BVEC = 2,
	ITER_PIPE = 3,
	ITER_XARRAY = 4,
	ITER_DISCARD = 5,
	ITER_UBUF = 6,
};

// Directions: the segments receive the data (a read) or give it (a write).
#define READ 0
#define WRITE 1
#define ITER_DEST READ
#define ITER_SOURCE WRITE

struct iov_iter_state {
	size_t iov_offset;
	size_t count;
	unsigned long nr_segs;
};

struct iov_iter {
	u8 iter_type;
	bool nofault;	  // page extraction must not fault user pages in
	bool data_source; // the segments are the source of the data
	bool user_backed; // ITER_IOVEC and ITER_UBUF
	union {
		// Bytes consumed of the current segment (ITER_UBUF and
		// ITER_XARRAY: of the whole buffer or range).
		size_t iov_offset;
		// Pipe kind: 0 no partly filled buffer at head; N > 0 an
		// anonymous page holding N bytes from offset 0; -N a shared
		// page whose data end at byte N.
		int last_offset;
	};
	size_t count; // never more than the remaining segments hold
	union {
		const struct iovec *iov; // the current segment
		const struct kvec *kvec;
		const struct bio_vec *bvec;
		struct xarray *xarray;
		struct pipe_inode_info *pipe;
		void __user *ubuf;
	};
	union {
		unsigned long nr_segs; // from the current segment to the end
		struct {
			unsigned int head;	 // pipe index of the buffer being filled
			unsigned int start_head; // pipe head when the iterator was set up
		};
		loff_t xarray_start; // index-space byte of the iterator's start
	};
};

// The running state of csum_and_copy_to_iter across calls.
struct csum_state {
	u32 csum; // __wsum
	size_t off;
};

static inline enum iter_type iov_iter_type(const struct iov_iter *i)
{
	return (enum iter_type)i->iter_type;
}

static inline bool iter_is_ubuf(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_UBUF;
}

static inline bool iter_is_iovec(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_IOVEC;
}

static inline bool iov_iter_is_kvec(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_KVEC;
}

static inline bool iov_iter_is_bvec(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_BVEC;
}

static inline bool iov_iter_is_pipe(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_PIPE;
}

static inline bool iov_iter_is_discard(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_DISCARD;
}

static inline bool iov_iter_is_xarray(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_XARRAY;
}

static inline bool user_backed_iter(const struct iov_iter *i)
{
	return i->user_backed;
}

static inline unsigned char iov_iter_rw(const struct iov_iter *i)
{
	return i->data_source ? WRITE : READ;
}

static inline size_t iov_iter_count(const struct iov_iter *i)
{
	return i->count;
}

// Cuts the request short; iov_iter_reexpand gives the bytes back.
static inline void iov_iter_truncate(struct iov_iter *i, u64 count)
{
	if (i->count > count)
		i->count = count;
}

static inline void iov_iter_reexpand(struct iov_iter *i, size_t count)
{
	i->count = count;
}

static inline void iov_iter_save_state(const struct iov_iter *iter, struct iov_iter_state *state)
{
	state->iov_offset = iter->iov_offset;
	state->count = iter->count;
	state->nr_segs = iter->nr_segs;
}

// The caller checked [buf, buf + count) against the user-space limit.
static inline void iov_iter_ubuf(struct iov_iter *i, unsigned int direction, void __user *buf, size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	*i = (struct iov_iter){
		.iter_type = ITER_UBUF,
		.nofault = false,
		.data_source = direction != 0,
		.user_backed = true,
		.iov_offset = 0,
		.count = count,
		.ubuf = buf,
		.nr_segs = 0,
	};
}

__BEGIN_DECLS
void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count);
void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_xarray(struct iov_iter *i, unsigned int direction, struct xarray *xarray, loff_t start, size_t count);
void iov_iter_pipe(struct iov_iter *i, unsigned int direction, struct pipe_inode_info *pipe, size_t count);
void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count);

// Copies return the bytes transferred and advance the iterator by exactly
// that much; a short result is the only failure report.
size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter_flushcache(void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_mc_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t iov_iter_zero(size_t bytes, struct iov_iter *i);
size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter_atomic(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t csum_and_copy_to_iter(const void *addr, size_t bytes, void *csstate, struct iov_iter *i);
size_t csum_and_copy_from_iter(void *addr, size_t bytes, u32 *csum, struct iov_iter *i);
size_t hash_and_copy_to_iter(const void *addr, size_t bytes, void *hashp, struct iov_iter *i);

void iov_iter_advance(struct iov_iter *i, size_t size);
void iov_iter_revert(struct iov_iter *i, size_t unroll);
void iov_iter_restore(struct iov_iter *i, struct iov_iter_state *state);
size_t iov_iter_single_seg_count(const struct iov_iter *i);

unsigned long iov_iter_alignment(const struct iov_iter *i);
unsigned long iov_iter_gap_alignment(const struct iov_iter *i);
bool iov_iter_is_aligned(const struct iov_iter *i, unsigned int addr_mask, unsigned int len_mask);
int iov_iter_npages(const struct iov_iter *i, int maxpages);

// Bytes of the next size that could NOT be made accessible.
size_t fault_in_iov_iter_readable(const struct iov_iter *i, size_t size);
size_t fault_in_iov_iter_writeable(const struct iov_iter *i, size_t size);

// The remaining segment records copied for new (freed by the caller), or
// NULL (pipe, xarray, discard and ubuf kinds, or no memory).
const void *dup_iter(struct iov_iter *new_iter, struct iov_iter *old, gfp_t flags);

// Vector import. iovp holds the caller's fast array on entry and, on
// return, the array the caller must free (NULL when none); the result is
// the total length or a negative error.
struct iovec *iovec_from_user(const struct iovec __user *uvec, unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_iov, bool compat);
ssize_t __import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		       struct iovec **iovp, struct iov_iter *i, bool compat);
ssize_t import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		     struct iovec **iovp, struct iov_iter *i);
int import_single_range(int rw, void __user *buf, size_t len, struct iovec *iov, struct iov_iter *i);

// Page extraction: references to the pages behind the next bytes, the
// offset into the first page through start; the iterator advances by the
// bytes covered, which are returned.
ssize_t iov_iter_get_pages2(struct iov_iter *i, struct page **pages, size_t maxsize, unsigned int maxpages,
			    size_t *start);
ssize_t iov_iter_get_pages_alloc2(struct iov_iter *i, struct page ***pages, size_t maxsize, size_t *start);

// Copy primitives of the x86 library behind the iterator's steps. Each
// returns the bytes it could not transfer; none checks a user range.
unsigned long __clear_user(void __user *addr, unsigned long size);
long __copy_user_nocache(void *dst, const void __user *src, unsigned size);
long __copy_user_flushcache(void *dst, const void __user *src, unsigned size);
void __memcpy_flushcache(void *dst, const void *src, size_t cnt);
// Machine-check-safe copies: a poisoned source byte ends the copy.
unsigned long copy_mc_to_kernel(void *dst, const void *src, unsigned len);
unsigned long copy_mc_to_user(void __user *dst, const void *src, unsigned len);

// The crypto API's asynchronous hash request (hash_and_copy_to_iter).
struct scatterlist;
void ahash_request_set_crypt(struct ahash_request *req, struct scatterlist *src, u8 *result,
			     unsigned int nbytes);
int crypto_ahash_update(struct ahash_request *req);
__END_DECLS

// Kernel-buffer sizes above INT_MAX are a caller's bug and are refused;
// otherwise the buffer must lie within one kernel object.
static __always_inline bool iter_copy_size_ok(const void *addr, size_t bytes, bool is_source)
{
	if (WARN_ON_ONCE(bytes > (size_t)INT_MAX))
		return false;
	__check_object_size(addr, bytes, is_source);
	return true;
}

[[nodiscard]] static __always_inline size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	if (!iter_copy_size_ok(addr, bytes, true))
		return 0;
	return _copy_to_iter(addr, bytes, i);
}

[[nodiscard]] static __always_inline size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	if (!iter_copy_size_ok(addr, bytes, false))
		return 0;
	return _copy_from_iter(addr, bytes, i);
}

[[nodiscard]] static __always_inline size_t copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i)
{
	if (!iter_copy_size_ok(addr, bytes, false))
		return 0;
	return _copy_from_iter_nocache(addr, bytes, i);
}

[[nodiscard]] static __always_inline size_t copy_from_iter_flushcache(void *addr, size_t bytes,
								      struct iov_iter *i)
{
	if (!iter_copy_size_ok(addr, bytes, false))
		return 0;
	return _copy_from_iter_flushcache(addr, bytes, i);
}

[[nodiscard]] static __always_inline size_t copy_mc_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	if (!iter_copy_size_ok(addr, bytes, true))
		return 0;
	return _copy_mc_to_iter(addr, bytes, i);
}
