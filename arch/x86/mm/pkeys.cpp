// Protection keys of user mappings.
#include <orvek/mm.h>
#include <orvek/mman.h>

// The key that makes an area execute-only, or -1 when there is none.
// Such a key must deny reads in every thread's PKRU; keys are handed out
// only once CR4.PKE is turned on and pkey_alloc exists, so there is none.
extern "C" int execute_only_pkey(struct mm_struct *mm)
{
	(void)mm;
	return -1;
}
