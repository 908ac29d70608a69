// Temporary: the real-time class table in its place in the class order,
// holding no task, until the real-time class work replaces this file with the
// class itself.
#include "empty_class.h"

extern "C" void init_rt_rq(struct rt_rq *q)
{
	*q = {};
}

DEFINE_SCHED_CLASS(rt) = EMPTY_SCHED_CLASS;
