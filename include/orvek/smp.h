// Processor numbers.
#pragma once

#include <orvek/compiler.h>
#include <orvek/preempt.h>

__BEGIN_DECLS
// The number of the running processor; stable only while preemption is
// disabled.
unsigned int raw_smp_processor_id(void);
extern unsigned int nr_cpu_ids;
__END_DECLS

typedef void (*smp_call_func_t)(void *info);

__BEGIN_DECLS
// Runs func(info) on cpu with interrupts off there; with wait, returns
// once it has run. 0, or -ENXIO when cpu is offline.
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
__END_DECLS

#define smp_processor_id() raw_smp_processor_id()
#define get_cpu() ({ preempt_disable(); smp_processor_id(); })
#define put_cpu() preempt_enable()

// ---- cross-CPU function calls ----
#include <orvek/llist.h>
#include <orvek/types.h>

struct cpumask;

// Flags word of a call-single node: bit 0 lock (in use), bits 4-7 type;
// the low bits other than 0 belong to IRQ work.
enum {
	CSD_FLAG_LOCK = 0x01,
	IRQ_WORK_PENDING = 0x01,
	IRQ_WORK_BUSY = 0x02,
	IRQ_WORK_LAZY = 0x04,
	IRQ_WORK_HARD_IRQ = 0x08,
	IRQ_WORK_CLAIMED = IRQ_WORK_PENDING | IRQ_WORK_BUSY,
	CSD_TYPE_ASYNC = 0x00,
	CSD_TYPE_SYNC = 0x10,
	CSD_TYPE_IRQ_WORK = 0x20,
	CSD_TYPE_TTWU = 0x30,
	CSD_FLAG_TYPE_MASK = 0xf0,
};

struct __call_single_node {
	struct llist_node llist;
	union {
		unsigned int u_flags;
		atomic_t a_flags;
	};
	u16 src, dst;
};

typedef void (*smp_call_func_t)(void *info);
typedef bool (*smp_cond_func_t)(int cpu, void *info);

// Aligned to its size so that one never straddles two cache lines.
struct __call_single_data {
	struct __call_single_node node;
	smp_call_func_t func;
	void *info;
};
typedef struct __call_single_data call_single_data_t __aligned(32);
static_assert(sizeof(struct __call_single_data) == 32);

#define CSD_INIT(_func, _info) {.node = {}, .func = (_func), .info = (_info)}

#define SCF_WAIT (1U << 0)
#define SCF_RUN_LOCAL (1U << 1)

__BEGIN_DECLS
extern unsigned int setup_max_cpus;

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
int smp_call_function_single_async(int cpu, call_single_data_t *csd);
int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait);
void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait);
void smp_call_function(smp_call_func_t func, void *info, int wait);
void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const struct cpumask *mask);
void kick_all_cpus_sync(void);
void wake_up_all_idle_cpus(void);
int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys);
void generic_smp_call_function_single_interrupt(void);
void flush_smp_call_function_queue(void);
void __smp_call_single_queue(int cpu, struct llist_node *node);
int smpcfd_prepare_cpu(unsigned int cpu);
int smpcfd_dead_cpu(unsigned int cpu);
int smpcfd_dying_cpu(unsigned int cpu);
void call_function_init(void);
void setup_nr_cpu_ids(void);
void smp_init(void);
// Marks the boot CPU possible, present, online and active.
void boot_cpu_init(void);

// Services the call machinery uses from the scheduler, the platform and
// CPU bring-up.
void send_call_function_single_ipi(int cpu);
void arch_send_call_function_ipi_mask(const struct cpumask *mask);
void sched_ttwu_pending(void *arg);
void wake_up_if_idle(int cpu);
void arch_disable_smp_support(void);
void idle_threads_init(void);
void cpuhp_threads_init(void);
void bringup_nonboot_cpus(unsigned int setup_max_cpus);
void smp_cpus_done(unsigned int max_cpus);
__END_DECLS

#define on_each_cpu(func, info, wait) on_each_cpu_cond_mask(nullptr, (func), (info), (wait), cpu_online_mask)
#define on_each_cpu_mask(mask, func, info, wait) on_each_cpu_cond_mask(nullptr, (func), (info), (wait), (mask))

__BEGIN_DECLS
// Stops every other processor (panic, reboot); the crash variant also saves
// their state for the crash dump.
void smp_send_stop(void);
void crash_smp_send_stop(void);
__END_DECLS
