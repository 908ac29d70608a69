// The kernel log ring. No locks: every shared word (head_id, tail_id,
// head_lpos, tail_lpos, each state word, fail) changes by compare-exchange
// or atomic increment; last_finalized_id is a best-effort plain store.
//
// Ordering rules the code below keeps (x86 gives them with its locked
// exchanges; the read barriers keep the compiler in order):
// - a writer's record content is stored before its state word becomes
//   committed or finalized; a reader loads the state word, the content and
//   the state word again, and trusts the content only if both agree;
// - head_id is loaded before tail_id when reserving, and the tail push is
//   done before head_id moves past it;
// - descriptors become reusable before the data tail moves over their
//   blocks, and the data tail moves before head_lpos moves over the space;
// - a recycled slot is taken by exchange from (old id, reusable), so a
//   writer delayed over a whole wrap cannot take a slot twice;
// - an id read out of a data block is trusted only after its descriptor
//   points back at that block.
//
// Writers keep local interrupts off between reserve and commit: a
// reserved descriptor at the tail blocks every other writer once the ring
// has wrapped.
#include "printk_ringbuffer.h"

#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/string.h>

#define DATA_SIZE(dr) (1UL << (dr)->size_bits)
#define DATA_SIZE_MASK(dr) (DATA_SIZE(dr) - 1)
#define DATA_INDEX(dr, lpos) ((lpos) & DATA_SIZE_MASK(dr))
#define DATA_WRAPS(dr, lpos) ((lpos) >> (dr)->size_bits)
#define DATA_THIS_WRAP_START_LPOS(dr, lpos) ((lpos) & ~DATA_SIZE_MASK(dr))

#define DESCS_COUNT(dr) (1UL << (dr)->count_bits)
#define DESCS_COUNT_MASK(dr) (DESCS_COUNT(dr) - 1)
#define DESC_INDEX(dr, n) ((n) & DESCS_COUNT_MASK(dr))
#define DESC_ID_PREV_WRAP(dr, id) DESC_ID((id) - DESCS_COUNT(dr))

#define BLK_DATALESS(blk) (LPOS_DATALESS((blk)->begin) && LPOS_DATALESS((blk)->next))

// What the data array holds at a block's start: the owner's id, then text.
struct prb_data_block {
	unsigned long id;
	char data[];
};

static struct prb_desc *to_desc(struct prb_desc_ring *dr, u64 n)
{
	return &dr->descs[DESC_INDEX(dr, n)];
}

static struct printk_info *to_info(struct prb_desc_ring *dr, u64 n)
{
	return &dr->infos[DESC_INDEX(dr, n)];
}

static struct prb_data_block *to_block(struct prb_data_ring *dr, unsigned long begin_lpos)
{
	return (struct prb_data_block *)&dr->data[DATA_INDEX(dr, begin_lpos)];
}

static unsigned int to_blk_size(unsigned int size)
{
	return (unsigned int)ALIGN((unsigned long)size + sizeof(unsigned long), sizeof(unsigned long));
}

// A text that can never fit is refused before anything is touched.
static bool data_check_size(struct prb_data_ring *dr, unsigned int size)
{
	if (size == 0)
		return true;
	return to_blk_size(size) <= DATA_SIZE(dr) - sizeof(unsigned long);
}

static enum desc_state get_desc_state(unsigned long id, unsigned long state_val)
{
	if (id != DESC_ID(state_val))
		return desc_miss;
	return (enum desc_state)DESC_STATE(state_val);
}

// Copies what is asked of descriptor id; the copy's state word is the last
// one loaded, so that a caller sees which id a missed slot holds.
static enum desc_state desc_read(struct prb_desc_ring *dr, unsigned long id, struct prb_desc *desc_out,
				 u64 *seq_out, u32 *caller_id_out)
{
	struct printk_info *info = to_info(dr, id);
	struct prb_desc *desc = to_desc(dr, id);
	atomic_long_t *state_var = &desc->state_var;
	unsigned long state_val = (unsigned long)atomic_long_read(state_var);
	enum desc_state d_state = get_desc_state(id, state_val);

	if (d_state == desc_miss || d_state == desc_reserved)
		goto out;
	smp_rmb();
	if (desc_out) {
		desc_out->text_blk_lpos.begin = READ_ONCE(desc->text_blk_lpos.begin);
		desc_out->text_blk_lpos.next = READ_ONCE(desc->text_blk_lpos.next);
	}
	if (seq_out)
		*seq_out = READ_ONCE(info->seq);
	if (caller_id_out)
		*caller_id_out = READ_ONCE(info->caller_id);
	smp_rmb();
	state_val = (unsigned long)atomic_long_read(state_var);
	d_state = get_desc_state(id, state_val);
out:
	if (desc_out)
		atomic_long_set(&desc_out->state_var, (long)state_val);
	return d_state;
}

