// Encrypted-guest #VC handling during bring-up: the assembly entry stubs
// (head_64.S) and the handlers they call.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct pt_regs;

__BEGIN_DECLS
// Entry stubs, installed in the bring-up IDT; not called from C.
void vc_boot_ghcb(void);
void vc_no_ghcb(void);
bool handle_vc_boot_ghcb(struct pt_regs *regs);
void do_vc_no_ghcb(struct pt_regs *regs, unsigned long exit_code);
__END_DECLS
