// Entry points of services that are not built yet, as the tick calls them.
// Each is empty until its service's own code replaces it.
#include <orvek/kernel_stat.h>
#include <orvek/sched.h>
#include <orvek/sched/loadavg.h>


