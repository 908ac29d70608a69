// The ChaCha block function (RFC 8439) on a caller-owned 16-word state.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

enum chacha_sizes {
	CHACHA_BLOCK_SIZE = 64,
	CHACHA_KEY_SIZE = 32,
	CHACHA_STATE_WORDS = 16,
};

__BEGIN_DECLS
// Writes one keystream block of `nrounds` rounds (20 for ChaCha20) to
// `out` and increments state word 12, the low block-counter word. A wrap
// of word 12 is the caller's to carry into word 13.
void chacha_block_generic(u32 *state, u8 *out, int nrounds);
__END_DECLS

// Words 0..3 of every ChaCha state: "expand 32-byte k".
static inline void chacha_init_consts(u32 *state)
{
	state[0] = 0x61707865;
	state[1] = 0x3320646e;
	state[2] = 0x79622d32;
	state[3] = 0x6b206574;
}
