// Error sequences. Writers record with compare-exchange; readers need no
// lock. Each opener keeps its own cursor (guarded by its own lock).
#include <orvek/atomic.h>
#include <orvek/bug.h>
#include <orvek/errseq.h>

extern "C" errseq_t errseq_set(errseq_t *eseq, int err)
{
	errseq_t cur, old = READ_ONCE(*eseq);

	if (WARN(err >= 0 || err < -(int)ERRSEQ_ERRNO_MASK, "err = %d\n", err))
		return old;

	for (;;) {
		errseq_t new_ = (old & ~(ERRSEQ_ERRNO_MASK | ERRSEQ_SEEN)) | (errseq_t)-err;

		// The counter moves only when the previous error was seen:
		// unseen errors overwrite each other without a new event.
		if (old & ERRSEQ_SEEN)
			new_ += ERRSEQ_CTR_INC;
		if (new_ == old) {
			cur = new_;
			break;
		}
		cur = cmpxchg(eseq, old, new_);
		// A racing writer that stored the same value did our work.
		if (likely(cur == old || cur == new_))
			break;
		old = cur;
	}
	return cur;
}

extern "C" errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = READ_ONCE(*eseq);

	// An error nobody has seen is reported to the new opener too.
	if (!(old & ERRSEQ_SEEN))
		old = 0;
	return old;
}

extern "C" int errseq_check(errseq_t *eseq, errseq_t since)
{
	errseq_t cur = READ_ONCE(*eseq);

	if (likely(cur == since))
		return 0;
	return -(int)(cur & ERRSEQ_ERRNO_MASK);
}

extern "C" int errseq_check_and_advance(errseq_t *eseq, errseq_t *since)
{
	errseq_t old = READ_ONCE(*eseq), new_;

	if (old == *since)
		return 0;

	new_ = old | ERRSEQ_SEEN;
	// Failure means a writer or another reader changed the word
	// meaningfully; either way the cursor below is right.
	if (new_ != old)
		(void)cmpxchg(eseq, old, new_);
	*since = new_;
	return -(int)(new_ & ERRSEQ_ERRNO_MASK);
}
