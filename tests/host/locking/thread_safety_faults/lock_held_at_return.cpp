// Planted fault: an early return leaves the mutex held. The thread-safety
// check must reject this file.
#include <orvek/errno.h>
#include <orvek/mutex.h>

int early_return_keeps_the_lock(struct mutex *m, int arg)
{
	mutex_lock(m);
	if (arg < 0)
		return -EINVAL;
	mutex_unlock(m);
	return 0;
}
