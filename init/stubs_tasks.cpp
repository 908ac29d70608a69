// Entry points the task service calls in services not built yet. Each is
// empty, or does the least its caller needs, until its service replaces it.
#include <orvek/panic.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/wait.h>
#include <orvek/cpumask.h>
