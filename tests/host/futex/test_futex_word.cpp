// Futex word arithmetic: wake-op decoding and comparison, the values a
// priority-inheritance word passes through, and the timeout check.
#include <gtest/gtest.h>

#include "../../../kernel/futex/word.h"

namespace {

struct op_case {
	const char *name;
	uint32_t encoded;
	int ret;	 // decode result
	int op;
	int oparg;	 // after the shift flag
	int cmparg;
	bool clamped;
	uint32_t old;
	uint32_t expect_new;
	int expect_cmp;	 // 1, 0 or -ENOSYS
};

constexpr uint32_t SHIFT = 1u << 31;

const op_case op_cases[] = {
	{"add 1, old above 0", FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_GT, 0), 0, FUTEX_OP_ADD, 1, 0, false, 5, 6, 1},
	{"add 1, old 0", FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_GT, 0), 0, FUTEX_OP_ADD, 1, 0, false, 0, 1, 0},
	{"set -1 (sign-extended)", FUTEX_OP(FUTEX_OP_SET, -1, FUTEX_OP_CMP_EQ, 7), 0, FUTEX_OP_SET, -1, 7, false, 7,
	 0xffffffffu, 1},
	{"or", FUTEX_OP(FUTEX_OP_OR, 0x30, FUTEX_OP_CMP_NE, 0), 0, FUTEX_OP_OR, 0x30, 0, false, 0x0f, 0x3f, 1},
	{"andn", FUTEX_OP(FUTEX_OP_ANDN, 0x0f, FUTEX_OP_CMP_LT, -1), 0, FUTEX_OP_ANDN, 0x0f, -1, false, 0xff, 0xf0,
	 0},
	{"xor, negative old compares signed", FUTEX_OP(FUTEX_OP_XOR, 1, FUTEX_OP_CMP_LT, 0), 0, FUTEX_OP_XOR, 1, 0,
	 false, 0x80000000u, 0x80000001u, 1},
	{"le", FUTEX_OP(FUTEX_OP_SET, 0, FUTEX_OP_CMP_LE, 3), 0, FUTEX_OP_SET, 0, 3, false, 3, 0, 1},
	{"ge", FUTEX_OP(FUTEX_OP_SET, 0, FUTEX_OP_CMP_GE, 3), 0, FUTEX_OP_SET, 0, 3, false, 2, 0, 0},
	{"shift 4", SHIFT | FUTEX_OP(FUTEX_OP_OR, 4, FUTEX_OP_CMP_EQ, 0), 0, FUTEX_OP_OR, 16, 0, false, 0, 16, 1},
	{"shift 31", SHIFT | FUTEX_OP(FUTEX_OP_SET, 31, FUTEX_OP_CMP_EQ, 0), 0, FUTEX_OP_SET, (int)0x80000000u, 0,
	 false, 0, 0x80000000u, 1},
	// Out-of-range shift counts keep their low five bits: -1 is 31,
	// 40 is 8; never a negative or oversized shift.
	{"shift -1", SHIFT | FUTEX_OP(FUTEX_OP_SET, -1, FUTEX_OP_CMP_EQ, 0), 0, FUTEX_OP_SET, (int)0x80000000u, 0,
	 true, 0, 0x80000000u, 1},
	{"shift 40", SHIFT | FUTEX_OP(FUTEX_OP_SET, 40, FUTEX_OP_CMP_EQ, 0), 0, FUTEX_OP_SET, 1 << 8, 0, true, 0,
	 1u << 8, 1},
	{"shift -2048", SHIFT | FUTEX_OP(FUTEX_OP_ADD, -2048, FUTEX_OP_CMP_EQ, 0), 0, FUTEX_OP_ADD, 1, 0, true, 0, 1,
	 1},
	{"unknown comparison runs the op first", FUTEX_OP(FUTEX_OP_ADD, 2, 6, 0), 0, FUTEX_OP_ADD, 2, 0, false, 1, 3,
	 -ENOSYS},
	{"comparison 15", FUTEX_OP(FUTEX_OP_SET, 0, 15, 0), 0, FUTEX_OP_SET, 0, 0, false, 1, 0, -ENOSYS},
};

