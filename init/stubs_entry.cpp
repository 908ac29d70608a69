// Entry points of services that are not built yet, as the entry code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
#include <arch/io_bitmap.h>
#include <arch/setup.h>
#include <arch/switch_to.h>
#include <arch/traps.h>
#include <orvek/audit.h>
#include <orvek/context_tracking.h>
#include <orvek/ptrace.h>
#include <orvek/seccomp.h>
#include <orvek/trace/events/syscalls.h>
#include <orvek/irqflags.h>
#include <orvek/mm.h>
#include <orvek/module.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/task_work.h>
#include <orvek/uaccess.h>
#include <orvek/uprobes.h>
#include <orvek/user-return-notifier.h>

extern "C" {


// Machine-check core.
void exc_machine_check(struct pt_regs *regs) { (void)regs; }

// Machine-check core.
void noist_exc_machine_check(struct pt_regs *regs) { (void)regs; }

// Confidential-guest support (never enabled: the kernel refuses SEV guests).
void user_exc_vmm_communication(struct pt_regs *regs, unsigned long e) { (void)regs; (void)e; }

// Confidential-guest support.
void kernel_exc_vmm_communication(struct pt_regs *regs, unsigned long e) { (void)regs; (void)e; }

// Machine-check core: the threshold and deferred-error vectors.
void sysvec_threshold(struct pt_regs *regs) { (void)regs; }

void sysvec_deferred_error(struct pt_regs *regs) { (void)regs; }

// User probes.
void uprobe_notify_resume(struct pt_regs *regs) { (void)regs; }

// Module loader.
void print_modules(void) {}

// ptrace single-stepping.
void user_single_step_report(struct pt_regs *regs) { (void)regs; }

// seccomp: no filter can be installed yet.
int __secure_computing(const struct seccomp_data *sd) { (void)sd; return 0; }

// Audit.
struct audit_context *audit_context(void) { return nullptr; }

// Audit.
void __audit_syscall_entry(int major, unsigned long a0, unsigned long a1, unsigned long a2, unsigned long a3)
{
	(void)major; (void)a0; (void)a1; (void)a2; (void)a3;
}

// Audit.
void __audit_syscall_exit(int success, long return_code) { (void)success; (void)return_code; }

// Audit: the system-call classes of rules; nothing keeps them until the
// audit subsystem is built.
int audit_register_class(int cls, unsigned *list) { (void)cls; (void)list; return 0; }

// Tracing core: the raw_syscalls events.
void trace_sys_enter(struct pt_regs *regs, long id) { (void)regs; (void)id; }

// Tracing core: the raw_syscalls events.
void trace_sys_exit(struct pt_regs *regs, long ret) { (void)regs; (void)ret; }

} // extern "C"
