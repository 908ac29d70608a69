// Out-of-line parts of the saturating reference count: the misuse reporter
// and the compound decrements that need a compare-exchange loop.
#include <orvek/bug.h>
#include <orvek/refcount.h>

namespace {
// One report per kind of event for the whole system; unknown kinds share one.
// Plain bytes, set before printing: a race may print a message twice.
bool warned_add_not_zero_ovf, warned_add_ovf, warned_add_uaf, warned_sub_uaf, warned_dec_leak,
	warned_unknown, warned_dec_not_one;
} // namespace

// The underflow report shared with the lock-taking decrements, whose final
// decrement found the count already at or below zero.
extern "C" void __refcount_report_underflow(void)
{
	if (!warned_sub_uaf) {
		warned_sub_uaf = true;
		WARN(1, "refcount_t: underflow; use-after-free.\n");
	}
}

extern "C" void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t)
{
	bool *once;
	const char *msg;

	// Saturate first: racing operations must see a negative count before
	// anyone can act on the report.
	refcount_set(r, REFCOUNT_SATURATED);

	switch (t) {
	case REFCOUNT_ADD_NOT_ZERO_OVF:
		once = &warned_add_not_zero_ovf;
		msg = "refcount_t: saturated; leaking memory.\n";
		break;
	case REFCOUNT_ADD_OVF:
		once = &warned_add_ovf;
		msg = "refcount_t: saturated; leaking memory.\n";
		break;
	case REFCOUNT_ADD_UAF:
		once = &warned_add_uaf;
		msg = "refcount_t: addition on 0; use-after-free.\n";
		break;
	case REFCOUNT_SUB_UAF:
		once = &warned_sub_uaf;
		msg = "refcount_t: underflow; use-after-free.\n";
		break;
	case REFCOUNT_DEC_LEAK:
		once = &warned_dec_leak;
		msg = "refcount_t: decrement hit 0; leaking memory.\n";
		break;
	default:
		once = &warned_unknown;
		msg = "refcount_t: unknown saturation event!?.\n";
		break;
	}
	if (*once)
		return;
	*once = true;
	WARN(1, "%s", msg);
}

extern "C" bool refcount_dec_if_one(refcount_t *r)
{
	int val = 1;

	return atomic_try_cmpxchg(&r->refs, &val, 0);
}

extern "C" bool refcount_dec_not_one(refcount_t *r)
{
	unsigned int val = (unsigned int)atomic_read(&r->refs);

	do {
		if (unlikely((int)val == REFCOUNT_SATURATED))
			return true;
		if (val == 1)
			return false;
		// val - 1 above val as unsigned: the count is 0, already gone.
		if (unlikely(val - 1 > val)) {
			if (!warned_dec_not_one) {
				warned_dec_not_one = true;
				WARN(1, "refcount_t: underflow; use-after-free.\n");
			}
			return true;
		}
	} while (!atomic_try_cmpxchg(&r->refs, (int *)&val, (int)(val - 1)));
	return true;
}

// Test-only: the once-flags are system-wide, so a test that checks the
// report text re-arms them first.
#ifdef ORVEK_HOST_TEST
extern "C" void refcount_reset_warnings(void)
{
	warned_add_not_zero_ovf = warned_add_ovf = warned_add_uaf = warned_sub_uaf = warned_dec_leak =
		warned_unknown = warned_dec_not_one = false;
}
#endif
