// The Tausworthe pseudo-random generator (L'Ecuyer, "Maximally
// equidistributed combined Tausworthe generators", 1996) and its seeding.
#include <orvek/percpu.h>
#include <orvek/prandom.h>
#include <orvek/smp.h>

#define TAUSWORTHE(s, a, b, c, d) ((((s) & (c)) << (d)) ^ ((((s) << (a)) ^ (s)) >> (b)))

u32 prandom_u32_state(struct rnd_state *state)
{
	state->s1 = TAUSWORTHE(state->s1, 6U, 13U, 4294967294U, 18U);
	state->s2 = TAUSWORTHE(state->s2, 2U, 27U, 4294967288U, 2U);
	state->s3 = TAUSWORTHE(state->s3, 13U, 21U, 4294967280U, 7U);
	state->s4 = TAUSWORTHE(state->s4, 3U, 12U, 4294967168U, 13U);

	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

void prandom_bytes_state(struct rnd_state *state, void *buf, size_t bytes)
{
	u8 *ptr = static_cast<u8 *>(buf);

	while (bytes >= sizeof(u32)) {
		u32 v = prandom_u32_state(state);
		__builtin_memcpy(ptr, &v, sizeof(v)); // little-endian, unaligned
		ptr += sizeof(u32);
		bytes -= sizeof(u32);
	}
	if (bytes > 0) {
		u32 rem = prandom_u32_state(state);
		do {
			*ptr++ = (u8)rem;
			bytes--;
			rem >>= 8;
		} while (bytes > 0);
	}
}

// A component below its bound would leave its full-period cycle.
static u32 __seed(u32 x, u32 m)
{
	return (x < m) ? x + m : x;
}

static void prandom_warmup(struct rnd_state *state)
{
	for (int i = 0; i < 10; i++)
		prandom_u32_state(state);
}

void prandom_seed_full_state(struct rnd_state *pcpu_state)
{
	// Processors 0 to nr_cpu_ids - 1 are the possible ones.
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct rnd_state *state = per_cpu_ptr(pcpu_state, cpu);
		u32 seeds[4];

		get_random_bytes(&seeds, sizeof(seeds));
		state->s1 = __seed(seeds[0], 2U);
		state->s2 = __seed(seeds[1], 8U);
		state->s3 = __seed(seeds[2], 16U);
		state->s4 = __seed(seeds[3], 128U);
		prandom_warmup(state);
	}
}