static void desc_make_reusable(struct prb_desc_ring *dr, unsigned long id)
{
	long val = (long)DESC_SV(id, desc_finalized);
	atomic_long_try_cmpxchg(&to_desc(dr, id)->state_var, &val, (long)DESC_SV(id, desc_reusable));
}

// Makes the blocks from begin up to end reusable; *lpos_out is where it
// stopped. Fails on a block whose record is not finalized yet.
static bool data_make_reusable(struct printk_ringbuffer *rb, unsigned long lpos_begin, unsigned long lpos_end,
			       unsigned long *lpos_out)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct prb_desc desc;

	while ((lpos_end - lpos_begin) - 1 < DATA_SIZE(data_ring)) {
		struct prb_data_block *blk = to_block(data_ring, lpos_begin);
		// Races with writers: validated by the back-pointer below.
		unsigned long id = READ_ONCE(blk->id);

		switch (desc_read(desc_ring, id, &desc, nullptr, nullptr)) {
		case desc_miss:
		case desc_reserved:
		case desc_committed:
			return false;
		case desc_finalized:
			if (desc.text_blk_lpos.begin != lpos_begin)
				return false;
			desc_make_reusable(desc_ring, id);
			break;
		case desc_reusable:
			if (desc.text_blk_lpos.begin != lpos_begin)
				return false;
			break;
		}
		lpos_begin = desc.text_blk_lpos.next;
	}
	*lpos_out = lpos_begin;
	return true;
}

// Moves the data tail at least up to lpos.
static bool data_push_tail(struct printk_ringbuffer *rb, unsigned long lpos)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long tail_lpos, next_lpos;

	if (LPOS_DATALESS(lpos))
		return true;
	tail_lpos = (unsigned long)atomic_long_read(&data_ring->tail_lpos);
	while ((lpos - tail_lpos) - 1 < DATA_SIZE(data_ring)) {
		if (!data_make_reusable(rb, tail_lpos, lpos, &next_lpos)) {
			smp_rmb();
			unsigned long tail_lpos_new = (unsigned long)atomic_long_read(&data_ring->tail_lpos);
			if (tail_lpos_new == tail_lpos)
				return false;
			tail_lpos = tail_lpos_new;
			continue;
		}
		long expected = (long)tail_lpos;
		if (atomic_long_try_cmpxchg(&data_ring->tail_lpos, &expected, (long)next_lpos))
			break;
		tail_lpos = (unsigned long)expected;
	}
	return true;
}

// Moves the descriptor tail from tail_id to the next descriptor, freeing
// the data of tail_id first.
static bool desc_push_tail(struct printk_ringbuffer *rb, unsigned long tail_id)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct prb_desc desc;

	switch (desc_read(desc_ring, tail_id, &desc, nullptr, nullptr)) {
	case desc_miss:
		// One wrap behind: a writer is reserving the slot right now.
		if (DESC_ID(atomic_long_read(&desc.state_var)) == DESC_ID_PREV_WRAP(desc_ring, tail_id))
			return false;
		// Somebody else pushed the tail and the slot was recycled.
		return true;
	case desc_reserved:
	case desc_committed:
		return false;
	case desc_finalized:
		desc_make_reusable(desc_ring, tail_id);
		break;
	case desc_reusable:
		break;
	}

	if (!data_push_tail(rb, desc.text_blk_lpos.next))
		return false;

	enum desc_state d_state = desc_read(desc_ring, DESC_ID(tail_id + 1), &desc, nullptr, nullptr);
	if (d_state == desc_finalized || d_state == desc_reusable) {
		long expected = (long)tail_id;
		atomic_long_try_cmpxchg(&desc_ring->tail_id, &expected, (long)DESC_ID(tail_id + 1));
	} else {
		smp_rmb();
		if ((unsigned long)atomic_long_read(&desc_ring->tail_id) == tail_id)
			return false;
	}
	return true;
}

