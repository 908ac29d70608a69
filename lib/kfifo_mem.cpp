// The FIFO engine's allocation, its copies between the ring and user
// memory, and the scatterlists over the ring for a device's DMA. Indices follow the same publication rule as kfifo.cpp: the data
// is in place before the release store that moves the index.
#include <arch/pgtable.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/kfifo.h>
#include <orvek/mm_types.h>
#include <orvek/scatterlist.h>
#include <orvek/slab.h>
#include <orvek/uaccess.h>

namespace {

inline void store_release(unsigned int *p, unsigned int v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

inline unsigned int kfifo_unused(struct __kfifo *fifo)
{
	return (fifo->mask + 1) - (fifo->in - __atomic_load_n(&fifo->out, __ATOMIC_ACQUIRE));
}

inline unsigned int kfifo_filled(struct __kfifo *fifo)
{
	return __atomic_load_n(&fifo->in, __ATOMIC_ACQUIRE) - fifo->out;
}

// Ring positions of a run of len elements at index off: the first part up
// to the end of the buffer, the second from its start.
struct ring_span {
	size_t pos;   // byte offset of the first part
	size_t bytes; // total bytes
	size_t l;     // bytes in the first part
};

ring_span span_of(const struct __kfifo *fifo, unsigned int len, unsigned int off)
{
	size_t esize = fifo->esize;
	size_t size = ((size_t)fifo->mask + 1) * esize;
	size_t pos = (size_t)(off & fifo->mask) * esize;
	size_t bytes = (size_t)len * esize;

	return {pos, bytes, min(bytes, size - pos)};
}

// Returns the elements not copied; *copied receives the bytes of the whole
// elements that were.
unsigned long kfifo_copy_from_user(struct __kfifo *fifo, const void *from, unsigned int len, unsigned int off,
				   unsigned int *copied)
{
	ring_span s = span_of(fifo, len, off);
	unsigned int esize = fifo->esize;
	unsigned long ret;

	ret = copy_from_user((char *)fifo->data + s.pos, from, s.l);
	if (unlikely(ret)) {
		ret = DIV_ROUND_UP(ret + s.bytes - s.l, esize);
	} else {
		ret = copy_from_user(fifo->data, (const char *)from + s.l, s.bytes - s.l);
		if (unlikely(ret))
			ret = DIV_ROUND_UP(ret, esize);
	}
	*copied = (unsigned int)(s.bytes - ret * esize);
	return ret;
}

unsigned long kfifo_copy_to_user(struct __kfifo *fifo, void *to, unsigned int len, unsigned int off,
				 unsigned int *copied)
{
	ring_span s = span_of(fifo, len, off);
	unsigned int esize = fifo->esize;
	unsigned long ret;

	ret = copy_to_user(to, (const char *)fifo->data + s.pos, s.l);
	if (unlikely(ret)) {
		ret = DIV_ROUND_UP(ret + s.bytes - s.l, esize);
	} else {
		ret = copy_to_user((char *)to + s.l, fifo->data, s.bytes - s.l);
		if (unlikely(ret))
			ret = DIV_ROUND_UP(ret, esize);
	}
	*copied = (unsigned int)(s.bytes - ret * esize);
	return ret;
}

unsigned int peek_n(struct __kfifo *fifo, size_t recsize)
{
	const unsigned char *data = (const unsigned char *)fifo->data;
	unsigned int l = data[fifo->out & fifo->mask];

	if (recsize > 1)
		l |= (unsigned int)data[(fifo->out + 1) & fifo->mask] << 8;
	return l;
}

void poke_n(struct __kfifo *fifo, unsigned int n, size_t recsize)
{
	unsigned char *data = (unsigned char *)fifo->data;

	data[fifo->in & fifo->mask] = (unsigned char)n;
	if (recsize > 1)
		data[(fifo->in + 1) & fifo->mask] = (unsigned char)(n >> 8);
}

// Describes len bytes at buf in entries from *sgp on, one entry per run of
// physically adjacent pages. Stops when nents entries are used or the list
// ends; *sgp is left at the next free entry (NULL at the end of the list).
unsigned int setup_sgl_buf(struct scatterlist **sgp, char *buf, unsigned int nents, size_t len)
{
	struct scatterlist *sg = *sgp;
	unsigned int n = 0;

	if (!nents || !len || !sg)
		return 0;

	struct page *page = virt_to_page(buf);
	size_t off = offset_in_page(buf), l = 0;
	while (len >= l + PAGE_SIZE - off) {
		l += PAGE_SIZE;
		buf += PAGE_SIZE;
		struct page *npage = virt_to_page(buf);
		if (page_to_phys(page) + l == page_to_phys(npage))
			continue;
		// A discontinuity: the run so far is one entry.
		sg_set_page(sg, page, (unsigned int)(l - off), (unsigned int)off);
		n++;
		len -= l - off;
		sg = sg_next(sg);
		if (n == nents || !sg || !len) {
			*sgp = sg;
			return n;
		}
		page = npage;
		l = off = 0;
	}
	sg_set_page(sg, page, (unsigned int)len, (unsigned int)off);
	*sgp = sg_next(sg);
	return n + 1;
}

// The part up to the end of the buffer, then the part from its start,
// continuing in the entry after the last one used (following chains).
unsigned int setup_sgl(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len, unsigned int off)
{
	if (nents <= 0)
		return 0;
	ring_span s = span_of(fifo, len, off);
	unsigned int n = setup_sgl_buf(&sgl, (char *)fifo->data + s.pos, (unsigned int)nents, s.l);
	n += setup_sgl_buf(&sgl, (char *)fifo->data, (unsigned int)nents - n, s.bytes - s.l);
	return n;
}

} // namespace

extern "C" {

unsigned int __kfifo_dma_in_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len)
{
	unsigned int l = kfifo_unused(fifo);

	if (len > l)
		len = l;
	return setup_sgl(fifo, sgl, nents, len, fifo->in);
}

unsigned int __kfifo_dma_out_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len)
{
	unsigned int l = kfifo_filled(fifo);

	if (len > l)
		len = l;
	return setup_sgl(fifo, sgl, nents, len, fifo->out);
}

