#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void delayacct_init(void);
__END_DECLS

// ---- copy-on-write delay accounting (address spaces) ----
__BEGIN_DECLS
void delayacct_wpcopy_start(void);
void delayacct_wpcopy_end(void);
__END_DECLS
