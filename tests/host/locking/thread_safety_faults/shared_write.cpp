// Planted fault: a field written while its semaphore is held only for
// reading. The thread-safety check must reject this file.
#include <orvek/rwsem.h>

struct table {
	struct rw_semaphore sem;
	int entries __guarded_by(sem);
};

void write_under_a_read_lock(struct table *t)
{
	down_read(&t->sem);
	t->entries = 0;
	up_read(&t->sem);
}
