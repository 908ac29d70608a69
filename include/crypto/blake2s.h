// BLAKE2s (RFC 7693) incremental hashing. blake2s_final wipes the state so
// a finished hash leaves no chaining value behind.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

enum blake2s_lengths {
	BLAKE2S_BLOCK_SIZE = 64,
	BLAKE2S_HASH_SIZE = 32,
	BLAKE2S_KEY_SIZE = 32,
};

struct blake2s_state {
	u32 h[8];
	u32 t[2];
	u32 f[2];
	u8 buf[BLAKE2S_BLOCK_SIZE];
	unsigned int buflen;
	unsigned int outlen;
};

__BEGIN_DECLS
// outlen 1..32, keylen 0..32 (key may be NULL when keylen is 0).
void blake2s_init_key(struct blake2s_state *state, size_t outlen, const void *key, size_t keylen);
void blake2s_init(struct blake2s_state *state, size_t outlen);
void blake2s_update(struct blake2s_state *state, const u8 *in, size_t inlen);
void blake2s_final(struct blake2s_state *state, u8 *out);
// One-shot keyed or unkeyed hash.
void blake2s(u8 *out, const u8 *in, const u8 *key, size_t outlen, size_t inlen, size_t keylen);
__END_DECLS
