// Loaded crash kernels and their start.
#pragma once

#include <orvek/compiler.h>

struct pt_regs;

__BEGIN_DECLS
// Starts the loaded crash kernel; returns only when none is loaded.
void __crash_kexec(struct pt_regs *regs);
__END_DECLS
