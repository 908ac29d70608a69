// Per-CPU kernel threads that follow CPU hotplug, idle tasks, and the
// dead-CPU handshake.
#pragma once

#include <orvek/kthread.h>

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/errno.h>
#include <orvek/list.h>

struct task_struct;

struct smp_hotplug_thread {
	struct task_struct **store;  // per-CPU slot of each CPU's thread
	struct list_head list;
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	bool selfparking;
	const char *thread_comm;  // name format with the CPU number
};

// Values of the dead-CPU handshake (shared with the CPU notifier codes).
#define CPU_ONLINE 0x0002
#define CPU_UP_PREPARE 0x0003
#define CPU_DEAD 0x0007
#define CPU_DEAD_FROZEN 0x0008
#define CPU_POST_DEAD 0x0009
#define CPU_BROKEN 0x000b

// Before starting a CPU: 0 when it may start (post-dead becomes
// up-prepare; up-prepare means an earlier start timed out), -EBUSY while
// a CPU the controller gave up on is still dying, -EAGAIN while it never
// reported, -EIO for any other value.
static inline int cpuhp_handshake_up_prepare(atomic_t *st)
{
	int old = atomic_read(st);
	switch (old) {
	case CPU_POST_DEAD:
		return atomic_try_cmpxchg(st, &old, CPU_UP_PREPARE) ? 0 : cpuhp_handshake_up_prepare(st);
	case CPU_UP_PREPARE:
		return 0;
	case CPU_DEAD_FROZEN:
		return -EBUSY;
	case CPU_BROKEN:
		return -EAGAIN;
	default:
		return -EIO;
	}
}

__BEGIN_DECLS
// Creates one thread per online CPU and runs thread_fn whenever
// thread_should_run returns nonzero; 0 or a negative error.
int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread);
void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread);
int smpboot_create_threads(unsigned int cpu);
int smpboot_unpark_threads(unsigned int cpu);
int smpboot_park_threads(unsigned int cpu);
void sched_set_stop_task(int cpu, struct task_struct *stop);

struct task_struct *idle_thread_get(unsigned int cpu);
void idle_thread_set_boot_cpu(void);
void idle_threads_init(void);

int cpu_report_state(int cpu);
int cpu_check_up_prepare(int cpu);
bool cpu_set_state_online(int cpu);
bool cpu_report_death(void);
bool cpu_wait_death(unsigned int cpu, int seconds);
__END_DECLS
