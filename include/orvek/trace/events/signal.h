// The "signal" trace events: signal_generate when a signal is sent (with
// its result) and signal_deliver when the delivery loop picks one.
#pragma once

#include <orvek/compiler.h>

struct kernel_siginfo;
struct k_sigaction;
struct task_struct;

__BEGIN_DECLS
void trace_signal_generate(int sig, struct kernel_siginfo *info, struct task_struct *task, int group, int result);
void trace_signal_deliver(int sig, struct kernel_siginfo *info, struct k_sigaction *ka);
__END_DECLS
