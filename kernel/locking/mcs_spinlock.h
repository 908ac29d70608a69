// Queue nodes of the queued spinlock slow path. Each CPU owns MAX_NODES
// nodes used as a stack, one per context that can nest a slow path (task,
// softirq, hard interrupt, NMI); only node 0's count is meaningful.
#pragma once

#include <orvek/percpu.h>
#include <orvek/spinlock.h>

struct mcs_spinlock {
	struct mcs_spinlock *next;  // successor; written by it, read by us
	int locked;		    // 1 once this node heads the queue
	int count;		    // node 0 only: nodes in use on this CPU
};

// The reserved words carry the paravirtual node state (cpu, state).
struct qnode {
	struct mcs_spinlock mcs;
	long reserved[2];
};

#define MAX_NODES 4

DECLARE_PER_CPU(struct qnode, qnodes[MAX_NODES]);

static inline u32 encode_tail(int cpu, int idx)
{
	return ((u32)(cpu + 1) << _Q_TAIL_CPU_OFFSET) | ((u32)idx << _Q_TAIL_IDX_OFFSET);
}

static inline struct mcs_spinlock *decode_tail(u32 tail)
{
	int cpu = (int)(tail >> _Q_TAIL_CPU_OFFSET) - 1;
	int idx = (int)((tail & _Q_TAIL_IDX_MASK) >> _Q_TAIL_IDX_OFFSET);
	return per_cpu_ptr(&qnodes[idx].mcs, cpu);
}
