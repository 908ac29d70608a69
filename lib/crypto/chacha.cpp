// ChaCha block function. The state is little-endian words on a
// little-endian machine, so the output is the words stored as they are.
#include <crypto/chacha.h>
#include <crypto/utils.h>
#include <orvek/string.h>

namespace {

constexpr u32 rotl32(u32 w, unsigned int s)
{
	return (w << s) | (w >> (32 - s));
}

__always_inline void quarter_round(u32 *x, int a, int b, int c, int d)
{
	x[a] += x[b];
	x[d] = rotl32(x[d] ^ x[a], 16);
	x[c] += x[d];
	x[b] = rotl32(x[b] ^ x[c], 12);
	x[a] += x[b];
	x[d] = rotl32(x[d] ^ x[a], 8);
	x[c] += x[d];
	x[b] = rotl32(x[b] ^ x[c], 7);
}

} // namespace

extern "C" void chacha_block_generic(u32 *state, u8 *out, int nrounds)
{
	u32 x[CHACHA_STATE_WORDS];

	memcpy(x, state, sizeof(x));
	for (int i = 0; i < nrounds; i += 2) {
		quarter_round(x, 0, 4, 8, 12);
		quarter_round(x, 1, 5, 9, 13);
		quarter_round(x, 2, 6, 10, 14);
		quarter_round(x, 3, 7, 11, 15);
		quarter_round(x, 0, 5, 10, 15);
		quarter_round(x, 1, 6, 11, 12);
		quarter_round(x, 2, 7, 8, 13);
		quarter_round(x, 3, 4, 9, 14);
	}
	for (int i = 0; i < CHACHA_STATE_WORDS; i++)
		x[i] += state[i];
	memcpy(out, x, CHACHA_BLOCK_SIZE);
	memzero_explicit(x, sizeof(x));
	state[12]++;
}
