// Entry points of services that are not built yet, as the wait queues and
// completions call them. Each is empty, or forwards to its service's own
// entry point, until that service is built and its own code replaces it.
#include <orvek/sched.h>
#include <orvek/wait.h>

extern "C" {

}
