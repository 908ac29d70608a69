// The raw LZMA decompressor (the 13-byte header format): range decoder,
// adaptive probability model, the literal and match state machine, and a
// window that is either the caller's output buffer or, with flush, a
// buffer of the dictionary's size flushed whenever it fills.
//
// Every distance is checked against the bytes produced so far and the
// dictionary size before it is used, and output stops at the declared
// size. Boot-time code, single-threaded.
#include <orvek/decompress/unlzma.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/slab.h>

// Boot-only code, but the hot loop of the boot: in the init section
// without __init's cold attribute, which would have the compiler optimise
// the decoder for size (a third of the speed).
#define __init_hot __section(".init.text")

#define LZMA_IOBUF_SIZE 0x10000

#define RC_TOP_BITS 24
#define RC_MOVE_BITS 5
#define RC_MODEL_TOTAL_BITS 11

#define LZMA_BASE_SIZE 1846
#define LZMA_LIT_SIZE 768

#define LZMA_NUM_POS_BITS_MAX 4

#define LZMA_LEN_NUM_LOW_BITS 3
#define LZMA_LEN_NUM_MID_BITS 3
#define LZMA_LEN_NUM_HIGH_BITS 8

#define LZMA_LEN_CHOICE 0
#define LZMA_LEN_CHOICE_2 (LZMA_LEN_CHOICE + 1)
#define LZMA_LEN_LOW (LZMA_LEN_CHOICE_2 + 1)
#define LZMA_LEN_MID (LZMA_LEN_LOW + (1 << (LZMA_NUM_POS_BITS_MAX + LZMA_LEN_NUM_LOW_BITS)))
#define LZMA_LEN_HIGH (LZMA_LEN_MID + (1 << (LZMA_NUM_POS_BITS_MAX + LZMA_LEN_NUM_MID_BITS)))
#define LZMA_NUM_LEN_PROBS (LZMA_LEN_HIGH + (1 << LZMA_LEN_NUM_HIGH_BITS))

#define LZMA_NUM_STATES 12
#define LZMA_NUM_LIT_STATES 7

#define LZMA_START_POS_MODEL_INDEX 4
#define LZMA_END_POS_MODEL_INDEX 14
#define LZMA_NUM_FULL_DISTANCES (1 << (LZMA_END_POS_MODEL_INDEX >> 1))

#define LZMA_NUM_POS_SLOT_BITS 6
#define LZMA_NUM_LEN_TO_POS_STATES 4

#define LZMA_NUM_ALIGN_BITS 4

#define LZMA_MATCH_MIN_LEN 2

#define LZMA_IS_MATCH 0
#define LZMA_IS_REP (LZMA_IS_MATCH + (LZMA_NUM_STATES << LZMA_NUM_POS_BITS_MAX))
#define LZMA_IS_REP_G0 (LZMA_IS_REP + LZMA_NUM_STATES)
#define LZMA_IS_REP_G1 (LZMA_IS_REP_G0 + LZMA_NUM_STATES)
#define LZMA_IS_REP_G2 (LZMA_IS_REP_G1 + LZMA_NUM_STATES)
#define LZMA_IS_REP_0_LONG (LZMA_IS_REP_G2 + LZMA_NUM_STATES)
#define LZMA_POS_SLOT (LZMA_IS_REP_0_LONG + (LZMA_NUM_STATES << LZMA_NUM_POS_BITS_MAX))
#define LZMA_SPEC_POS (LZMA_POS_SLOT + (LZMA_NUM_LEN_TO_POS_STATES << LZMA_NUM_POS_SLOT_BITS))
#define LZMA_ALIGN (LZMA_SPEC_POS + LZMA_NUM_FULL_DISTANCES - LZMA_END_POS_MODEL_INDEX)
#define LZMA_LEN_CODER (LZMA_ALIGN + (1 << LZMA_NUM_ALIGN_BITS))
#define LZMA_REP_LEN_CODER (LZMA_LEN_CODER + LZMA_NUM_LEN_PROBS)
#define LZMA_LITERAL (LZMA_REP_LEN_CODER + LZMA_NUM_LEN_PROBS)

static_assert(LZMA_LITERAL == LZMA_BASE_SIZE, "probability layout");