static bool desc_reserve(struct printk_ringbuffer *rb, unsigned long *id_out)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	long head_id = atomic_long_read(&desc_ring->head_id);
	unsigned long id, id_prev_wrap;

	do {
		id = DESC_ID((unsigned long)head_id + 1);
		id_prev_wrap = DESC_ID_PREV_WRAP(desc_ring, id);
		smp_rmb();
		if (id_prev_wrap == (unsigned long)atomic_long_read(&desc_ring->tail_id)) {
			if (!desc_push_tail(rb, id_prev_wrap))
				return false;
		}
	} while (!atomic_long_try_cmpxchg(&desc_ring->head_id, &head_id, (long)id));

	struct prb_desc *desc = to_desc(desc_ring, id);
	long prev_state_val = atomic_long_read(&desc->state_var);
	if (prev_state_val && get_desc_state(id_prev_wrap, (unsigned long)prev_state_val) != desc_reusable) {
		WARN_ON_ONCE(1);
		return false;
	}
	if (!atomic_long_try_cmpxchg(&desc->state_var, &prev_state_val, (long)DESC_SV(id, desc_reserved))) {
		WARN_ON_ONCE(1);
		return false;
	}
	*id_out = id;
	return true;
}

// A block never straddles the end of the array: one that would is placed
// at index 0 of the next wrap.
static unsigned long get_next_lpos(struct prb_data_ring *dr, unsigned long lpos, unsigned int size)
{
	unsigned long next_lpos = lpos + size;

	if (DATA_WRAPS(dr, lpos) == DATA_WRAPS(dr, next_lpos))
		return next_lpos;
	return DATA_THIS_WRAP_START_LPOS(dr, next_lpos) + size;
}

static char *data_alloc(struct printk_ringbuffer *rb, unsigned int size, struct prb_data_blk_lpos *blk_lpos,
			unsigned long id)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long begin_lpos, next_lpos;

	if (size == 0) {
		blk_lpos->begin = LPOS_EMPTY;
		blk_lpos->next = LPOS_EMPTY;
		return nullptr;
	}
	size = to_blk_size(size);
	long head = atomic_long_read(&data_ring->head_lpos);
	do {
		begin_lpos = (unsigned long)head;
		next_lpos = get_next_lpos(data_ring, begin_lpos, size);
		if (!data_push_tail(rb, next_lpos - DATA_SIZE(data_ring))) {
			blk_lpos->begin = LPOS_NODATA;
			blk_lpos->next = LPOS_NODATA;
			return nullptr;
		}
	} while (!atomic_long_try_cmpxchg(&data_ring->head_lpos, &head, (long)next_lpos));

	struct prb_data_block *blk = to_block(data_ring, begin_lpos);
	WRITE_ONCE(blk->id, id);
	if (DATA_WRAPS(data_ring, begin_lpos) != DATA_WRAPS(data_ring, next_lpos)) {
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
	}
	blk_lpos->begin = begin_lpos;
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

// Grows the newest block in place (moving it to index 0 if it now wraps).
static char *data_realloc(struct printk_ringbuffer *rb, unsigned int size, struct prb_data_blk_lpos *blk_lpos,
			  unsigned long id)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	long head = atomic_long_read(&data_ring->head_lpos);
	unsigned long head_lpos = (unsigned long)head;
	struct prb_data_block *blk;

	if (head_lpos != blk_lpos->next)
		return nullptr;
	bool wrapped = DATA_WRAPS(data_ring, blk_lpos->begin) != DATA_WRAPS(data_ring, blk_lpos->next);
	size = to_blk_size(size);
	unsigned long next_lpos = get_next_lpos(data_ring, blk_lpos->begin, size);

	if (head_lpos - next_lpos < DATA_SIZE(data_ring)) {
		blk = wrapped ? to_block(data_ring, 0) : to_block(data_ring, blk_lpos->begin);
		return &blk->data[0];
	}
	if (!data_push_tail(rb, next_lpos - DATA_SIZE(data_ring)))
		return nullptr;
	if (!atomic_long_try_cmpxchg(&data_ring->head_lpos, &head, (long)next_lpos))
		return nullptr;

	blk = to_block(data_ring, blk_lpos->begin);
	if (DATA_WRAPS(data_ring, blk_lpos->begin) != DATA_WRAPS(data_ring, next_lpos)) {
		struct prb_data_block *old_blk = blk;
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
		if (!wrapped)
			memcpy(&blk->data[0], &old_blk->data[0],
			       (blk_lpos->next - blk_lpos->begin) - sizeof(blk->id));
	}
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

