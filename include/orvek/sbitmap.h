// Scalable bitmaps: small integers (tags) allocated from many CPUs at once
// with little cache-line contention. The bits are spread over several
// words, each on its own cache line, and each CPU remembers where it last
// allocated, so CPUs tend to work in different words. A freed bit is first
// recorded in its word's cleared mask and folded back into the word in
// bulk when an allocator runs out, so a free touches only cleared.
//
// struct sbitmap_queue adds eight wait queues for callers that sleep until
// a tag is free; they are woken in batches of wake_batch frees.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/wait.h>

struct seq_file;

#define SBQ_WAIT_QUEUES 8
#define SBQ_WAKE_BATCH 8

// Two cache lines when the word array is line-aligned (the allocators
// align blocks of this size): allocators test-and-set bits in word while
// freers set bits in cleared, on the other line. Padded rather than
// aligned, so that no alignment is claimed that an allocation lacks.
struct sbitmap_word {
	// Allocated bits.
	unsigned long word;
	unsigned long __pad_word[7];
	// Bits freed but not yet removed from word; moved back under swap_lock.
	unsigned long cleared;
	raw_spinlock_t swap_lock;
	char __pad_cleared[64 - sizeof(unsigned long) - sizeof(raw_spinlock_t)];
};
static_assert(sizeof(struct sbitmap_word) == 128, "word and cleared on separate cache lines");

struct sbitmap {
	unsigned int depth;	   // usable bits
	unsigned int shift;	   // log2 of the bits per word
	unsigned int map_nr;	   // words: ceil(depth / 2^shift)
	bool round_robin;	   // strictly increasing order instead of locality
	struct sbitmap_word *map;  // NULL when depth is 0
	unsigned int *alloc_hint;  // per-CPU next start bit; NULL without hints
};

struct sbq_wait_state {
	wait_queue_head_t wait;
};

struct sbitmap_queue {
	struct sbitmap sb;
	unsigned int wake_batch;	// frees that wake the next batch of waiters
	atomic_t wake_index;		// the wait queue to try first
	struct sbq_wait_state *ws;	// SBQ_WAIT_QUEUES of them
	atomic_t ws_active;		// registered waiters
	unsigned int min_shallow_depth; // smallest shallow depth in use; all ones when none
	atomic_t completion_cnt;	// frees counted while waiters exist
	atomic_t wakeup_cnt;		// completions up to which wake-ups were issued
};

struct sbq_wait {
	struct sbitmap_queue *sbq; // registered with, or NULL
	struct wait_queue_entry wait;
};

#define SB_NR_TO_INDEX(sb, bitnr) ((bitnr) >> (sb)->shift)
#define SB_NR_TO_BIT(sb, bitnr) ((bitnr) & ((1U << (sb)->shift) - 1U))

__BEGIN_DECLS
// shift < 0 picks the default; more than 64 bits per word gives -EINVAL.
int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node, bool round_robin,
		      bool alloc_hint);
void sbitmap_free(struct sbitmap *sb);
// The new depth must not exceed the depth given at initialisation.
void sbitmap_resize(struct sbitmap *sb, unsigned int depth);
// A free bit's number, or -1.
int sbitmap_get(struct sbitmap *sb);
// The same using at most the first shallow_depth bits of each word.
int sbitmap_get_shallow(struct sbitmap *sb, unsigned long shallow_depth);
bool sbitmap_any_bit_set(const struct sbitmap *sb);
unsigned int sbitmap_weight(const struct sbitmap *sb);
void sbitmap_show(struct sbitmap *sb, struct seq_file *m);
void sbitmap_bitmap_show(struct sbitmap *sb, struct seq_file *m);

int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift, bool round_robin,
			    gfp_t flags, int node);
void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth);
int __sbitmap_queue_get(struct sbitmap_queue *sbq);
// Up to nr_tags consecutive bits of one word: bit i of the result means
// bit *offset + i was allocated; 0 when none.
unsigned long __sbitmap_queue_get_batch(struct sbitmap_queue *sbq, int nr_tags, unsigned int *offset);
int sbitmap_queue_get_shallow(struct sbitmap_queue *sbq, unsigned int shallow_depth);
void sbitmap_queue_min_shallow_depth(struct sbitmap_queue *sbq, unsigned int min_shallow_depth);
void sbitmap_queue_recalculate_wake_batch(struct sbitmap_queue *sbq, unsigned int users);
void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu);
void sbitmap_queue_clear_batch(struct sbitmap_queue *sbq, int offset, int *tags, int nr_tags);
void sbitmap_queue_wake_up(struct sbitmap_queue *sbq, int nr);
void sbitmap_queue_wake_all(struct sbitmap_queue *sbq);
void sbitmap_queue_show(struct sbitmap_queue *sbq, struct seq_file *m);
void sbitmap_prepare_to_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait,
			     int state);
void sbitmap_finish_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait);
void sbitmap_add_wait_queue(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait);
void sbitmap_del_wait_queue(struct sbq_wait *sbq_wait);
__END_DECLS

static inline unsigned int __map_depth(const struct sbitmap *sb, int index)
{
	if (index == (int)sb->map_nr - 1)
		return sb->depth - (index << sb->shift);
	return 1U << sb->shift;
}

static inline void sbitmap_queue_free(struct sbitmap_queue *sbq)
{
	kfree(sbq->ws);
	sbitmap_free(&sbq->sb);
}

static inline int sbitmap_queue_get(struct sbitmap_queue *sbq, unsigned int *cpu)
{
	int nr;

	preempt_disable();
	*cpu = smp_processor_id();
	nr = __sbitmap_queue_get(sbq);
	preempt_enable();
	return nr;
}

static inline void sbitmap_queue_put(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu)
{
	sbitmap_queue_clear(sbq, nr, cpu);
}

static inline bool sbitmap_test_bit(struct sbitmap *sb, unsigned int bitnr)
{
	return 1UL & (sb->map[SB_NR_TO_INDEX(sb, bitnr)].word >> SB_NR_TO_BIT(sb, bitnr));
}