TEST(FutexWakeOp, DecodeApplyCompare)
{
	for (const auto &c : op_cases) {
		SCOPED_TRACE(c.name);
		futex_op_desc d;
		ASSERT_EQ(futex_op_decode(c.encoded, &d), c.ret);
		EXPECT_EQ(d.op, c.op);
		EXPECT_EQ(d.oparg, c.oparg);
		EXPECT_EQ(d.cmparg, c.cmparg);
		EXPECT_EQ(d.shift_out_of_range, c.clamped);
		EXPECT_EQ(futex_op_apply(&d, c.old), c.expect_new);
		EXPECT_EQ(futex_op_compare(&d, c.old), c.expect_cmp);
	}
}

TEST(FutexWakeOp, UnknownOperationsAreRefused)
{
	for (uint32_t op = 5; op <= 7; op++) {
		futex_op_desc d;
		EXPECT_EQ(futex_op_decode(op << 28, &d), -ENOSYS) << op;
		EXPECT_EQ(futex_op_decode(SHIFT | (op << 28) | (40u << 12), &d), -ENOSYS) << op;
	}
}

TEST(FutexWakeOp, ShiftWarningKeepsTheGivenCount)
{
	futex_op_desc d;
	ASSERT_EQ(futex_op_decode(SHIFT | FUTEX_OP(FUTEX_OP_SET, -1, 0, 0), &d), 0);
	EXPECT_EQ(d.raw_shift, -1);
	ASSERT_EQ(futex_op_decode(SHIFT | FUTEX_OP(FUTEX_OP_SET, 40, 0, 0), &d), 0);
	EXPECT_EQ(d.raw_shift, 40);
}

constexpr uint32_t W = FUTEX_WAITERS, D = FUTEX_OWNER_DIED;

// A PI word through lock, contention, hand-over, fix-up and owner death.
TEST(FutexPiWord, Transitions)
{
	struct {
		const char *name;
		uint32_t got;
		uint32_t want;
	} cases[] = {
		{"free word taken", futex_pi_lock_value(0, 42, false), 42},
		{"free word taken for a requeue with waiters", futex_pi_lock_value(0, 42, true), 42 | W},
		{"owner-died word taken keeps the mark", futex_pi_lock_value(D, 42, false), 42 | D},
		{"stale waiters bit of a free word is dropped", futex_pi_lock_value(W, 42, false), 42},
		{"hand-over names the waiter with waiters set", futex_pi_handover_value(77), 77 | W},
		{"fix-up to a new owner", futex_pi_fixup_value(42 | W, 77, false), 77 | W},
		{"fix-up keeps a concurrent owner-died", futex_pi_fixup_value(42 | W | D, 77, false), 77 | W | D},
		{"fix-up after the owner died", futex_pi_fixup_value(W, 77, true), 77 | W | D},
		{"death with waiters", futex_death_value(42 | W), W | D},
		{"death without waiters", futex_death_value(42), D},
		{"death clears an old owner-died owner id", futex_death_value(42 | D), D},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FutexPiWord, HandoverRace)
{
	struct {
		uint32_t expected, found;
		int ret;
	} cases[] = {
		{42 | W, 42 | W, 0},
		{42, 42 | W, -EAGAIN},	   // a waiter only set the waiters bit
		{42 | W, 42 | W | D, -EAGAIN},
		{42 | W, 43 | W, -EINVAL},  // user space rewrote the owner
		{42 | W, 0, -EINVAL},
	};
	for (const auto &c : cases)
		EXPECT_EQ(futex_pi_handover_race(c.expected, c.found), c.ret) << std::hex << c.expected << " " << c.found;
}

TEST(FutexPiWord, PendingDeathWakes)
{
	EXPECT_TRUE(futex_death_wakes_pending(0));
	EXPECT_TRUE(futex_death_wakes_pending(W));	  // no owner
	EXPECT_TRUE(futex_death_wakes_pending(42));	  // owned, nobody waiting in the kernel
	EXPECT_FALSE(futex_death_wakes_pending(42 | W));  // another owner will wake
}

TEST(FutexTimeout, Range)
{
	struct {
		int64_t sec, nsec;
		bool ok;
	} cases[] = {
		{0, 0, true},
		{0, 999999999, true},
		{1, 1000000000, false},
		{0, -1, false},  // a negative nanosecond count is no valid time
		{0, INT64_MIN, false},
		{-1, 0, false},
		{INT64_MAX, 0, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(futex_timespec_valid(c.sec, c.nsec), c.ok) << c.sec << "." << c.nsec;
}

} // namespace