// Bytes of the data array a block occupies, the wasted end included.
static unsigned int space_used(struct prb_data_ring *dr, struct prb_data_blk_lpos *blk_lpos)
{
	if (BLK_DATALESS(blk_lpos))
		return 0;
	if (DATA_WRAPS(dr, blk_lpos->begin) == DATA_WRAPS(dr, blk_lpos->next))
		return (unsigned int)(DATA_INDEX(dr, blk_lpos->next) - DATA_INDEX(dr, blk_lpos->begin));
	return (unsigned int)(DATA_INDEX(dr, blk_lpos->next) + DATA_SIZE(dr) - DATA_INDEX(dr, blk_lpos->begin));
}

static const char *get_data(struct prb_data_ring *dr, struct prb_data_blk_lpos *blk_lpos, unsigned int *data_size)
{
	struct prb_data_block *db;

	if (BLK_DATALESS(blk_lpos)) {
		if (blk_lpos->begin == LPOS_EMPTY && blk_lpos->next == LPOS_EMPTY) {
			*data_size = 0;
			return "";
		}
		return nullptr;
	}
	if (DATA_WRAPS(dr, blk_lpos->begin) == DATA_WRAPS(dr, blk_lpos->next) && blk_lpos->begin < blk_lpos->next) {
		db = to_block(dr, blk_lpos->begin);
		*data_size = (unsigned int)(blk_lpos->next - blk_lpos->begin);
	} else if (DATA_WRAPS(dr, blk_lpos->begin + DATA_SIZE(dr)) == DATA_WRAPS(dr, blk_lpos->next)) {
		db = to_block(dr, 0);
		*data_size = (unsigned int)DATA_INDEX(dr, blk_lpos->next);
	} else {
		WARN_ON_ONCE(1);
		return nullptr;
	}
	if (WARN_ON_ONCE(blk_lpos->begin != ALIGN(blk_lpos->begin, sizeof(unsigned long))) ||
	    WARN_ON_ONCE(blk_lpos->next != ALIGN(blk_lpos->next, sizeof(unsigned long))))
		return nullptr;
	if (WARN_ON_ONCE(*data_size < sizeof(db->id)))
		return nullptr;
	*data_size -= sizeof(db->id);
	return &db->data[0];
}

// Reopens the newest record, if it is committed and belongs to caller_id.
static struct prb_desc *desc_reopen_last(struct prb_desc_ring *desc_ring, u32 caller_id, unsigned long *id_out)
{
	unsigned long id = (unsigned long)atomic_long_read(&desc_ring->head_id);
	struct prb_desc desc;
	u32 cid;

	if (desc_read(desc_ring, id, &desc, nullptr, &cid) != desc_committed || cid != caller_id)
		return nullptr;
	struct prb_desc *d = to_desc(desc_ring, id);
	long prev_state_val = (long)DESC_SV(id, desc_committed);
	if (!atomic_long_try_cmpxchg(&d->state_var, &prev_state_val, (long)DESC_SV(id, desc_reserved)))
		return nullptr;
	*id_out = id;
	return d;
}

static void _prb_commit(struct prb_reserved_entry *e, unsigned long state)
{
	struct prb_desc *d = to_desc(&e->rb->desc_ring, e->id);
	long prev_state_val = (long)DESC_SV(e->id, desc_reserved);

	if (!atomic_long_try_cmpxchg(&d->state_var, &prev_state_val, (long)DESC_SV(e->id, state)))
		WARN_ON_ONCE(1);
	local_irq_restore(e->irqflags);
}

static void desc_make_final(struct printk_ringbuffer *rb, unsigned long id)
{
	long prev_state_val = (long)DESC_SV(id, desc_committed);

	atomic_long_try_cmpxchg(&to_desc(&rb->desc_ring, id)->state_var, &prev_state_val,
				(long)DESC_SV(id, desc_finalized));
	atomic_long_set(&rb->desc_ring.last_finalized_id, (long)id);
}

extern "C" void prb_commit(struct prb_reserved_entry *e)
{
	_prb_commit(e, desc_committed);
	// A newer record exists: this one can no longer be extended.
	if ((unsigned long)atomic_long_read(&e->rb->desc_ring.head_id) != e->id)
		desc_make_final(e->rb, e->id);
}

extern "C" void prb_final_commit(struct prb_reserved_entry *e)
{
	_prb_commit(e, desc_finalized);
	atomic_long_set(&e->rb->desc_ring.last_finalized_id, (long)e->id);
}

