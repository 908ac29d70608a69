// LZO1X decompressor for both bitstream versions. Every read is checked
// against the input's end and every write against the output's end; a
// match may not reach before the start of the output.
#include <orvek/lzo.h>
#include <orvek/string.h>

#include "lzodefs.h"

namespace {

struct lzo_dec {
	const u8 *ip;
	const u8 *const ip_end;
	u8 *op;
	u8 *const out;
	u8 *const op_end;

	bool have_in(size_t n) const
	{
		return (size_t)(ip_end - ip) >= n;
	}
	bool have_out(size_t n) const
	{
		return (size_t)(op_end - op) >= n;
	}
};

// The length of an instruction whose length field was 0: zero bytes, each
// worth 255, then one non-zero byte, on top of base.
int extended_length(lzo_dec &d, size_t base, size_t *len)
{
	const u8 *start = d.ip;

	for (;;) {
		if (!d.have_in(1))
			return LZO_E_INPUT_OVERRUN;
		if (*d.ip)
			break;
		d.ip++;
	}
	size_t zeros = d.ip - start;
	if (zeros > MAX_255_COUNT)
		return LZO_E_ERROR;
	*len = base + zeros * 255 + *d.ip++;
	return LZO_E_OK;
}

int copy_literals(lzo_dec &d, size_t t)
{
	if (!d.have_in(t))
		return LZO_E_INPUT_OVERRUN;
	if (!d.have_out(t))
		return LZO_E_OUTPUT_OVERRUN;
	// With slack on both sides, whole 8-byte words are copied and the
	// excess is overwritten later.
	if (d.have_in(t + 15) && d.have_out(t + 15)) {
		u8 *end = d.op + t;
		const u8 *s = d.ip;
		u8 *o = d.op;
		do {
			lzo_copy8(o, s);
			lzo_copy8(o + 8, s + 8);
			o += 16;
			s += 16;
		} while (o < end);
	} else {
		memcpy(d.op, d.ip, t);
	}
	d.op += t;
	d.ip += t;
	return LZO_E_OK;
}

int copy_match(lzo_dec &d, size_t dist, size_t len)
{
	if (dist > (size_t)(d.op - d.out))
		return LZO_E_LOOKBEHIND_OVERRUN;
	if (!d.have_out(len))
		return LZO_E_OUTPUT_OVERRUN;
	const u8 *m = d.op - dist;
	if (dist >= 8 && d.have_out(len + 7)) {
		// Each word is read before it is overwritten: the source
		// trails the destination by at least 8 bytes.
		u8 *end = d.op + len;
		u8 *o = d.op;
		do {
			lzo_copy8(o, m);
			o += 8;
			m += 8;
		} while (o < end);
		d.op = end;
	} else {
		// Overlapping copies repeat the last dist bytes.
		u8 *o = d.op;
		for (size_t i = 0; i < len; i++)
			o[i] = m[i];
		d.op += len;
	}
	return LZO_E_OK;
}

int decode(lzo_dec &d, u8 version)
{
	size_t state = 0;
	int rc;

	// A first byte above 17 is a literal run without an instruction.
	if (*d.ip > 17) {
		size_t t = *d.ip++ - 17;
		if ((rc = copy_literals(d, t)))
			return rc;
		state = t < 4 ? t : 4;
	}

	for (;;) {
		size_t t, len, dist;

		if (!d.have_in(1))
			return LZO_E_INPUT_OVERRUN;
		t = *d.ip++;

		if (t >= 64) {
			if (!d.have_in(1))
				return LZO_E_INPUT_OVERRUN;
			len = (t >> 5) + 1;
			dist = ((t >> 2) & 7) + ((size_t)*d.ip++ << 3) + 1;
			state = t & 3;
		} else if (t >= 32) {
			len = (t & 31) + 2;
			if ((t & 31) == 0 && (rc = extended_length(d, M3_MAX_LEN, &len)))
				return rc;
			if (!d.have_in(2))
				return LZO_E_INPUT_OVERRUN;
			u16 f = lzo_get_le16(d.ip);
			d.ip += 2;
			dist = (f >> 2) + 1;
			state = f & 3;
		} else if (t >= 16) {
			if (version && (t & 8)) {
				if (!d.have_in(2))
					return LZO_E_INPUT_OVERRUN;
				u16 f = lzo_get_le16(d.ip);
				if (f >= 0xfffc) {
					if (!d.have_in(3))
						return LZO_E_INPUT_OVERRUN;
					len = (((size_t)d.ip[2] << 3) | (t & 7)) + MIN_ZERO_RUN_LENGTH;
					d.ip += 3;
					if (!d.have_out(len))
						return LZO_E_OUTPUT_OVERRUN;
					memset(d.op, 0, len);
					d.op += len;
					state = f & 3;
					goto trailing_literals;
				}
			}
			len = (t & 7) + 2;
			if ((t & 7) == 0 && (rc = extended_length(d, M4_MAX_LEN, &len)))
				return rc;
			if (!d.have_in(2))
				return LZO_E_INPUT_OVERRUN;
			u16 f = lzo_get_le16(d.ip);
			d.ip += 2;
			if (!(t & 8) && (f >> 2) == 0) {
				// End of stream: only 11 00 00, and nothing after it.
				if (len != 3)
					return LZO_E_ERROR;
				return d.ip == d.ip_end ? LZO_E_OK : LZO_E_INPUT_NOT_CONSUMED;
			}
			dist = 16384 + ((t & 8) << 11) + (f >> 2);
			state = f & 3;
		} else if (state == 0) {
			len = t + 3;
			if (t == 0 && (rc = extended_length(d, 18, &len)))
				return rc;
			if ((rc = copy_literals(d, len)))
				return rc;
			state = 4;
			continue;
		} else {
			if (!d.have_in(1))
				return LZO_E_INPUT_OVERRUN;
			dist = (t >> 2) + ((size_t)*d.ip++ << 2) + 1;
			if (state == 4) {
				len = 3;
				dist += M2_MAX_OFFSET;
			} else {
				len = 2;
			}
			state = t & 3;
		}

		if ((rc = copy_match(d, dist, len)))
			return rc;
	trailing_literals:
		if (state && (rc = copy_literals(d, state)))
			return rc;
	}
}

} // namespace

int lzo1x_decompress_safe(const unsigned char *in, size_t in_len, unsigned char *out, size_t *out_len)
{
	lzo_dec d{in, in + in_len, out, out, out + *out_len};
	u8 version = 0;

	if (in_len < 3) {
		*out_len = 0;
		return LZO_E_INPUT_OVERRUN;
	}
	if (in_len > 4 && in[0] == LZO_VERSION_MARKER) {
		version = in[1];
		d.ip += 2;
	}
	int rc = decode(d, version);
	*out_len = d.op - out;
	return rc;
}
