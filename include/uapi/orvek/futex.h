// Futex operation codes, the wake-op encoding, the priority-inheritance
// word bits and the records user space hands to futex_waitv and to the
// robust-list calls.
#pragma once

#include <stdint.h>

#define FUTEX_WAIT 0
#define FUTEX_WAKE 1
#define FUTEX_FD 2
#define FUTEX_REQUEUE 3
#define FUTEX_CMP_REQUEUE 4
#define FUTEX_WAKE_OP 5
#define FUTEX_LOCK_PI 6
#define FUTEX_UNLOCK_PI 7
#define FUTEX_TRYLOCK_PI 8
#define FUTEX_WAIT_BITSET 9
#define FUTEX_WAKE_BITSET 10
#define FUTEX_WAIT_REQUEUE_PI 11
#define FUTEX_CMP_REQUEUE_PI 12
#define FUTEX_LOCK_PI2 13

#define FUTEX_PRIVATE_FLAG 128
#define FUTEX_CLOCK_REALTIME 256
#define FUTEX_CMD_MASK (~(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME))

#define FUTEX_BITSET_MATCH_ANY 0xffffffffu

// futex_waitv entry flags: the word size (only 32 bits exist) and private.
#define FUTEX_32 2
#define FUTEX2_PRIVATE FUTEX_PRIVATE_FLAG
#define FUTEX_WAITV_MAX 128

struct futex_waitv {
	uint64_t val;  // expected value; its low 32 bits are compared
	uint64_t uaddr;
	uint32_t flags;
	uint32_t __reserved;  // must be 0
};
static_assert(sizeof(struct futex_waitv) == 24);
static_assert(__builtin_offsetof(struct futex_waitv, uaddr) == 8);
static_assert(__builtin_offsetof(struct futex_waitv, flags) == 16);
static_assert(__builtin_offsetof(struct futex_waitv, __reserved) == 20);

// The word of a priority-inheritance futex.
#define FUTEX_WAITERS 0x80000000u
#define FUTEX_OWNER_DIED 0x40000000u
#define FUTEX_TID_MASK 0x3fffffffu

// Wake-op: bit 31 shift flag, 28-30 operation, 24-27 comparison, 12-23
// operand, 0-11 comparison value (both signed 12-bit).
#define FUTEX_OP_SET 0
#define FUTEX_OP_ADD 1
#define FUTEX_OP_OR 2
#define FUTEX_OP_ANDN 3
#define FUTEX_OP_XOR 4
#define FUTEX_OP_OPARG_SHIFT 8  // with the operation: operand is 1 << oparg

#define FUTEX_OP_CMP_EQ 0
#define FUTEX_OP_CMP_NE 1
#define FUTEX_OP_CMP_LT 2
#define FUTEX_OP_CMP_LE 3
#define FUTEX_OP_CMP_GT 4
#define FUTEX_OP_CMP_GE 5

#define FUTEX_OP(op, oparg, cmp, cmparg)                                                         \
	((((op) & 0xf) << 28) | (((cmp) & 0xf) << 24) | (((oparg) & 0xfff) << 12) | ((cmparg) & 0xfff))

// Robust lists: every pointer's bit 0 marks an entry of a PI futex.
struct robust_list {
	struct robust_list *next;
};

struct robust_list_head {
	struct robust_list list;  // circular: ends back at this field
	long futex_offset;	  // from an entry to its futex word
	struct robust_list *list_op_pending;
};
static_assert(sizeof(struct robust_list_head) == 24);
static_assert(__builtin_offsetof(struct robust_list_head, futex_offset) == 8);
static_assert(__builtin_offsetof(struct robust_list_head, list_op_pending) == 16);

struct compat_robust_list_head {
	uint32_t list;
	int32_t futex_offset;
	uint32_t list_op_pending;
};
static_assert(sizeof(struct compat_robust_list_head) == 12);

#define ROBUST_LIST_LIMIT 2048