extern "C" bool prb_reserve_in_last(struct prb_reserved_entry *e, struct printk_ringbuffer *rb,
				    struct printk_record *r, u32 caller_id, unsigned int max_size)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct printk_info *info;
	unsigned int data_size;
	unsigned long id;
	struct prb_desc *d;

	local_irq_save(e->irqflags);
	d = desc_reopen_last(desc_ring, caller_id, &id);
	if (!d) {
		local_irq_restore(e->irqflags);
		goto fail_reopen;
	}
	info = to_info(desc_ring, id);
	e->rb = rb;
	e->id = id;
	// The caller id may have changed before the exchange took the record.
	if (caller_id != info->caller_id)
		goto fail;

	if (BLK_DATALESS(&d->text_blk_lpos)) {
		if (WARN_ON_ONCE(info->text_len != 0)) {
			pr_warn_once("wrong text_len value (%hu, expecting 0)\n", info->text_len);
			info->text_len = 0;
		}
		if (!data_check_size(&rb->text_data_ring, r->text_buf_size) || r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	} else {
		if (!get_data(&rb->text_data_ring, &d->text_blk_lpos, &data_size))
			goto fail;
		if (WARN_ON_ONCE(info->text_len > data_size)) {
			pr_warn_once("wrong text_len value (%hu, expecting <=%u)\n", info->text_len, data_size);
			info->text_len = (u16)data_size;
		}
		r->text_buf_size += info->text_len;
		if (!data_check_size(&rb->text_data_ring, r->text_buf_size) || r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_realloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	}
	if (r->text_buf_size && !r->text_buf)
		goto fail;
	r->info = info;
	e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
	return true;
fail:
	prb_commit(e);
fail_reopen:
	memset(r, 0, sizeof(*r));
	return false;
}

extern "C" bool prb_reserve(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct printk_info *info;
	struct prb_desc *d;
	unsigned long id;
	u64 seq;

	if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
		goto fail;
	local_irq_save(e->irqflags);
	if (!desc_reserve(rb, &id)) {
		atomic_long_inc(&rb->fail);
		local_irq_restore(e->irqflags);
		goto fail;
	}
	d = to_desc(desc_ring, id);
	info = to_info(desc_ring, id);
	// The slot's previous number decides the new one: numbers stay
	// congruent to the slot index modulo the descriptor count.
	seq = info->seq;
	memset(info, 0, sizeof(*info));
	e->rb = rb;
	e->id = id;
	if (seq == 0 && DESC_INDEX(desc_ring, id) != 0)
		info->seq = DESC_INDEX(desc_ring, id);
	else
		info->seq = seq + DESCS_COUNT(desc_ring);
	if (info->seq > 0)
		desc_make_final(rb, DESC_ID(id - 1));

	r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	if (r->text_buf_size && !r->text_buf) {
		// Stored without text: readers skip it as lost.
		prb_commit(e);
		goto fail;
	}
	r->info = info;
	e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
	return true;
fail:
	memset(r, 0, sizeof(*r));
	return false;
}

extern "C" unsigned int prb_record_text_space(struct prb_reserved_entry *e)
{
	return e->text_space;
}

static unsigned int count_lines(const char *text, unsigned int text_size)
{
	unsigned int lines = 1;

	for (unsigned int i = 0; i < text_size; i++)
		if (text[i] == '\n')
			lines++;
	return lines;
}

static bool copy_data(struct prb_data_ring *dr, struct prb_data_blk_lpos *blk_lpos, u16 len, char *buf,
		      unsigned int buf_size, unsigned int *line_count)
{
	unsigned int data_size;

	if ((!buf || !buf_size) && !line_count)
		return true;
	const char *data = get_data(dr, blk_lpos, &data_size);
	if (!data || data_size < len)
		return false;
	if (line_count)
		*line_count = count_lines(data, len);
	if (!buf || !buf_size)
		return true;
	memcpy(buf, data, min_t(unsigned int, buf_size, len));
	return true;
}

// 0 when descriptor id holds the finalized record seq; -ENOENT when its
// text is gone; -EINVAL when it is not (or not yet) that record.
static int desc_read_finalized_seq(struct prb_desc_ring *dr, unsigned long id, u64 seq, struct prb_desc *desc_out)
{
	struct prb_data_blk_lpos *blk_lpos = &desc_out->text_blk_lpos;
	u64 s;
	enum desc_state d_state = desc_read(dr, id, desc_out, &s, nullptr);

	if (d_state == desc_miss || d_state == desc_reserved || d_state == desc_committed || s != seq)
		return -EINVAL;
	if (d_state == desc_reusable || (blk_lpos->begin == LPOS_NODATA && blk_lpos->next == LPOS_NODATA))
		return -ENOENT;
	return 0;
}

static int prb_read(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r, unsigned int *line_count)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct printk_info *info = to_info(desc_ring, seq);
	struct prb_desc *rdesc = to_desc(desc_ring, seq);
	struct prb_desc desc;
	unsigned long id = DESC_ID(atomic_long_read(&rdesc->state_var));
	int err = desc_read_finalized_seq(desc_ring, id, seq, &desc);

	if (err || !r)
		return err;
	if (r->info)
		memcpy(r->info, info, sizeof(*r->info));
	if (!copy_data(&rb->text_data_ring, &desc.text_blk_lpos, READ_ONCE(info->text_len), r->text_buf,
		       r->text_buf_size, line_count))
		return -ENOENT;
	// The copies count only if the record is still the same one.
	return desc_read_finalized_seq(desc_ring, id, seq, &desc);
}

