// FIFOs of fixed-size elements over a power-of-two ring, with free-running
// 32-bit indices: in counts the elements ever written, out those ever
// read; the fill is in - out in wrapping arithmetic, and element i lives at
// slot i & mask. One producer (advancing in) and one consumer (advancing
// out) may work concurrently without a lock: each writes only its own
// index, and the data is in place before the index that publishes it
// moves. More producers or consumers need the caller's lock.
//
// Record FIFOs (recsize 1 or 2, element size 1) store variable-length
// records, each behind a recsize-byte length header (low byte first).
//
// The typed wrappers below (kfifo_in, kfifo_put, ...) choose the element
// size and record size from the FIFO's declared type and call the engine.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/kernel.h>
#include <orvek/types.h>

struct scatterlist;

struct __kfifo {
	unsigned int in;    // elements ever written; written by the producer
	unsigned int out;   // elements ever read; written by the consumer
	unsigned int mask;  // capacity - 1
	unsigned int esize; // bytes per element
	void *data;
};

__BEGIN_DECLS
// size is rounded up to a power of two; below 2 gives -EINVAL, no memory
// (or an overflowing size) -ENOMEM.
int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask);
void __kfifo_free(struct __kfifo *fifo);
// Over a caller's buffer of size bytes: the capacity is size / esize
// rounded down to a power of two.
int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize);

// Element counts in, counts moved out.
unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len);
unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len);
unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len);
// len in bytes; *copied receives the bytes copied; 0 or -EFAULT.
int __kfifo_from_user(struct __kfifo *fifo, const void *from, unsigned long len, unsigned int *copied);
int __kfifo_to_user(struct __kfifo *fifo, void *to, unsigned long len, unsigned int *copied);
unsigned int __kfifo_dma_in_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len);
unsigned int __kfifo_dma_out_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len);

// Record forms: lengths in bytes.
unsigned int __kfifo_max_r(unsigned int len, size_t recsize);
unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize);
unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize);
void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize);
int __kfifo_from_user_r(struct __kfifo *fifo, const void *from, unsigned long len, unsigned int *copied,
			size_t recsize);
int __kfifo_to_user_r(struct __kfifo *fifo, void *to, unsigned long len, unsigned int *copied, size_t recsize);
unsigned int __kfifo_dma_in_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				      size_t recsize);
void __kfifo_dma_in_finish_r(struct __kfifo *fifo, unsigned int len, size_t recsize);
unsigned int __kfifo_dma_out_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				       size_t recsize);
void __kfifo_dma_out_finish_r(struct __kfifo *fifo, size_t recsize);
__END_DECLS

// ---- Typed FIFOs. ----

// The union gives the wrappers the engine's structure (kf), the element
// type (type), the record size (the array size of rectype) and the pointer
// type of buffers (ptr).
#define __STRUCT_KFIFO_COMMON(datatype, recsize, ptrtype) \
	union {                                           \
		struct __kfifo kf;                        \
		datatype *type;                           \
		const datatype *const_type;               \
		char (*rectype)[recsize];                 \
		ptrtype *ptr;                             \
		ptrtype const *ptr_const;                 \
	}

// An embedded buffer of size elements (a power of two, at least 2).
#define __STRUCT_KFIFO(type, size, recsize, ptrtype)                                           \
	{                                                                                      \
		__STRUCT_KFIFO_COMMON(type, recsize, ptrtype);                                  \
		type buf[((size) < 2 || ((size) & ((size)-1))) ? -1 : (size)];                  \
	}
#define STRUCT_KFIFO(type, size) struct __STRUCT_KFIFO(type, size, 0, type)

// A FIFO whose buffer is allocated (kfifo_alloc) or given (kfifo_init).
#define __STRUCT_KFIFO_PTR(type, recsize, ptrtype)             \
	{                                                      \
		__STRUCT_KFIFO_COMMON(type, recsize, ptrtype); \
		type buf[0];                                   \
	}
#define STRUCT_KFIFO_PTR(type) struct __STRUCT_KFIFO_PTR(type, 0, type)