unsigned int __kfifo_dma_in_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				      size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if ((size_t)len + recsize > kfifo_unused(fifo))
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->in + (unsigned int)recsize);
}

unsigned int __kfifo_dma_out_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				       size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if ((size_t)len + recsize > kfifo_filled(fifo))
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->out + (unsigned int)recsize);
}

int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask)
{
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	fifo->mask = 0;
	fifo->data = nullptr;

	if (size < 2)
		return -EINVAL;
	// A capacity of 2^32 would not leave the fill representable.
	if (size > (1U << 31) || esize > UINT_MAX)
		return -ENOMEM;
	unsigned int capacity = size & (size - 1) ? 1U << (32 - __builtin_clz(size)) : size;

	fifo->data = kmalloc_array(capacity, esize, gfp_mask);
	if (!fifo->data)
		return -ENOMEM;
	fifo->mask = capacity - 1;
	return 0;
}

void __kfifo_free(struct __kfifo *fifo)
{
	kfree(fifo->data);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = 0;
	fifo->data = nullptr;
	fifo->mask = 0;
}

int __kfifo_from_user(struct __kfifo *fifo, const void *from, unsigned long len, unsigned int *copied)
{
	unsigned int esize = fifo->esize;
	int err = 0;

	if (esize != 1)
		len /= esize;
	unsigned int l = kfifo_unused(fifo);
	if (len > l)
		len = l;
	unsigned long ret = kfifo_copy_from_user(fifo, from, (unsigned int)len, fifo->in, copied);
	if (unlikely(ret)) {
		len -= ret;
		err = -EFAULT;
	}
	store_release(&fifo->in, fifo->in + (unsigned int)len);
	return err;
}

int __kfifo_to_user(struct __kfifo *fifo, void *to, unsigned long len, unsigned int *copied)
{
	unsigned int esize = fifo->esize;
	int err = 0;

	if (esize != 1)
		len /= esize;
	unsigned int l = kfifo_filled(fifo);
	if (len > l)
		len = l;
	unsigned long ret = kfifo_copy_to_user(fifo, to, (unsigned int)len, fifo->out, copied);
	if (unlikely(ret)) {
		len -= ret;
		err = -EFAULT;
	}
	store_release(&fifo->out, fifo->out + (unsigned int)len);
	return err;
}

int __kfifo_from_user_r(struct __kfifo *fifo, const void *from, unsigned long len, unsigned int *copied,
			size_t recsize)
{
	unsigned int n = __kfifo_max_r(len > UINT_MAX ? UINT_MAX : (unsigned int)len, recsize);

	if ((size_t)n + recsize > kfifo_unused(fifo)) {
		*copied = 0;
		return 0;
	}
	poke_n(fifo, n, recsize);
	if (unlikely(kfifo_copy_from_user(fifo, from, n, fifo->in + (unsigned int)recsize, copied))) {
		// The header written stays unpublished: in does not move.
		*copied = 0;
		return -EFAULT;
	}
	store_release(&fifo->in, fifo->in + n + (unsigned int)recsize);
	return 0;
}

int __kfifo_to_user_r(struct __kfifo *fifo, void *to, unsigned long len, unsigned int *copied, size_t recsize)
{
	if (!kfifo_filled(fifo)) {
		*copied = 0;
		return 0;
	}
	unsigned int n = peek_n(fifo, recsize);
	if (len > n)
		len = n;
	if (unlikely(kfifo_copy_to_user(fifo, to, (unsigned int)len, fifo->out + (unsigned int)recsize, copied))) {
		*copied = 0;
		return -EFAULT;
	}
	store_release(&fifo->out, fifo->out + n + (unsigned int)recsize);
	return 0;
}

} // extern "C"
