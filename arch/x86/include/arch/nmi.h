// The NMI dispatcher: handler lists per NMI type, the chipset's
// system-error and I/O-check lines, and unknown NMIs.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/types.h>

struct pt_regs;

enum {
	NMI_LOCAL = 0,
	NMI_UNKNOWN,
	NMI_SERR,
	NMI_IO_CHECK,
	NMI_MAX
};

#define NMI_DONE 0
#define NMI_HANDLED 1
#define NMI_FLAG_FIRST 1

typedef int (*nmi_handler_t)(unsigned int type, struct pt_regs *regs);

// Owned by the registering code; list must be empty when registered.
struct nmiaction {
	struct list_head list;
	nmi_handler_t handler;
	u64 max_duration;
	unsigned long flags;
	const char *name;
};

struct nmi_stats {
	unsigned int normal;
	unsigned int unknown;
	unsigned int external;
	unsigned int swallow;
};

__BEGIN_DECLS
int __register_nmi_handler(unsigned int type, struct nmiaction *action);
void unregister_nmi_handler(unsigned int type, const char *name);
void set_emergency_nmi_handler(unsigned int type, nmi_handler_t handler);
void stop_nmi(void);
void restart_nmi(void);
void local_touch_nmi(void);
struct nmi_stats *nmi_stats_of(unsigned int cpu);
extern int unknown_nmi_panic;
extern int panic_on_unrecovered_nmi;
extern int panic_on_io_nmi;
extern u64 nmi_longest_ns;
__END_DECLS

__BEGIN_DECLS
void exc_nmi_noist(struct pt_regs *regs);
__END_DECLS
