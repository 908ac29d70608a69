// The FIFO engine over caller memory: initialisation on a given buffer,
// copying elements and records in and out. Allocation, user-memory copies
// and scatterlist preparation are in kfifo_mem.cpp.
//
// Publication: the producer's data copy is complete before it stores the
// new in with release ordering, and the consumer reads in with acquire
// ordering before it reads the data; the same pairing on out keeps the
// producer from overwriting slots the consumer is still reading.
#include <orvek/errno.h>
#include <orvek/kfifo.h>
#include <orvek/string.h>

namespace {

inline unsigned int load_acquire(const unsigned int *p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

inline void store_release(unsigned int *p, unsigned int v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// Free elements, as seen by the producer.
inline unsigned int kfifo_unused(struct __kfifo *fifo)
{
	return (fifo->mask + 1) - (fifo->in - load_acquire(&fifo->out));
}

// Filled elements, as seen by the consumer.
inline unsigned int kfifo_filled(struct __kfifo *fifo)
{
	return load_acquire(&fifo->in) - fifo->out;
}

// Copies len elements to index off: up to the end of the buffer, then the
// rest from its start.
void kfifo_copy_in(struct __kfifo *fifo, const void *src, unsigned int len, unsigned int off)
{
	size_t size = (size_t)fifo->mask + 1, esize = fifo->esize, bytes = len, pos = off & fifo->mask;

	if (esize != 1) {
		pos *= esize;
		size *= esize;
		bytes *= esize;
	}
	size_t l = min(bytes, size - pos);
	memcpy((char *)fifo->data + pos, src, l);
	memcpy(fifo->data, (const char *)src + l, bytes - l);
}

void kfifo_copy_out(struct __kfifo *fifo, void *dst, unsigned int len, unsigned int off)
{
	size_t size = (size_t)fifo->mask + 1, esize = fifo->esize, bytes = len, pos = off & fifo->mask;

	if (esize != 1) {
		pos *= esize;
		size *= esize;
		bytes *= esize;
	}
	size_t l = min(bytes, size - pos);
	memcpy(dst, (const char *)fifo->data + pos, l);
	memcpy((char *)dst + l, fifo->data, bytes - l);
}

// The length header of the record at out, low byte first.
unsigned int kfifo_peek_n(struct __kfifo *fifo, size_t recsize)
{
	const unsigned char *data = (const unsigned char *)fifo->data;
	unsigned int l = data[fifo->out & fifo->mask];

	if (recsize > 1)
		l |= (unsigned int)data[(fifo->out + 1) & fifo->mask] << 8;
	return l;
}

// Writes the length header at in; not published until in moves.
void kfifo_poke_n(struct __kfifo *fifo, unsigned int n, size_t recsize)
{
	unsigned char *data = (unsigned char *)fifo->data;

	data[fifo->in & fifo->mask] = (unsigned char)n;
	if (recsize > 1)
		data[(fifo->in + 1) & fifo->mask] = (unsigned char)(n >> 8);
}

unsigned int kfifo_out_copy_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize, unsigned int *n)
{
	*n = kfifo_peek_n(fifo, recsize);
	if (len > *n)
		len = *n;
	kfifo_copy_out(fifo, buf, len, fifo->out + (unsigned int)recsize);
	return len;
}

inline unsigned int rounddown_pow2(unsigned int n)
{
	return n ? 1U << (31 - __builtin_clz(n)) : 0;
}

} // namespace

extern "C" {

int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize)
{
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	fifo->data = buffer;
	fifo->mask = 0;
	if (!esize || esize > UINT_MAX)
		return -EINVAL;
	size = rounddown_pow2(size / (unsigned int)esize);
	if (size < 2)
		return -EINVAL;
	fifo->mask = size - 1;
	return 0;
}

unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len)
{
	unsigned int l = kfifo_unused(fifo);

	if (len > l)
		len = l;
	kfifo_copy_in(fifo, buf, len, fifo->in);
	store_release(&fifo->in, fifo->in + len);
	return len;
}

unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len)
{
	unsigned int l = kfifo_filled(fifo);

	if (len > l)
		len = l;
	kfifo_copy_out(fifo, buf, len, fifo->out);
	return len;
}

unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	store_release(&fifo->out, fifo->out + len);
	return len;
}

unsigned int __kfifo_max_r(unsigned int len, size_t recsize)
{
	unsigned int max = (1U << (recsize << 3)) - 1;

	return len > max ? max : len;
}

unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize)
{
	return kfifo_peek_n(fifo, recsize);
}

unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize)
{
	if ((size_t)len + recsize > kfifo_unused(fifo))
		return 0;
	kfifo_poke_n(fifo, len, recsize);
	kfifo_copy_in(fifo, buf, len, fifo->in + (unsigned int)recsize);
	store_release(&fifo->in, fifo->in + len + (unsigned int)recsize);
	return len;
}

unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;

	if (!kfifo_filled(fifo))
		return 0;
	return kfifo_out_copy_r(fifo, buf, len, recsize, &n);
}

unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;

	if (!kfifo_filled(fifo))
		return 0;
	len = kfifo_out_copy_r(fifo, buf, len, recsize, &n);
	// The whole record goes, even the part that did not fit buf.
	store_release(&fifo->out, fifo->out + n + (unsigned int)recsize);
	return len;
}

void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize)
{
	unsigned int n = kfifo_peek_n(fifo, recsize);

	store_release(&fifo->out, fifo->out + n + (unsigned int)recsize);
}

void __kfifo_dma_in_finish_r(struct __kfifo *fifo, unsigned int len, size_t recsize)
{
	len = __kfifo_max_r(len, recsize);
	kfifo_poke_n(fifo, len, recsize);
	store_release(&fifo->in, fifo->in + len + (unsigned int)recsize);
}

void __kfifo_dma_out_finish_r(struct __kfifo *fifo, size_t recsize)
{
	__kfifo_skip_r(fifo, recsize);
}

} // extern "C"