// The byte FIFO and the record FIFOs.
struct kfifo __STRUCT_KFIFO_PTR(unsigned char, 0, void);
#define STRUCT_KFIFO_REC_1(size) struct __STRUCT_KFIFO(unsigned char, size, 1, void)
#define STRUCT_KFIFO_REC_2(size) struct __STRUCT_KFIFO(unsigned char, size, 2, void)
struct kfifo_rec_ptr_1 __STRUCT_KFIFO_PTR(unsigned char, 1, void);
struct kfifo_rec_ptr_2 __STRUCT_KFIFO_PTR(unsigned char, 2, void);

// The allocated form has an empty embedded buffer.
#define __is_kfifo_ptr(fifo) (sizeof((fifo)->buf) == 0)

#define DECLARE_KFIFO_PTR(fifo, type) STRUCT_KFIFO_PTR(type) fifo
#define DECLARE_KFIFO(fifo, type, size) STRUCT_KFIFO(type, size) fifo

// Initialises a FIFO declared with DECLARE_KFIFO (embedded buffer).
#define INIT_KFIFO(fifo)                                                         \
	({                                                                       \
		__typeof__(&(fifo)) __tmp = &(fifo);                             \
		struct __kfifo *__kfifo = &__tmp->kf;                         \
		__kfifo->in = 0;                                                 \
		__kfifo->out = 0;                                                \
		__kfifo->mask = __is_kfifo_ptr(__tmp) ? 0 : ARRAY_SIZE(__tmp->buf) - 1; \
		__kfifo->esize = sizeof(*__tmp->buf);                            \
		__kfifo->data = __is_kfifo_ptr(__tmp) ? nullptr : __tmp->buf;   \
	})

#define kfifo_initialized(fifo) ((fifo)->kf.mask)
#define kfifo_esize(fifo) ((fifo)->kf.esize)
#define kfifo_recsize(fifo) (sizeof(*(fifo)->rectype))
#define kfifo_size(fifo) ((fifo)->kf.mask + 1)

// Only when no producer or consumer runs.
#define kfifo_reset(fifo)                                           \
	do {                                                        \
		(fifo)->kf.in = 0;                               \
		(fifo)->kf.out = 0;                              \
	} while (0)

// Consumer side only: discards everything.
#define kfifo_reset_out(fifo) ((fifo)->kf.out = READ_ONCE((fifo)->kf.in))

#define kfifo_len(fifo) (READ_ONCE((fifo)->kf.in) - READ_ONCE((fifo)->kf.out))
#define kfifo_is_empty(fifo) (READ_ONCE((fifo)->kf.in) == READ_ONCE((fifo)->kf.out))
#define kfifo_is_full(fifo) (kfifo_len(fifo) > (fifo)->kf.mask)

// Elements (or, for a record FIFO, the longest record) that fit now.
#define kfifo_avail(fifo)                                                                          \
	({                                                                                         \
		__typeof__((fifo) + 1) __tmpq = (fifo);                                            \
		size_t __recsize = sizeof(*__tmpq->rectype);                                       \
		unsigned int __avail = kfifo_size(__tmpq) - kfifo_len(__tmpq);                     \
		(__recsize) ? ((__avail <= __recsize) ? 0 : __kfifo_max_r(__avail - __recsize, __recsize)) \
			    : __avail;                                                             \
	})

#define kfifo_alloc(fifo, size, gfp_mask) \
	__kfifo_alloc(&(fifo)->kf, (size), sizeof(*(fifo)->type), (gfp_mask))
#define kfifo_free(fifo) __kfifo_free(&(fifo)->kf)
#define kfifo_init(fifo, buffer, size) __kfifo_init(&(fifo)->kf, (buffer), (size), sizeof(*(fifo)->type))

// Length of the next record (record FIFOs), or the element size.
#define kfifo_peek_len(fifo)                                                          \
	({                                                                            \
		__typeof__((fifo) + 1) __tmp = (fifo);                                \
		size_t __recsize = sizeof(*__tmp->rectype);                           \
		(!__recsize) ? (unsigned int)kfifo_esize(__tmp)                        \
			     : __kfifo_len_r(&__tmp->kf, __recsize);               \
	})

#define kfifo_skip(fifo)                                                      \
	do {                                                                  \
		__typeof__((fifo) + 1) __tmp = (fifo);                        \
		size_t __recsize = sizeof(*__tmp->rectype);                   \
		if (__recsize)                                                \
			__kfifo_skip_r(&__tmp->kf, __recsize);             \
		else                                                          \
			__tmp->kf.out++;                                   \
	} while (0)