struct lzma_header {
	u8 pos;
	u32 dict_size;
	u64 dst_size;
};

struct rc {
	decompress_fill_fn fill;
	const u8 *ptr;
	u8 *buffer;
	const u8 *buffer_end;
	long buffer_size;
	u32 code;
	u32 range;
	u32 bound;
	decompress_error_fn error;
};

struct writer {
	u8 *buffer;
	u8 previous_byte;
	size_t buffer_pos;
	size_t bufsize;
	size_t global_pos;
	decompress_flush_fn flush;
	struct lzma_header *header;
};

struct cstate {
	int state;
	u32 rep0, rep1, rep2, rep3;
};

static long __init_hot nofill(void *, unsigned long)
{
	return -1;
}

static void __init_hot rc_read(struct rc *rc)
{
	rc->buffer_size = rc->fill(rc->buffer, LZMA_IOBUF_SIZE);
	if (rc->buffer_size <= 0)
		rc->error("unexpected EOF");
	rc->ptr = rc->buffer;
	rc->buffer_end = rc->buffer + (rc->buffer_size > 0 ? rc->buffer_size : 0);
}

// The next input byte. Once the input has failed the decoder is fed
// zeros; the main loop stops after the current step.
static inline u8 rc_next_byte(struct rc *rc)
{
	if (rc->ptr >= rc->buffer_end) {
		rc_read(rc);
		if (rc->buffer_size <= 0)
			return 0;
	}
	return *rc->ptr++;
}

static void __init_hot rc_init(struct rc *rc, decompress_fill_fn fill, u8 *buffer, long buffer_size)
{
	rc->fill = fill ? fill : nofill;
	rc->buffer = buffer;
	rc->buffer_size = buffer_size;
	rc->buffer_end = buffer + (buffer_size > 0 ? buffer_size : 0);
	rc->ptr = buffer;
	rc->code = 0;
	rc->range = 0xffffffff;
}

static void __init_hot rc_init_code(struct rc *rc)
{
	for (int i = 0; i < 5; i++)
		rc->code = (rc->code << 8) | rc_next_byte(rc);
}

static inline void rc_normalize(struct rc *rc)
{
	if (rc->range < (1u << RC_TOP_BITS)) {
		rc->range <<= 8;
		rc->code = (rc->code << 8) | rc_next_byte(rc);
	}
}

static inline bool rc_is_bit_0(struct rc *rc, u16 *p)
{
	rc_normalize(rc);
	rc->bound = *p * (rc->range >> RC_MODEL_TOTAL_BITS);
	return rc->code < rc->bound;
}

static inline void rc_update_bit_0(struct rc *rc, u16 *p)
{
	rc->range = rc->bound;
	*p += ((1 << RC_MODEL_TOTAL_BITS) - *p) >> RC_MOVE_BITS;
}

static inline void rc_update_bit_1(struct rc *rc, u16 *p)
{
	rc->range -= rc->bound;
	rc->code -= rc->bound;
	*p -= *p >> RC_MOVE_BITS;
}

static inline int rc_get_bit(struct rc *rc, u16 *p, int *symbol)
{
	if (rc_is_bit_0(rc, p)) {
		rc_update_bit_0(rc, p);
		*symbol *= 2;
		return 0;
	}
	rc_update_bit_1(rc, p);
	*symbol = *symbol * 2 + 1;
	return 1;
}

static inline int rc_direct_bit(struct rc *rc)
{
	rc_normalize(rc);
	rc->range >>= 1;
	if (rc->code >= rc->range) {
		rc->code -= rc->range;
		return 1;
	}
	return 0;
}

static inline int rc_bit_tree_decode(struct rc *rc, u16 *p, int num_levels)
{
	int symbol = 1;
	for (int i = num_levels; i; i--)
		rc_get_bit(rc, p + symbol, &symbol);
	return symbol - (1 << num_levels);
}

static inline size_t get_pos(const struct writer *wr)
{
	return wr->global_pos + wr->buffer_pos;
}

