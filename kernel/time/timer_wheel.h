// The timer wheel's per-CPU bases, shared by the wheel and its tests.
#pragma once

#include <orvek/spinlock.h>
#include <orvek/timer.h>

// Nine levels of 64 buckets, each level 8 times coarser than the one below.
#define LVL_CLK_SHIFT 3
#define LVL_CLK_DIV (1UL << LVL_CLK_SHIFT)
#define LVL_CLK_MASK (LVL_CLK_DIV - 1)
#define LVL_SHIFT(n) ((n) * LVL_CLK_SHIFT)
#define LVL_GRAN(n) (1UL << LVL_SHIFT(n))
#define LVL_BITS 6
#define LVL_SIZE (1UL << LVL_BITS)
#define LVL_MASK (LVL_SIZE - 1)
#define LVL_OFFS(n) ((n) * LVL_SIZE)
#define LVL_START(n) ((LVL_SIZE - 1) << (((n) - 1) * LVL_CLK_SHIFT))
#define LVL_DEPTH 9
#define WHEEL_SIZE (LVL_SIZE * LVL_DEPTH)
#define WHEEL_CAPACITY_CUTOFF LVL_START(LVL_DEPTH)
#define WHEEL_CAPACITY_MAX (WHEEL_CAPACITY_CUTOFF - LVL_GRAN(LVL_DEPTH - 1))
#define NEXT_EXPIRY_MAX_DELTA ((1UL << 30) - 1)

static_assert(WHEEL_CAPACITY_CUTOFF == 0x3f000000UL);
static_assert(WHEEL_CAPACITY_MAX == 0x3e000000UL);

enum timer_base_idx {
	BASE_STD = 0,
	BASE_DEF = 1,
	NR_BASES = 2,
};

// One per CPU and kind. Every field but `is_idle` is guarded by `lock`,
// always taken with interrupts disabled; `is_idle` is read locklessly.
struct timer_base {
	raw_spinlock_t lock;
	struct timer_list *running_timer;
	unsigned long clk;
	unsigned long next_expiry;
	unsigned int cpu;
	bool next_expiry_recalc;
	bool is_idle;
	bool timers_pending;
	unsigned long pending_map[WHEEL_SIZE / 64];
	struct hlist_head vectors[WHEEL_SIZE];
};

__BEGIN_DECLS
unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry);
// The earliest bucket expiry of the base; called with its lock held.
unsigned long __next_timer_interrupt(struct timer_base *base);
struct timer_base *get_timer_cpu_base(u32 tflags, unsigned int cpu);
__END_DECLS
