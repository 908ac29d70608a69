// Planted fault: a field guarded by one lock written under another. The
// thread-safety check must reject this file.
#include <orvek/spinlock.h>

struct two_locks {
	spinlock_t a, b;
	int n __guarded_by(a);
};

void bump_under_the_wrong_lock(struct two_locks *p)
{
	spin_lock(&p->b);
	p->n++;
	spin_unlock(&p->b);
}
