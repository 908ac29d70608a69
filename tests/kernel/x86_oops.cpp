// A kernel BUG site oopses with "invalid opcode" and the oops counter,
// then the task dies. Run only by the boot test that expects the oops.
#include <orvek/bug.h>
#include <orvek/ktest.h>

KTEST(x86_oops, bug_site)
{
	volatile int fire = 1;
	if (fire)
		BUG();
	KT_EXPECT(false);
}
