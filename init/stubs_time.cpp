// Entry points of services that are not built yet, as the time code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
#include <orvek/workqueue.h>
