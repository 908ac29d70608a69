// Entry points that 32-bit program loading calls whose services are not
// built yet; each gives its service's "nothing there" answer until it lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/binfmts.h>

extern "C" {
// x86 32-bit vDSO: no 32-bit vDSO image exists yet, so nothing is mapped.
int compat_arch_setup_additional_pages(struct orvek_binprm *bprm, int uses_interp, bool x32)
{
	return 0;
}
}
