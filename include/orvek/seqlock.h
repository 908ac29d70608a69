// Sequence counters: readers of data that changes rarely retry instead of
// locking. A writer makes the count odd while it changes the data; a
// reader that saw an odd count, or a different count at its end, retries.
// Writers are serialised by their caller.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>

typedef struct seqcount {
	unsigned sequence;
} seqcount_t;

#define SEQCNT_ZERO(name) {0}

static inline void seqcount_init(seqcount_t *s)
{
	s->sequence = 0;
}

// Waits until no write is in progress and returns the count to check.
static inline unsigned read_seqcount_begin(const seqcount_t *s)
{
	unsigned seq;

	while ((seq = __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE)) & 1)
		__builtin_ia32_pause();
	return seq;
}

// True when the data read since read_seqcount_begin may be inconsistent.
static inline bool read_seqcount_retry(const seqcount_t *s, unsigned start)
{
	smp_rmb();
	return unlikely(__atomic_load_n(&s->sequence, __ATOMIC_RELAXED) != start);
}

static inline void write_seqcount_begin(seqcount_t *s)
{
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
}

static inline void write_seqcount_end(seqcount_t *s)
{
	smp_wmb();
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELAXED);
}
