// Temporary: the deadline class table in its place in the class order,
// holding no task, until the deadline class work replaces this file with the
// class itself.
#include "empty_class.h"

extern "C" void init_dl_rq(struct dl_rq *q)
{
	*q = {};
}

DEFINE_SCHED_CLASS(dl) = EMPTY_SCHED_CLASS;
