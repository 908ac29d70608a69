// Reads through a null pointer on purpose: the page-fault handler must
// stop with its oops. Run only by the boot test that expects it.
#include <orvek/ktest.h>

KTEST(early_fault, null_read)
{
	volatile int *p = nullptr;
	asm volatile("" : "+r"(p));
	KT_EXPECT_EQ(*p, 0);
}
