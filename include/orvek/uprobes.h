#pragma once

#include <orvek/compiler.h>

struct pt_regs;

__BEGIN_DECLS
void uprobe_notify_resume(struct pt_regs *regs);
__END_DECLS
