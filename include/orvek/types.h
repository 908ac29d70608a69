// Fixed-width types and the kernel's basic scalar type names.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef unsigned long long u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef long long s64;

typedef u16 __le16;
typedef u32 __le32;
typedef u64 __le64;
typedef u16 __be16;
typedef u32 __be32;
typedef u64 __be64;

typedef long ssize_t;
typedef u64 phys_addr_t;
typedef u64 dma_addr_t;
typedef u64 resource_size_t;
typedef unsigned int gfp_t;
#ifdef ORVEK_HOST_TEST
// Host tests see the C library's dev_t too; the kernel's values fit it.
typedef unsigned long dev_t;
#else
typedef u32 dev_t;
#endif
typedef unsigned short umode_t;
typedef u32 uid_t;
typedef u32 gid_t;
typedef long loff_t; // a 64-bit file offset

#ifdef __cplusplus
static_assert(sizeof(u64) == 8 && sizeof(long) == 8 && sizeof(void *) == 8, "LP64 only");
#endif

// A deferred callback: RCU callbacks and task work queue these.
struct callback_head {
	struct callback_head *next;
	void (*func)(struct callback_head *head);
} __attribute__((aligned(sizeof(void *))));
#define rcu_head callback_head
typedef void (*rcu_callback_t)(struct rcu_head *head);