// The byte offs back from the current position; offs has been checked to
// lie within the bytes produced and the dictionary.
static inline u8 peek_old_byte(const struct writer *wr, u32 offs)
{
	if (!wr->flush) {
		while (offs > wr->header->dict_size)
			offs -= wr->header->dict_size;
		return wr->buffer[wr->buffer_pos - offs];
	}
	size_t pos = wr->buffer_pos - offs;
	if (offs > wr->buffer_pos)
		pos += wr->header->dict_size;
	return wr->buffer[pos];
}

[[nodiscard]] static inline int write_byte(struct writer *wr, u8 byte)
{
	wr->buffer[wr->buffer_pos++] = wr->previous_byte = byte;
	if (wr->flush && wr->buffer_pos == wr->header->dict_size) {
		wr->buffer_pos = 0;
		wr->global_pos += wr->header->dict_size;
		if (wr->flush(wr->buffer, wr->header->dict_size) != (long)wr->header->dict_size)
			return -1;
	}
	return 0;
}

[[nodiscard]] static inline int copy_byte(struct writer *wr, u32 offs)
{
	return write_byte(wr, peek_old_byte(wr, offs));
}

// Copies len bytes from distance rep0. Stopping short at the declared
// size means the stream is corrupt.
[[nodiscard]] static int copy_bytes(struct writer *wr, u32 rep0, int len)
{
	do {
		if (copy_byte(wr, rep0))
			return -1;
		len--;
	} while (len != 0 && get_pos(wr) < wr->header->dst_size);
	return len ? -1 : 0;
}

static int __init_hot process_bit0(struct writer *wr, struct rc *rc, struct cstate *cst, u16 *p, u16 *prob, int lc,
			       u32 literal_pos_mask)
{
	int mi = 1;

	rc_update_bit_0(rc, prob);
	prob = p + LZMA_LITERAL +
	       LZMA_LIT_SIZE * (((get_pos(wr) & literal_pos_mask) << lc) + (wr->previous_byte >> (8 - lc)));

	if (cst->state >= LZMA_NUM_LIT_STATES) {
		int match_byte = peek_old_byte(wr, cst->rep0);
		do {
			match_byte <<= 1;
			int bit = match_byte & 0x100;
			if (rc_get_bit(rc, prob + 0x100 + bit + mi, &mi)) {
				if (!bit)
					break;
			} else if (bit) {
				break;
			}
		} while (mi < 0x100);
	}
	while (mi < 0x100)
		rc_get_bit(rc, prob + mi, &mi);
	if (write_byte(wr, (u8)mi))
		return -1;

	if (cst->state < 4)
		cst->state = 0;
	else if (cst->state < 10)
		cst->state -= 3;
	else
		cst->state -= 6;
	return 0;
}

