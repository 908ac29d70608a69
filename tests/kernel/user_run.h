// The x86_user suite's way into ring 3: user_run_enter saves the callee-
// saved registers and the stack pointer in ctx and IRETs to ip/sp with
// the user segments; a fault handler that resumes at user_run_landing with
// rdi = ctx and rsp = ctx->rsp makes user_run_enter return to its caller.
#pragma once

#include <orvek/compiler.h>

struct user_run {
	unsigned long rsp, rbx, rbp, r12, r13, r14, r15;
};

__BEGIN_DECLS
void user_run_enter(struct user_run *ctx, unsigned long ip, unsigned long sp);
extern const char user_run_landing[];
__END_DECLS