// One element (or record) by value; 1 when stored, 0 when full.
#define kfifo_put(fifo, val)                                                                      \
	({                                                                                        \
		__typeof__((fifo) + 1) __tmp = (fifo);                                            \
		__typeof__(*__tmp->const_type) __val = (val);                                     \
		size_t __recsize = sizeof(*__tmp->rectype);                                       \
		(__recsize) ? (__kfifo_in_r(&__tmp->kf, &__val, sizeof(__val), __recsize) != 0) \
			    : (__kfifo_in(&__tmp->kf, &__val, 1) != 0);                        \
	})

// One element into *val; 1 when one was there, 0 when empty.
#define kfifo_get(fifo, val)                                                                      \
	({                                                                                        \
		__typeof__((fifo) + 1) __tmp = (fifo);                                            \
		__typeof__(__tmp->ptr) __val = (val);                                             \
		size_t __recsize = sizeof(*__tmp->rectype);                                       \
		(__recsize) ? (__kfifo_out_r(&__tmp->kf, __val, sizeof(*__val), __recsize) != 0) \
			    : (__kfifo_out(&__tmp->kf, __val, 1) != 0);                        \
	})

#define kfifo_peek(fifo, val)                                                                          \
	({                                                                                             \
		__typeof__((fifo) + 1) __tmp = (fifo);                                                 \
		__typeof__(__tmp->ptr) __val = (val);                                                  \
		size_t __recsize = sizeof(*__tmp->rectype);                                            \
		(__recsize) ? (__kfifo_out_peek_r(&__tmp->kf, __val, sizeof(*__val), __recsize) != 0) \
			    : (__kfifo_out_peek(&__tmp->kf, __val, 1) != 0);                        \
	})

// n elements (a record of n bytes); returns what was stored.
#define kfifo_in(fifo, buf, n)                                                                    \
	({                                                                                        \
		__typeof__((fifo) + 1) __tmp = (fifo);                                            \
		__typeof__(__tmp->ptr_const) __buf = (buf);                                       \
		size_t __recsize = sizeof(*__tmp->rectype);                                       \
		(__recsize) ? __kfifo_in_r(&__tmp->kf, __buf, (n), __recsize)                  \
			    : __kfifo_in(&__tmp->kf, __buf, (n));                              \
	})

#define kfifo_out(fifo, buf, n)                                                                   \
	({                                                                                        \
		__typeof__((fifo) + 1) __tmp = (fifo);                                            \
		__typeof__(__tmp->ptr) __buf = (buf);                                             \
		size_t __recsize = sizeof(*__tmp->rectype);                                       \
		(__recsize) ? __kfifo_out_r(&__tmp->kf, __buf, (n), __recsize)                 \
			    : __kfifo_out(&__tmp->kf, __buf, (n));                             \
	})

#define kfifo_out_peek(fifo, buf, n)                                                              \
	({                                                                                        \
		__typeof__((fifo) + 1) __tmp = (fifo);                                            \
		__typeof__(__tmp->ptr) __buf = (buf);                                             \
		size_t __recsize = sizeof(*__tmp->rectype);                                       \
		(__recsize) ? __kfifo_out_peek_r(&__tmp->kf, __buf, (n), __recsize)            \
			    : __kfifo_out_peek(&__tmp->kf, __buf, (n));                        \
	})

#define kfifo_from_user(fifo, from, len, copied)                                                   \
	({                                                                                         \
		__typeof__((fifo) + 1) __tmp = (fifo);                                             \
		size_t __recsize = sizeof(*__tmp->rectype);                                        \
		(__recsize) ? __kfifo_from_user_r(&__tmp->kf, (from), (len), (copied), __recsize) \
			    : __kfifo_from_user(&__tmp->kf, (from), (len), (copied));           \
	})

#define kfifo_to_user(fifo, to, len, copied)                                                     \
	({                                                                                       \
		__typeof__((fifo) + 1) __tmp = (fifo);                                           \
		size_t __recsize = sizeof(*__tmp->rectype);                                      \
		(__recsize) ? __kfifo_to_user_r(&__tmp->kf, (to), (len), (copied), __recsize) \
			    : __kfifo_to_user(&__tmp->kf, (to), (len), (copied));             \
	})
