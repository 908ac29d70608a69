// The random-number generator's user ABI: getrandom flags and the
// entropy requests of /dev/random and /dev/urandom (group 'R', the
// argument a pointer to int).
#pragma once

#define RANDOM_GET_ENTROPY_COUNT 0x80045200U
#define RANDOM_ADD_TO_ENTROPY_COUNT 0x40045201U
#define RANDOM_ADD_ENTROPY 0x40085203U
#define RANDOM_ZAP_ENTROPY_COUNT 0x5204U
#define RANDOM_CLEAR_POOL 0x5206U
#define RANDOM_RESEED 0x5207U

// Header of a RANDOM_ADD_ENTROPY record; byte_count bytes follow it.
struct random_entropy_record {
	int entropy_count;
	int byte_count;
};
#ifdef __cplusplus
static_assert(sizeof(struct random_entropy_record) == 8, "random_entropy_record layout");
#endif

#define GETRANDOM_NONBLOCK 0x0001
#define GETRANDOM_RANDOM 0x0002
#define GETRANDOM_INSECURE 0x0004
