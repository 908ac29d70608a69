// User-return notifiers. The lists are per CPU and touched only with
// preemption disabled on their own CPU; the return path calls them when
// the thread's user-return flag is set.
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/user-return-notifier.h>

static DEFINE_PER_CPU(struct hlist_head, return_notifier_list);

extern "C" void user_return_notifier_register(struct user_return_notifier *urn)
{
	__atomic_fetch_or(&current->thread_info.flags, _TIF_USER_RETURN_NOTIFIERS, __ATOMIC_SEQ_CST);
	hlist_add_head(&urn->link, this_cpu_ptr(&return_notifier_list));
}

extern "C" void user_return_notifier_unregister(struct user_return_notifier *urn)
{
	hlist_del(&urn->link);
	if (hlist_empty(this_cpu_ptr(&return_notifier_list)))
		__atomic_fetch_and(&current->thread_info.flags, ~_TIF_USER_RETURN_NOTIFIERS, __ATOMIC_SEQ_CST);
}

extern "C" void fire_user_return_notifiers(void)
{
	struct user_return_notifier *urn;
	struct hlist_node *tmp;

	preempt_disable();
	// The next link is read before each call: a notifier may
	// unregister itself.
	hlist_for_each_entry_safe(urn, tmp, this_cpu_ptr(&return_notifier_list), link)
		urn->on_user_return(urn);
	preempt_enable();
}
