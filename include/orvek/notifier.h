// Notifier chains: lists of callbacks run on an event.
#pragma once

#include <orvek/compiler.h>
#include <orvek/spinlock.h>

struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;  // guarded by the chain's lock
	int priority;
};

// A chain whose callbacks run in atomic context; changes take the lock.
struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_block *head;
};

__BEGIN_DECLS
int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
// Run on panic.
extern struct atomic_notifier_head panic_notifier_list;
__END_DECLS
