// Pieces of the random-number generator shared between its core and its
// user interfaces, and the pure arithmetic that host tests exercise.
#pragma once

#include <orvek/compiler.h>
#include <orvek/jiffies.h>
#include <orvek/types.h>

struct iov_iter;
struct wait_queue_head;
struct fasync_struct;

#define CRNG_RESEED_START_INTERVAL HZ
#define CRNG_RESEED_INTERVAL (60 * HZ)

// The re-key interval for a given uptime in seconds. During the first two
// minutes it grows with the uptime (half of it, at least a second) so an
// early, thinly seeded key does not live long; *early is cleared for good
// once the uptime reaches 120 s.
static inline unsigned int crng_reseed_interval_at(bool *early, unsigned long uptime)
{
	if (*early) {
		if (uptime >= CRNG_RESEED_INTERVAL / HZ * 2) {
			*early = false;
			return CRNG_RESEED_INTERVAL;
		}
		unsigned int half = ((u32)uptime / 2) * HZ;
		return half > CRNG_RESEED_START_INTERVAL ? half : CRNG_RESEED_START_INTERVAL;
	}
	return CRNG_RESEED_INTERVAL;
}

// Uniform value in [0, ceil) by multiply-and-reject: only the products
// whose low word falls below 2^32 mod ceil are biased, and those are
// drawn again. ceil 0 gives a plain 32-bit value.
template <typename Source>
static inline u32 random_u32_below_from(u32 ceil, Source next)
{
	u32 rand = next();
	u64 mult;

	if (unlikely(!ceil))
		return rand;
	mult = (u64)ceil * rand;
	if (unlikely((u32)mult < ceil)) {
		u32 bound = -ceil % ceil;
		while (unlikely((u32)mult < bound))
			mult = (u64)ceil * next();
	}
	return (u32)(mult >> 32);
}

static inline unsigned long random_rotl64(unsigned long w, unsigned int s)
{
	return (w << s) | (w >> (64 - s));
}

// The SipHash permutation that folds an interrupt's cycle count and
// address into a CPU's four-word fast pool.
static inline void fast_mix(unsigned long s[4], unsigned long v1, unsigned long v2)
{
	auto sipround = [s]() {
		s[0] += s[1];
		s[1] = random_rotl64(s[1], 13);
		s[1] ^= s[0];
		s[0] = random_rotl64(s[0], 32);
		s[2] += s[3];
		s[3] = random_rotl64(s[3], 16);
		s[3] ^= s[2];
		s[0] += s[3];
		s[3] = random_rotl64(s[3], 21);
		s[3] ^= s[0];
		s[2] += s[1];
		s[1] = random_rotl64(s[1], 17);
		s[1] ^= s[2];
		s[2] = random_rotl64(s[2], 32);
	};
	s[3] ^= v1;
	sipround();
	s[0] ^= v1;
	s[3] ^= v2;
	sipround();
	s[0] ^= v2;
}

extern struct wait_queue_head crng_init_wait;
extern struct fasync_struct *fasync;

// Credits only while the generator is not yet ready.
void credit_init_bits(size_t bits);
u32 random_pool_init_bits(void);
void random_mix_pool_bytes(const void *buf, size_t len);
void random_reseed_now(void);
size_t get_random_bytes_user(struct iov_iter *iter);
size_t write_pool_user(struct iov_iter *iter);
void try_to_generate_entropy(void);
// Reports urandom warnings that the rate limit swallowed (user interfaces).
void urandom_report_missed(void);

// The operations of /dev/random and /dev/urandom, installed by the
// memory-device major's open.
struct file_operations;
extern const struct file_operations random_fops;
extern const struct file_operations urandom_fops;
