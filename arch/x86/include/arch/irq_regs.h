// The register frame of the interrupt being handled on this CPU.
#pragma once

#include <orvek/compiler.h>

struct pt_regs;

__BEGIN_DECLS
// The frame recorded by the device-interrupt entry; null outside one.
struct pt_regs *get_irq_regs(void);
__END_DECLS
