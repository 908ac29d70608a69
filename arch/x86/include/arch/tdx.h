// Trust Domain guest support: detection and the early #VE handler.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct pt_regs;

__BEGIN_DECLS
void tdx_early_init(void);
bool tdx_early_handle_ve(struct pt_regs *regs);
bool tdx_guest_present(void);
__END_DECLS
