// Stopping the system on a fatal error, warnings, and the taint mask that
// records events which make later reports less trustworthy.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

#define TAINT_PROPRIETARY_MODULE 0
#define TAINT_FORCED_MODULE 1
#define TAINT_CPU_OUT_OF_SPEC 2
#define TAINT_FORCED_RMMOD 3
#define TAINT_MACHINE_CHECK 4
#define TAINT_BAD_PAGE 5
#define TAINT_USER 6
#define TAINT_DIE 7
#define TAINT_OVERRIDDEN_ACPI_TABLE 8
#define TAINT_WARN 9
#define TAINT_CRAP 10
#define TAINT_FIRMWARE_WORKAROUND 11
#define TAINT_OOT_MODULE 12
#define TAINT_UNSIGNED_MODULE 13
#define TAINT_SOFTLOCKUP 14
#define TAINT_LIVEPATCH 15
#define TAINT_AUX 16
#define TAINT_RANDSTRUCT 17
#define TAINT_TEST 18
#define TAINT_FLAGS_COUNT 19

#define LOCKDEP_STILL_OK 0
#define LOCKDEP_NOW_UNRELIABLE 1

struct pt_regs;

#define PANIC_CPU_INVALID -1


__BEGIN_DECLS
// "panic_on_taint=": the taints that panic, and whether writes of them
// through kernel.tainted are refused.
extern unsigned long panic_on_taint;
extern bool panic_on_taint_nousertaint;
// Prints the reason and stops the system; never returns.
__printf(1, 2) __noreturn __cold void panic(const char *fmt, ...);
void add_taint(unsigned flag, int lockdep_ok);
int test_taint(unsigned flag);
unsigned long get_taint(void);
const char *print_tainted(void);
// The warning report of a WARN site or a formatted warning.
__cold void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs, const char *msg);
__printf(1, 2) __cold void __warn_printk(const char *fmt, ...);
void check_panic_on_warn(const char *origin);
extern int panic_on_warn;
extern unsigned int warn_limit;
extern int oops_in_progress;
extern int panic_on_oops;
// Bracket an oops report.
void oops_enter(void);
void oops_exit(void);
bool oops_may_print(void);
// The CPU handling a panic, PANIC_CPU_INVALID while there is none.
extern atomic_t panic_cpu;
extern int panic_timeout;
extern unsigned long panic_print;
extern int pause_on_oops;
extern bool crash_kexec_post_notifiers;
extern long (*panic_blink)(int state);
void nmi_panic(struct pt_regs *regs, const char *msg);
void panic_smp_self_stop(void);
__END_DECLS

#include <orvek/smp.h>

static inline bool panic_in_progress(void)
{
	return atomic_read(&panic_cpu) != PANIC_CPU_INVALID;
}

// A CPU other than this one is handling a panic.
static inline bool other_cpu_in_panic(void)
{
	return panic_in_progress() && atomic_read(&panic_cpu) != (int)raw_smp_processor_id();
}
