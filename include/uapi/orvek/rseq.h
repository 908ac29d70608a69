// Restartable sequences: the per-thread area and the critical-section
// descriptor user space registers with rseq(2).
#pragma once

#include <stdint.h>

#define RSEQ_CPU_ID_UNINITIALIZED 0xffffffffu

#define RSEQ_FLAG_UNREGISTER 1

// No-restart flags of old descriptors; refused today.
#define RSEQ_CS_FLAG_NO_RESTART_ON_PREEMPT 1
#define RSEQ_CS_FLAG_NO_RESTART_ON_SIGNAL 2
#define RSEQ_CS_FLAG_NO_RESTART_ON_MIGRATE 4

struct rseq_cs {
	uint32_t version;  // must be 0
	uint32_t flags;	   // must be 0
	uint64_t start_ip;
	uint64_t post_commit_offset;  // section is [start_ip, start_ip + this)
	uint64_t abort_ip;  // the 32-bit word before it holds the signature
} __attribute__((aligned(32)));
static_assert(sizeof(struct rseq_cs) == 32);
static_assert(__builtin_offsetof(struct rseq_cs, start_ip) == 8);
static_assert(__builtin_offsetof(struct rseq_cs, post_commit_offset) == 16);
static_assert(__builtin_offsetof(struct rseq_cs, abort_ip) == 24);

struct rseq {
	uint32_t cpu_id_start;
	uint32_t cpu_id;
	uint64_t rseq_cs;  // user address of the current descriptor, or 0
	uint32_t flags;	   // must be 0
} __attribute__((aligned(32)));
static_assert(sizeof(struct rseq) == 32);
static_assert(__builtin_offsetof(struct rseq, rseq_cs) == 8);
static_assert(__builtin_offsetof(struct rseq, flags) == 16);
