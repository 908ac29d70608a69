// Restartable sequences.
#pragma once

#include <orvek/compiler.h>

struct ksignal;
struct pt_regs;

__BEGIN_DECLS
// Signal delivery: notes the event and moves an interrupted critical
// section's ip to its abort handler before the frame is built.
void rseq_signal_deliver(struct ksignal *ksig, struct pt_regs *regs);
__END_DECLS
