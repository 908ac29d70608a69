// Confidential-computing attributes of the running platform (the x86
// memory-management code answers). Only the attributes the common library
// asks for are listed.
#pragma once

#include <orvek/compiler.h>

enum cc_attr {
	// String port instructions must be unrolled: an encrypted guest
	// whose hypervisor cannot emulate them.
	CC_ATTR_GUEST_UNROLL_STRING_IO,
};

__BEGIN_DECLS
bool cc_platform_has(enum cc_attr attr);
__END_DECLS
