// Entry points that workqueues and kthread workers call and that other
// services provide; each is replaced when its service merges.
#include <orvek/cpumask.h>
#include <orvek/kthread.h>
#include <orvek/sched.h>
#include <orvek/sched/isolation.h>

