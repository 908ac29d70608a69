// The kernel log's lock-free ring: a descriptor ring of fixed-size records
// (state word, text block position, metadata) over a data ring of text
// blocks. Any number of writers in any context, readers that never block a
// writer. Internal to kernel/printk; the layout is exported to crash tools.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <stddef.h>
#include <orvek/types.h>

struct dev_printk_info {
	char subsystem[16];
	char device[48];
};

struct printk_info {
	u64 seq;
	u64 ts_nsec;
	u16 text_len;
	u8 facility;
	u8 flags : 5;
	u8 level : 3;
	u32 caller_id;
	struct dev_printk_info dev_info;
};

struct printk_record {
	struct printk_info *info;
	char *text_buf;
	unsigned int text_buf_size;
};

struct prb_data_blk_lpos {
	unsigned long begin;
	unsigned long next;
};

struct prb_desc {
	atomic_long_t state_var;
	struct prb_data_blk_lpos text_blk_lpos;
};

struct prb_data_ring {
	unsigned int size_bits;
	char *data;
	atomic_long_t head_lpos;
	atomic_long_t tail_lpos;
};

struct prb_desc_ring {
	unsigned int count_bits;
	struct prb_desc *descs;
	struct printk_info *infos;
	atomic_long_t head_id;
	atomic_long_t tail_id;
	atomic_long_t last_finalized_id;
};

struct printk_ringbuffer {
	struct prb_desc_ring desc_ring;
	struct prb_data_ring text_data_ring;
	atomic_long_t fail;
};

struct prb_reserved_entry {
	struct printk_ringbuffer *rb;
	unsigned long irqflags;
	unsigned long id;
	unsigned int text_space;
};

enum desc_state {
	desc_miss = -1,
	desc_reserved = 0x0,
	desc_committed = 0x1,
	desc_finalized = 0x2,
	desc_reusable = 0x3,
};

static_assert(sizeof(struct dev_printk_info) == 64);
static_assert(sizeof(struct printk_info) == 88);
static_assert(offsetof(struct printk_info, ts_nsec) == 8);
static_assert(offsetof(struct printk_info, text_len) == 16);
static_assert(offsetof(struct printk_info, caller_id) == 20);
static_assert(offsetof(struct printk_info, dev_info) == 24);
static_assert(sizeof(struct prb_desc) == 24);
static_assert(sizeof(struct prb_data_blk_lpos) == 16);
static_assert(sizeof(struct prb_data_ring) == 32);
static_assert(offsetof(struct prb_data_ring, head_lpos) == 16);
static_assert(sizeof(struct prb_desc_ring) == 48);
static_assert(offsetof(struct prb_desc_ring, tail_id) == 32);
static_assert(sizeof(struct printk_ringbuffer) == 88);
static_assert(offsetof(struct printk_ringbuffer, text_data_ring) == 48);
static_assert(offsetof(struct printk_ringbuffer, fail) == 80);

// The state word: bits 63-62 the state, bits 61-0 the descriptor id.
#define DESC_SV_BITS 64
#define DESC_FLAGS_SHIFT (DESC_SV_BITS - 2)
#define DESC_FLAGS_MASK (3UL << DESC_FLAGS_SHIFT)
#define DESC_STATE(sv) (3UL & ((unsigned long)(sv) >> DESC_FLAGS_SHIFT))
#define DESC_SV(id, state) (((unsigned long)(state) << DESC_FLAGS_SHIFT) | (id))
#define DESC_ID_MASK (~DESC_FLAGS_MASK)
#define DESC_ID(sv) ((unsigned long)(sv) & DESC_ID_MASK)

// Bit 0 set: a descriptor without a data block.
#define LPOS_NODATA 0x1UL
#define LPOS_EMPTY 0x3UL
#define LPOS_DATALESS(lpos) ((lpos) & 1UL)

// The first descriptor id lies in the last slot: the 32-bit complement of
// the count, so that the first reservation takes slot 0.
#define DESC0_ID(ct_bits) ((unsigned long)(u32) ~(1U << (ct_bits)))
#define DESC0_SV(ct_bits) DESC_SV(DESC0_ID(ct_bits), desc_reusable)
// The first logical position is index 0 one wrap before the counter
// overflows.
#define BLK0_LPOS(sz_bits) (-(1UL << (sz_bits)))

__BEGIN_DECLS
void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int textbits, struct prb_desc *descs,
	      unsigned int descbits, struct printk_info *infos);
bool prb_reserve(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r);
bool prb_reserve_in_last(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r,
			 u32 caller_id, unsigned int max_size);
void prb_commit(struct prb_reserved_entry *e);
void prb_final_commit(struct prb_reserved_entry *e);
unsigned int prb_record_text_space(struct prb_reserved_entry *e);
bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r);
bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info,
			 unsigned int *line_count);
u64 prb_first_valid_seq(struct printk_ringbuffer *rb);
u64 prb_next_seq(struct printk_ringbuffer *rb);
__END_DECLS

// A writer asks for text_buf_size bytes; the ring fills in the pointers.
static inline void prb_rec_init_wr(struct printk_record *r, unsigned int text_buf_size)
{
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = text_buf_size;
}

// A reader supplies its own buffers; either may be null.
static inline void prb_rec_init_rd(struct printk_record *r, struct printk_info *info, char *text_buf,
				   unsigned int text_buf_size)
{
	r->info = info;
	r->text_buf = text_buf;
	r->text_buf_size = text_buf_size;
}

// Records from start_seq on, skipping lost ones; s is the number read.
#define prb_for_each_record(from, rb, s, r) for ((s) = (from); prb_read_valid(rb, s, r); (s) = (r)->info->seq + 1)
#define prb_for_each_info(from, rb, s, i, lc) \
	for ((s) = (from); prb_read_valid_info(rb, s, i, lc); (s) = (i)->seq + 1)
