// Changes of CR4 through the shadow copy. Callers disable interrupts, so
// that an interrupt cannot change CR4 between the read and the write.
#include <arch/processor.h>

extern "C" void cr4_set_bits(unsigned long mask)
{
	unsigned long cr4 = cr4_shadow;
	if ((cr4 | mask) != cr4) {
		cr4_shadow = cr4 | mask;
		native_write_cr4(cr4 | mask);
	}
}

extern "C" void cr4_clear_bits(unsigned long mask)
{
	unsigned long cr4 = cr4_shadow;
	if ((cr4 & ~mask) != cr4) {
		cr4_shadow = cr4 & ~mask;
		native_write_cr4(cr4 & ~mask);
	}
}

// Loads the shadow from the register; each CPU does this before its first
// change through the shadow.
extern "C" void cr4_init_shadow(void)
{
	cr4_shadow = native_read_cr4();
}
