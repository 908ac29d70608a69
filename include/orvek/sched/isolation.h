// CPU isolation: which CPUs do housekeeping work of each kind.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct cpumask;
struct task_struct;

// Kinds of housekeeping work; the flag of a kind is 1 << kind.
#define HK_TYPE_TIMER 0	       // timers, the lockup detector's CPUs
#define HK_TYPE_RCU 1	       // RCU kernel threads and wake-ups
#define HK_TYPE_MISC 2	       // choosing the idle load balancer
#define HK_TYPE_SCHED 3	       // tickless idle balancing
#define HK_TYPE_TICK 4	       // the scheduler tick
#define HK_TYPE_DOMAIN 5       // scheduling domains, unbound workqueues
#define HK_TYPE_WQ 6	       // unbound workqueues
#define HK_TYPE_MANAGED_IRQ 7  // managed interrupt affinity
#define HK_TYPE_KTHREAD 8      // unbound kernel threads
#define HK_TYPE_MAX 9

#define HK_FLAG_TIMER (1UL << HK_TYPE_TIMER)
#define HK_FLAG_RCU (1UL << HK_TYPE_RCU)
#define HK_FLAG_MISC (1UL << HK_TYPE_MISC)
#define HK_FLAG_SCHED (1UL << HK_TYPE_SCHED)
#define HK_FLAG_TICK (1UL << HK_TYPE_TICK)
#define HK_FLAG_DOMAIN (1UL << HK_TYPE_DOMAIN)
#define HK_FLAG_WQ (1UL << HK_TYPE_WQ)
#define HK_FLAG_MANAGED_IRQ (1UL << HK_TYPE_MANAGED_IRQ)
#define HK_FLAG_KTHREAD (1UL << HK_TYPE_KTHREAD)

__BEGIN_DECLS
// The CPUs allowed to do housekeeping of kind type; all possible CPUs
// when the kind is not restricted.
const struct cpumask *housekeeping_cpumask(int type);
bool housekeeping_test_cpu(int cpu, int type);
int housekeeping_any_cpu(int type);
bool housekeeping_enabled(int type);
// Reads the leading flag words of an "isolcpus=" value: 0 with the flags
// and the CPU list that follows them, or -EINVAL for a malformed word.
int housekeeping_isolcpus_flags(const char *str, unsigned long *flags, const char **cpulist);
__END_DECLS
