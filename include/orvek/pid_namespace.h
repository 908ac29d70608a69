// PID namespaces: the number map of one level and its child reaper.
#pragma once

#include <orvek/compiler.h>
#include <orvek/idr.h>
#include <orvek/types.h>

struct kmem_cache;
struct task_struct;
struct user_namespace;

// The namespace accepts new PIDs while this bit of pid_allocated is set.
#define PIDNS_ADDING (1U << 31)

struct pid_namespace {
	struct idr idr;			    // number -> struct pid, under pidmap_lock
	unsigned int pid_allocated;	    // PIDNS_ADDING and the count, under pidmap_lock
	struct task_struct *child_reaper;
	struct kmem_cache *pid_cachep;
	unsigned int level;
	struct pid_namespace *parent;
	struct user_namespace *user_ns;
};

__BEGIN_DECLS
extern struct pid_namespace init_pid_ns;
__END_DECLS