static int __init_hot process_bit1(struct writer *wr, struct rc *rc, struct cstate *cst, u16 *p, int pos_state, u16 *prob)
{
	u16 *prob_len;
	int offset, num_bits, len;

	rc_update_bit_1(rc, prob);
	prob = p + LZMA_IS_REP + cst->state;
	if (rc_is_bit_0(rc, prob)) {
		rc_update_bit_0(rc, prob);
		cst->rep3 = cst->rep2;
		cst->rep2 = cst->rep1;
		cst->rep1 = cst->rep0;
		cst->state = cst->state < LZMA_NUM_LIT_STATES ? 0 : 3;
		prob = p + LZMA_LEN_CODER;
	} else {
		rc_update_bit_1(rc, prob);
		prob = p + LZMA_IS_REP_G0 + cst->state;
		if (rc_is_bit_0(rc, prob)) {
			rc_update_bit_0(rc, prob);
			prob = p + LZMA_IS_REP_0_LONG + (cst->state << LZMA_NUM_POS_BITS_MAX) + pos_state;
			if (rc_is_bit_0(rc, prob)) {
				rc_update_bit_0(rc, prob);
				cst->state = cst->state < LZMA_NUM_LIT_STATES ? 9 : 11;
				if (cst->rep0 > get_pos(wr))
					return -1;
				return copy_byte(wr, cst->rep0);
			}
			rc_update_bit_1(rc, prob);
		} else {
			u32 distance;
			rc_update_bit_1(rc, prob);
			prob = p + LZMA_IS_REP_G1 + cst->state;
			if (rc_is_bit_0(rc, prob)) {
				rc_update_bit_0(rc, prob);
				distance = cst->rep1;
			} else {
				rc_update_bit_1(rc, prob);
				prob = p + LZMA_IS_REP_G2 + cst->state;
				if (rc_is_bit_0(rc, prob)) {
					rc_update_bit_0(rc, prob);
					distance = cst->rep2;
				} else {
					rc_update_bit_1(rc, prob);
					distance = cst->rep3;
					cst->rep3 = cst->rep2;
				}
				cst->rep2 = cst->rep1;
			}
			cst->rep1 = cst->rep0;
			cst->rep0 = distance;
		}
		cst->state = cst->state < LZMA_NUM_LIT_STATES ? 8 : 11;
		// All four distances start at 1: a repeat before the first
		// byte, or past what has been produced, has no source.
		if (cst->rep0 > get_pos(wr))
			return -1;
		prob = p + LZMA_REP_LEN_CODER;
	}

	prob_len = prob + LZMA_LEN_CHOICE;
	if (rc_is_bit_0(rc, prob_len)) {
		rc_update_bit_0(rc, prob_len);
		prob_len = prob + LZMA_LEN_LOW + (pos_state << LZMA_LEN_NUM_LOW_BITS);
		offset = 0;
		num_bits = LZMA_LEN_NUM_LOW_BITS;
	} else {
		rc_update_bit_1(rc, prob_len);
		prob_len = prob + LZMA_LEN_CHOICE_2;
		if (rc_is_bit_0(rc, prob_len)) {
			rc_update_bit_0(rc, prob_len);
			prob_len = prob + LZMA_LEN_MID + (pos_state << LZMA_LEN_NUM_MID_BITS);
			offset = 1 << LZMA_LEN_NUM_LOW_BITS;
			num_bits = LZMA_LEN_NUM_MID_BITS;
		} else {
			rc_update_bit_1(rc, prob_len);
			prob_len = prob + LZMA_LEN_HIGH;
			offset = (1 << LZMA_LEN_NUM_LOW_BITS) + (1 << LZMA_LEN_NUM_MID_BITS);
			num_bits = LZMA_LEN_NUM_HIGH_BITS;
		}
	}
	len = rc_bit_tree_decode(rc, prob_len, num_bits) + offset;

	if (cst->state < 4) {
		cst->state += LZMA_NUM_LIT_STATES;
		prob = p + LZMA_POS_SLOT +
		       ((len < LZMA_NUM_LEN_TO_POS_STATES ? len : LZMA_NUM_LEN_TO_POS_STATES - 1)
			<< LZMA_NUM_POS_SLOT_BITS);
		int pos_slot = rc_bit_tree_decode(rc, prob, LZMA_NUM_POS_SLOT_BITS);
		if (pos_slot >= LZMA_START_POS_MODEL_INDEX) {
			num_bits = (pos_slot >> 1) - 1;
			cst->rep0 = 2 | (pos_slot & 1);
			if (pos_slot < LZMA_END_POS_MODEL_INDEX) {
				cst->rep0 <<= num_bits;
				prob = p + LZMA_SPEC_POS + cst->rep0 - pos_slot - 1;
			} else {
				num_bits -= LZMA_NUM_ALIGN_BITS;
				while (num_bits--)
					cst->rep0 = (cst->rep0 << 1) | rc_direct_bit(rc);
				prob = p + LZMA_ALIGN;
				cst->rep0 <<= LZMA_NUM_ALIGN_BITS;
				num_bits = LZMA_NUM_ALIGN_BITS;
			}
			int mi = 1;
			for (u32 i = 1; num_bits--; i <<= 1)
				if (rc_get_bit(rc, prob + mi, &mi))
					cst->rep0 |= i;
		} else {
			cst->rep0 = pos_slot;
		}
		// Distance 0xffffffff + 1: the end marker.
		if (++cst->rep0 == 0)
			return 0;
		if (cst->rep0 > wr->header->dict_size || cst->rep0 > get_pos(wr))
			return -1;
	}

	return copy_bytes(wr, cst->rep0, len + LZMA_MATCH_MIN_LEN);
}

