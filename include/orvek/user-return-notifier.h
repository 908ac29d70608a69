// User-return notifiers: callbacks that run on this CPU just before the
// current thread returns to user mode. A notifier belongs to the CPU it
// was registered on; registering and unregistering run with preemption
// disabled on that CPU.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>

struct user_return_notifier {
	void (*on_user_return)(struct user_return_notifier *urn);
	struct hlist_node link; // on this CPU's return_notifier_list
};

__BEGIN_DECLS
void user_return_notifier_register(struct user_return_notifier *urn);
void user_return_notifier_unregister(struct user_return_notifier *urn);
void fire_user_return_notifiers(void);
__END_DECLS
