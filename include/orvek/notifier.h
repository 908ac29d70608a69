// Notifier chains: priority-ordered lists of callbacks that a publisher
// calls with an action code and a data pointer. Atomic chains are walked
// lock-free under RCU (callbacks must not sleep); blocking chains under a
// reader-writer semaphore; raw chains rely on their owner's locking.
#pragma once

#include <orvek/compiler.h>
#include <orvek/errno.h>
#include <orvek/rwsem.h>
#include <orvek/spinlock.h>

struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;  // RCU-published
	int priority;		      // higher runs earlier
};

struct atomic_notifier_head {
	spinlock_t lock;  // writers, with interrupts disabled
	struct notifier_block *head;
};

struct blocking_notifier_head {
	struct rw_semaphore rwsem;
	struct notifier_block *head;
};

struct raw_notifier_head {
	struct notifier_block *head;
};

#define ATOMIC_NOTIFIER_INIT(name) {__SPIN_LOCK_UNLOCKED(name.lock), nullptr}
#define BLOCKING_NOTIFIER_INIT(name) {__RWSEM_INITIALIZER((name).rwsem), nullptr}
#define RAW_NOTIFIER_INIT(name) {nullptr}
#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_notifier_head name = ATOMIC_NOTIFIER_INIT(name)
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_notifier_head name = BLOCKING_NOTIFIER_INIT(name)
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_head name = RAW_NOTIFIER_INIT(name)

static inline void ATOMIC_INIT_NOTIFIER_HEAD(struct atomic_notifier_head *nh)
{
	spin_lock_init(&nh->lock);
	nh->head = nullptr;
}
static inline void BLOCKING_INIT_NOTIFIER_HEAD(struct blocking_notifier_head *nh)
{
	init_rwsem(&nh->rwsem);
	nh->head = nullptr;
}
static inline void RAW_INIT_NOTIFIER_HEAD(struct raw_notifier_head *nh)
{
	nh->head = nullptr;
}

#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)
#define NOTIFIER_DONE NOTIFY_DONE
#define NOTIFIER_OK NOTIFY_OK
#define NOTIFIER_STOP_MASK NOTIFY_STOP_MASK
#define NOTIFIER_BAD NOTIFY_BAD
#define NOTIFIER_STOP NOTIFY_STOP

// A callback reports the error number err (negative) as this result.
static inline int notifier_from_errno(int err)
{
	if (err)
		return NOTIFY_STOP_MASK | (NOTIFY_OK - err);
	return NOTIFY_OK;
}

// The error number a chain's result carries, or 0.
static inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

__BEGIN_DECLS
int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_chain_register_unique_prio(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v);
bool atomic_notifier_call_chain_is_empty(struct atomic_notifier_head *nh);

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_register_unique_prio(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);
int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
					unsigned long val_down, void *v);

int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v);
int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up, unsigned long val_down,
				   void *v);
__END_DECLS