int __init_hot unlzma(unsigned char *buf, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
		  unsigned char *output, long *posp, decompress_error_fn error)
{
	struct lzma_header header;
	int lc, pb, lp;
	u32 pos_state_mask, literal_pos_mask;
	u16 *p;
	size_t num_probs;
	struct rc rc;
	int ret = -1;
	struct writer wr;
	struct cstate cst;
	u8 *inbuf;

	rc.error = error;

	if (buf) {
		inbuf = buf;
	} else {
		inbuf = static_cast<u8 *>(kmalloc(LZMA_IOBUF_SIZE, GFP_KERNEL));
		in_len = 0;
	}
	if (!inbuf) {
		error("Could not allocate input buffer");
		return -1;
	}

	cst.state = 0;
	cst.rep0 = cst.rep1 = cst.rep2 = cst.rep3 = 1;

	wr.header = &header;
	wr.flush = flush;
	wr.global_pos = 0;
	wr.previous_byte = 0;
	wr.buffer_pos = 0;

	rc_init(&rc, fill, inbuf, in_len);

	u8 raw[13];
	for (unsigned i = 0; i < sizeof(raw); i++)
		raw[i] = rc_next_byte(&rc);
	if (rc.buffer_size <= 0)
		goto exit_1;
	header.pos = raw[0];
	header.dict_size = 0;
	for (int i = 0; i < 4; i++)
		header.dict_size |= (u32)raw[1 + i] << (8 * i);
	header.dst_size = 0;
	for (int i = 0; i < 8; i++)
		header.dst_size |= (u64)raw[5 + i] << (8 * i);

	if (header.pos >= 9 * 5 * 5) {
		error("bad header");
		goto exit_1;
	}
	lc = header.pos % 9;
	lp = (header.pos / 9) % 5;
	pb = header.pos / 45;
	pos_state_mask = (1u << pb) - 1;
	literal_pos_mask = (1u << lp) - 1;

	if (header.dict_size == 0)
		header.dict_size = 1;

	// With flush the window is always our own: it wraps at the
	// dictionary size, which no caller's buffer is promised to hold.
	if (!flush) {
		wr.buffer = output;
	} else {
		wr.bufsize = min_t(u64, header.dst_size, header.dict_size);
		wr.buffer = static_cast<u8 *>(kvmalloc(wr.bufsize ? wr.bufsize : 1, GFP_KERNEL));
	}
	if (!wr.buffer)
		goto exit_1;

	num_probs = LZMA_BASE_SIZE + ((size_t)LZMA_LIT_SIZE << (lc + lp));
	p = static_cast<u16 *>(kvmalloc(num_probs * sizeof(*p), GFP_KERNEL));
	if (!p)
		goto exit_2;
	for (size_t i = 0; i < num_probs; i++)
		p[i] = (1 << RC_MODEL_TOTAL_BITS) >> 1;

	rc_init_code(&rc);
	if (rc.buffer_size <= 0)
		goto exit_3;

	while (get_pos(&wr) < header.dst_size) {
		int pos_state = get_pos(&wr) & pos_state_mask;
		u16 *prob = p + LZMA_IS_MATCH + (cst.state << LZMA_NUM_POS_BITS_MAX) + pos_state;
		if (rc_is_bit_0(&rc, prob)) {
			if (process_bit0(&wr, &rc, &cst, p, prob, lc, literal_pos_mask)) {
				error("LZMA data is corrupt");
				goto exit_3;
			}
		} else {
			if (process_bit1(&wr, &rc, &cst, p, pos_state, prob)) {
				error("LZMA data is corrupt");
				goto exit_3;
			}
			if (cst.rep0 == 0)
				break;
		}
		if (rc.buffer_size <= 0)
			goto exit_3;
	}

	// The encoder's last byte is owed to a normalisation that no further
	// bit needs; count it as consumed so that *posp ends at the stream's
	// end and data after it is found.
	if (rc.range < (1u << RC_TOP_BITS) && rc.ptr < rc.buffer_end)
		rc.ptr++;

	if (!wr.flush || wr.flush(wr.buffer, wr.buffer_pos) == (long)wr.buffer_pos)
		ret = 0;
exit_3:
	if (posp)
		*posp = rc.ptr - rc.buffer;
	kvfree(p);
exit_2:
	if (flush)
		kvfree(wr.buffer);
exit_1:
	if (!buf)
		kfree(inbuf);
	return ret;
}
