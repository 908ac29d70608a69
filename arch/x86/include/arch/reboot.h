// Reboot, halt and the NMI shoot-down of crash and reboot.
#pragma once

#include <orvek/compiler.h>

struct pt_regs;

__BEGIN_DECLS
// Lets an NMI stuck behind the reason lock answer a crash shoot-down.
void run_crash_ipi_callback(struct pt_regs *regs);
__END_DECLS
