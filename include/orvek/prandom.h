// A fast, non-cryptographic pseudo-random generator with caller-owned
// state: L'Ecuyer's four-component Tausworthe generator (period about
// 2^113), for uses that need speed or reproducibility, not secrecy. The
// state is not locked: per-CPU states are used with preemption disabled.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct rnd_state {
	u32 s1, s2, s3, s4;
};

__BEGIN_DECLS
u32 prandom_u32_state(struct rnd_state *state);
void prandom_bytes_state(struct rnd_state *state, void *buf, size_t nbytes);
// Seeds the state of every possible processor (pcpu_state is a per-CPU
// pointer) from the random-number generator.
void prandom_seed_full_state(struct rnd_state *pcpu_state);

// The random-number generator's interface that seeding uses.
void get_random_bytes(void *buf, size_t len);
__END_DECLS