// The number of the oldest record: the tail always rests on a finalized or
// reusable descriptor, so this loop ends.
static u64 prb_first_seq(struct printk_ringbuffer *rb)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct prb_desc desc;
	u64 seq = 0;

	for (;;) {
		unsigned long id = (unsigned long)atomic_long_read(&desc_ring->tail_id);
		enum desc_state d_state = desc_read(desc_ring, id, &desc, &seq, nullptr);
		if (d_state == desc_finalized || d_state == desc_reusable)
			break;
		smp_rmb();
	}
	return seq;
}

static bool _prb_read_valid(struct printk_ringbuffer *rb, u64 *seq, struct printk_record *r,
			    unsigned int *line_count)
{
	int err;

	while ((err = prb_read(rb, *seq, r, line_count))) {
		u64 tail_seq = prb_first_seq(rb);
		if (*seq < tail_seq)
			*seq = tail_seq;
		else if (err == -ENOENT)
			(*seq)++;
		else
			return false;
	}
	return true;
}

extern "C" bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r)
{
	return _prb_read_valid(rb, &seq, r, nullptr);
}

extern "C" bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info,
				    unsigned int *line_count)
{
	struct printk_record r;

	prb_rec_init_rd(&r, info, nullptr, 0);
	return _prb_read_valid(rb, &seq, &r, line_count);
}

extern "C" u64 prb_first_valid_seq(struct printk_ringbuffer *rb)
{
	u64 seq = 0;

	if (!_prb_read_valid(rb, &seq, nullptr, nullptr))
		return 0;
	return seq;
}

extern "C" u64 prb_next_seq(struct printk_ringbuffer *rb)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long id = (unsigned long)atomic_long_read(&desc_ring->last_finalized_id);
	u64 seq = 0;
	enum desc_state d_state = desc_read(desc_ring, id, nullptr, &seq, nullptr);

	// A record at number 0 may or may not exist during start-up: 0 is
	// where the search begins, not a record that was seen.
	if (d_state == desc_finalized || d_state == desc_reusable) {
		if (seq != 0)
			seq++;
	} else {
		seq = 0;
	}
	while (_prb_read_valid(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}

extern "C" void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int textbits, struct prb_desc *descs,
			 unsigned int descbits, struct printk_info *infos)
{
	unsigned long count = 1UL << descbits;

	memset(descs, 0, count * sizeof(descs[0]));
	memset(infos, 0, count * sizeof(infos[0]));

	rb->desc_ring.count_bits = descbits;
	rb->desc_ring.descs = descs;
	rb->desc_ring.infos = infos;
	atomic_long_set(&rb->desc_ring.head_id, (long)DESC0_ID(descbits));
	atomic_long_set(&rb->desc_ring.tail_id, (long)DESC0_ID(descbits));
	atomic_long_set(&rb->desc_ring.last_finalized_id, (long)DESC0_ID(descbits));

	rb->text_data_ring.size_bits = textbits;
	rb->text_data_ring.data = text_buf;
	atomic_long_set(&rb->text_data_ring.head_lpos, (long)BLK0_LPOS(textbits));
	atomic_long_set(&rb->text_data_ring.tail_lpos, (long)BLK0_LPOS(textbits));
	atomic_long_set(&rb->fail, 0);

	atomic_long_set(&descs[count - 1].state_var, (long)DESC0_SV(descbits));
	descs[count - 1].text_blk_lpos.begin = LPOS_NODATA;
	descs[count - 1].text_blk_lpos.next = LPOS_NODATA;
	infos[0].seq = -(u64)count;
	infos[count - 1].seq = 0;
}
