// BLAKE2s-256 family (RFC 7693). The last block is kept in `buf` until
// final, because the finalisation flag must be set on the block that is
// actually last, which an update cannot know.
#include <crypto/blake2s.h>
#include <crypto/utils.h>
#include <orvek/bug.h>
#include <orvek/string.h>

namespace {

constexpr u32 blake2s_iv[8] = {
	0x6A09E667UL, 0xBB67AE85UL, 0x3C6EF372UL, 0xA54FF53AUL,
	0x510E527FUL, 0x9B05688CUL, 0x1F83D9ABUL, 0x5BE0CD19UL,
};

constexpr u8 blake2s_sigma[10][16] = {
	{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
	{ 14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3 },
	{ 11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4 },
	{ 7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8 },
	{ 9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13 },
	{ 2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9 },
	{ 12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11 },
	{ 13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10 },
	{ 6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5 },
	{ 10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0 },
};

constexpr u32 ror32(u32 w, unsigned int s)
{
	return (w >> s) | (w << (32 - s));
}

void increment_counter(struct blake2s_state *state, u32 inc)
{
	state->t[0] += inc;
	state->t[1] += (state->t[0] < inc);
}

void compress(struct blake2s_state *state, const u8 *block, size_t nblocks, u32 inc)
{
	u32 m[16];
	u32 v[16];

	while (nblocks > 0) {
		increment_counter(state, inc);
		memcpy(m, block, sizeof(m));
		memcpy(v, state->h, 32);
		v[8] = blake2s_iv[0];
		v[9] = blake2s_iv[1];
		v[10] = blake2s_iv[2];
		v[11] = blake2s_iv[3];
		v[12] = blake2s_iv[4] ^ state->t[0];
		v[13] = blake2s_iv[5] ^ state->t[1];
		v[14] = blake2s_iv[6] ^ state->f[0];
		v[15] = blake2s_iv[7] ^ state->f[1];

		for (int r = 0; r < 10; r++) {
			const u8 *s = blake2s_sigma[r];
			auto g = [&](int a, int b, int c, int d, int i) {
				v[a] = v[a] + v[b] + m[s[2 * i]];
				v[d] = ror32(v[d] ^ v[a], 16);
				v[c] = v[c] + v[d];
				v[b] = ror32(v[b] ^ v[c], 12);
				v[a] = v[a] + v[b] + m[s[2 * i + 1]];
				v[d] = ror32(v[d] ^ v[a], 8);
				v[c] = v[c] + v[d];
				v[b] = ror32(v[b] ^ v[c], 7);
			};
			g(0, 4, 8, 12, 0);
			g(1, 5, 9, 13, 1);
			g(2, 6, 10, 14, 2);
			g(3, 7, 11, 15, 3);
			g(0, 5, 10, 15, 4);
			g(1, 6, 11, 12, 5);
			g(2, 7, 8, 13, 6);
			g(3, 4, 9, 14, 7);
		}
		for (int i = 0; i < 8; i++)
			state->h[i] ^= v[i] ^ v[i + 8];

		block += BLAKE2S_BLOCK_SIZE;
		nblocks--;
	}
	memzero_explicit(m, sizeof(m));
	memzero_explicit(v, sizeof(v));
}

} // namespace

extern "C" void blake2s_init_key(struct blake2s_state *state, size_t outlen, const void *key, size_t keylen)
{
	BUG_ON(outlen == 0 || outlen > BLAKE2S_HASH_SIZE || keylen > BLAKE2S_KEY_SIZE);
	memset(state, 0, sizeof(*state));
	memcpy(state->h, blake2s_iv, sizeof(state->h));
	// Parameter block word 0: digest length, key length, fanout 1, depth 1.
	state->h[0] ^= 0x01010000U ^ ((u32)keylen << 8) ^ (u32)outlen;
	state->outlen = (unsigned int)outlen;
	if (keylen) {
		memcpy(state->buf, key, keylen);
		state->buflen = BLAKE2S_BLOCK_SIZE;
	}
}

extern "C" void blake2s_init(struct blake2s_state *state, size_t outlen)
{
	blake2s_init_key(state, outlen, nullptr, 0);
}

extern "C" void blake2s_update(struct blake2s_state *state, const u8 *in, size_t inlen)
{
	const size_t fill = BLAKE2S_BLOCK_SIZE - state->buflen;

	if (unlikely(!inlen))
		return;
	if (inlen > fill) {
		memcpy(state->buf + state->buflen, in, fill);
		compress(state, state->buf, 1, BLAKE2S_BLOCK_SIZE);
		state->buflen = 0;
		in += fill;
		inlen -= fill;
	}
	if (inlen > BLAKE2S_BLOCK_SIZE) {
		// Keep at least one byte back: the final block must stay buffered.
		const size_t nblocks = (inlen - 1) / BLAKE2S_BLOCK_SIZE;
		compress(state, in, nblocks, BLAKE2S_BLOCK_SIZE);
		in += BLAKE2S_BLOCK_SIZE * nblocks;
		inlen -= BLAKE2S_BLOCK_SIZE * nblocks;
	}
	memcpy(state->buf + state->buflen, in, inlen);
	state->buflen += (unsigned int)inlen;
}

extern "C" void blake2s_final(struct blake2s_state *state, u8 *out)
{
	state->f[0] = 0xffffffffU;
	memset(state->buf + state->buflen, 0, BLAKE2S_BLOCK_SIZE - state->buflen);
	compress(state, state->buf, 1, state->buflen);
	memcpy(out, state->h, state->outlen);
	memzero_explicit(state, sizeof(*state));
}

extern "C" void blake2s(u8 *out, const u8 *in, const u8 *key, size_t outlen, size_t inlen, size_t keylen)
{
	struct blake2s_state state;

	blake2s_init_key(&state, outlen, key, keylen);
	blake2s_update(&state, in, inlen);
	blake2s_final(&state, out);
}
