// LZO1X-1 and LZO-RLE compressor: one greedy pass over the input in chunks
// small enough for 16-bit offsets, with a 13-bit hash of the next four
// bytes in the caller's work area. The unchecked forms rely on the caller
// providing the worst-case output size; the checked forms test the space
// before every write.
#include <orvek/kernel.h>
#include <orvek/lzo.h>
#include <orvek/string.h>

#include "lzodefs.h"

namespace {

// Output cursor. Unchecked, every room() test is true: the caller
// guaranteed the worst case.
template <bool Safe>
struct lzo_out {
	u8 *op;
	u8 *op_end;

	bool room(size_t n) const
	{
		return !Safe || (size_t)(op_end - op) >= n;
	}
};

// The byte sequence of a literal-run length t (t >= 4) for instruction
// space t - 3 / the extension with base 18.
template <bool Safe>
[[nodiscard]] bool put_extended(lzo_out<Safe> &o, u8 marker, size_t len)
{
	size_t zeros = (len - 1) / 255;
	if (!o.room(zeros + 2))
		return false;
	*o.op++ = marker;
	while (len > 255) {
		len -= 255;
		*o.op++ = 0;
	}
	*o.op++ = (u8)len;
	return true;
}

// Emits t pending literal bytes from ii. A run of 1 to 3 rides in the
// state bits of the previous instruction at state_offset.
template <bool Safe>
[[nodiscard]] bool put_literals(lzo_out<Safe> &o, const u8 *ii, size_t t, signed char state_offset)
{
	if (t <= 3) {
		if (!o.room(t))
			return false;
		o.op[state_offset] |= t;
	} else if (t <= 18) {
		if (!o.room(1 + t))
			return false;
		*o.op++ = (u8)(t - 3);
	} else {
		if (!put_extended(o, 0, t - 18) || !o.room(t))
			return false;
	}
	memcpy(o.op, ii, t);
	o.op += t;
	return true;
}

// Compresses one chunk of in_len bytes whose first ti bytes of literals are
// still pending from the previous chunk (they lie just before in). Returns
// the number of literal bytes left pending at the chunk's end, or
// (size_t)-1 when the checked output ran out.
template <bool Safe>
size_t lzo1x_1_do_compress(const u8 *in, size_t in_len, lzo_out<Safe> &o, size_t ti, u16 *dict,
			   signed char *state_offset, u8 bitstream_version)
{
	const u8 *const in_end = in + in_len;
	const u8 *const ip_end = in + in_len - 20;
	const u8 *ii = in;
	const u8 *ip = in + (ti < 4 ? 4 - ti : 0);

	for (;;) {
		const u8 *m_pos;
		size_t run_length;
		u32 dv;

		ip += 1 + ((ip - ii) >> 5);
	next:
		if (ip >= ip_end)
			break;
		m_pos = nullptr;
		run_length = 0;
		dv = lzo_get_le32(ip);
		if (dv == 0 && bitstream_version) {
			const u8 *ir = ip + 4;
			const u8 *limit = min(ip_end, ip + MAX_ZERO_RUN_LENGTH + 1);
			while (ir + 8 <= limit && lzo_get_le64(ir) == 0)
				ir += 8;
			while (ir < limit && *ir == 0)
				ir++;
			run_length = min_t(size_t, ir - ip, MAX_ZERO_RUN_LENGTH);
		} else {
			u32 h = ((dv * 0x1824429du) >> (32 - D_BITS)) & D_MASK;
			m_pos = in + dict[h];
			dict[h] = (u16)(ip - in);
			if (dv != lzo_get_le32(m_pos))
				continue;
		}

		ii -= ti;
		ti = 0;
		if (ip > ii && !put_literals(o, ii, ip - ii, *state_offset))
			return (size_t)-1;

		if (run_length) {
			if (!o.room(4))
				return (size_t)-1;
			ip += run_length;
			run_length -= MIN_ZERO_RUN_LENGTH;
			lzo_put_le32(o.op, (u32)((run_length << 21) | 0xfffc18 | (run_length & 7)));
			o.op += 4;
			*state_offset = -3;
			ii = ip;
			goto next;
		}

		size_t m_len = 4;
		while (ip + m_len < ip_end) {
			u64 v = lzo_get_le64(ip + m_len) ^ lzo_get_le64(m_pos + m_len);
			if (v) {
				m_len += __builtin_ctzll(v) / 8;
				break;
			}
			m_len += 8;
		}
		// The first four bytes are known to match even when the scan end
		// is nearer; past them the match stops at the scan end.
		if (ip + m_len > ip_end)
			m_len = max_t(size_t, ip_end - ip, 4);

		size_t m_off = ip - m_pos;
		if (m_len <= M2_MAX_LEN && m_off <= M2_MAX_OFFSET) {
			if (!o.room(2))
				return (size_t)-1;
			m_off -= 1;
			*o.op++ = (u8)(((m_len - 1) << 5) | ((m_off & 7) << 2));
			*o.op++ = (u8)(m_off >> 3);
		} else if (m_off <= M3_MAX_OFFSET) {
			m_off -= 1;
			if (m_len <= M3_MAX_LEN) {
				if (!o.room(1))
					return (size_t)-1;
				*o.op++ = (u8)(M3_MARKER | (m_len - 2));
			} else if (!put_extended(o, M3_MARKER, m_len - M3_MAX_LEN)) {
				return (size_t)-1;
			}
			if (!o.room(2))
				return (size_t)-1;
			*o.op++ = (u8)(m_off << 2);
			*o.op++ = (u8)(m_off >> 6);
		} else {
			m_off -= 0x4000;
			if (m_len <= M4_MAX_LEN) {
				if (!o.room(1))
					return (size_t)-1;
				*o.op++ = (u8)(M4_MARKER | ((m_off >> 11) & 8) | (m_len - 2));
			} else {
				// A one-byte extension of 252-255 followed by a
				// distance byte of 0xff would read as a zero run.
				if (bitstream_version && (m_off & 0x403f) == 0x403f && m_len >= 261 && m_len <= 264)
					m_len = 260;
				if (!put_extended(o, (u8)(M4_MARKER | ((m_off >> 11) & 8)), m_len - M4_MAX_LEN))
					return (size_t)-1;
			}
			if (!o.room(2))
				return (size_t)-1;
			*o.op++ = (u8)(m_off << 2);
			*o.op++ = (u8)(m_off >> 6);
		}
		*state_offset = -2;
		ip += m_len;
		ii = ip;
		goto next;
	}
	return in_end - (ii - ti);
}

template <bool Safe>
int lzogeneric1x_1_compress(const u8 *in, size_t in_len, u8 *out, size_t *out_len, void *wrkmem,
			    u8 bitstream_version)
{
	lzo_out<Safe> o{out, out + (Safe ? *out_len : 0)};
	const u8 *ip = in;
	size_t l = in_len;
	size_t t = 0;
	signed char state_offset = -2;
	size_t m4_max_offset = M4_MAX_OFFSET_V0;

	if (bitstream_version > 0) {
		if (!o.room(2))
			return LZO_E_OUTPUT_OVERRUN;
		*o.op++ = LZO_VERSION_MARKER;
		*o.op++ = bitstream_version;
		m4_max_offset = M4_MAX_OFFSET_V1;
	}
	u8 *const data_start = o.op;

	while (l > 20) {
		size_t ll = min_t(size_t, l, m4_max_offset + 1);
		uintptr_t ll_end = (uintptr_t)ip + ll;
		// The skip heuristic may step up to (t + ll) / 32 past the
		// chunk: stop before that arithmetic could wrap.
		if (ll_end + ((t + ll) >> 5) <= ll_end)
			break;
		memset(wrkmem, 0, D_SIZE * sizeof(u16));
		t = lzo1x_1_do_compress(ip, ll, o, t, static_cast<u16 *>(wrkmem), &state_offset, bitstream_version);
		if (t == (size_t)-1)
			return LZO_E_OUTPUT_OVERRUN;
		ip += ll;
		l -= ll;
	}
	t += l;

	if (t > 0) {
		const u8 *ii = in + in_len - t;
		if (o.op == data_start && t <= 238) {
			if (!o.room(1 + t))
				return LZO_E_OUTPUT_OVERRUN;
			*o.op++ = (u8)(17 + t);
			memcpy(o.op, ii, t);
			o.op += t;
		} else if (!put_literals(o, ii, t, state_offset)) {
			return LZO_E_OUTPUT_OVERRUN;
		}
	}

	if (!o.room(3))
		return LZO_E_OUTPUT_OVERRUN;
	*o.op++ = M4_MARKER | 1;
	*o.op++ = 0;
	*o.op++ = 0;
	*out_len = o.op - out;
	return LZO_E_OK;
}

} // namespace

int lzo1x_1_compress(const unsigned char *in, size_t in_len, unsigned char *out, size_t *out_len, void *wrkmem)
{
	return lzogeneric1x_1_compress<false>(in, in_len, out, out_len, wrkmem, 0);
}

int lzorle1x_1_compress(const unsigned char *in, size_t in_len, unsigned char *out, size_t *out_len, void *wrkmem)
{
	return lzogeneric1x_1_compress<false>(in, in_len, out, out_len, wrkmem, 1);
}

int lzo1x_1_compress_safe(const unsigned char *in, size_t in_len, unsigned char *out, size_t *out_len,
			  void *wrkmem)
{
	return lzogeneric1x_1_compress<true>(in, in_len, out, out_len, wrkmem, 0);
}

int lzorle1x_1_compress_safe(const unsigned char *in, size_t in_len, unsigned char *out, size_t *out_len,
			     void *wrkmem)
{
	return lzogeneric1x_1_compress<true>(in, in_len, out, out_len, wrkmem, 1);
}
