// System-core operations: callbacks of interrupt controllers, timers and
// the processor's own state that run last on suspend and shutdown and
// first on resume, on one CPU with interrupts off.
//
// Locking: syscore_ops_lock guards the list; suspend and resume run with
// interrupts disabled on the last CPU and take no lock.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/syscore_ops.h>

static LIST_HEAD(syscore_ops_list);
static DEFINE_MUTEX(syscore_ops_lock);

extern "C" void register_syscore_ops(struct syscore_ops *ops)
{
	mutex_guard g(&syscore_ops_lock);
	list_add_tail(&ops->node, &syscore_ops_list);
}

extern "C" void unregister_syscore_ops(struct syscore_ops *ops)
{
	mutex_guard g(&syscore_ops_lock);
	list_del(&ops->node);
}

extern "C" int syscore_suspend(void)
{
	struct syscore_ops *ops;
	int ret = 0;

	// No wakeup source exists yet that could be pending.
	WARN_ONCE(!irqs_disabled(), "Interrupts enabled before system core suspend.\n");
	list_for_each_entry_reverse(ops, &syscore_ops_list, node)
	{
		if (ops->suspend) {
			ret = ops->suspend();
			if (ret)
				goto err_out;
			WARN_ONCE(!irqs_disabled(), "Interrupts enabled after %pS\n", ops->suspend);
		}
	}
	return 0;

err_out:
	pr_err("PM: System core suspend callback %pS failed.\n", ops->suspend);
	list_for_each_entry_continue(ops, &syscore_ops_list, node)
	{
		if (ops->resume)
			ops->resume();
	}
	return ret;
}

extern "C" void syscore_resume(void)
{
	struct syscore_ops *ops;

	WARN_ONCE(!irqs_disabled(), "Interrupts enabled before system core resume.\n");
	list_for_each_entry(ops, &syscore_ops_list, node)
	{
		if (ops->resume) {
			ops->resume();
			WARN_ONCE(!irqs_disabled(), "Interrupts enabled after %pS\n", ops->resume);
		}
	}
}

extern "C" void syscore_shutdown(void)
{
	struct syscore_ops *ops;

	mutex_guard g(&syscore_ops_lock);
	list_for_each_entry_reverse(ops, &syscore_ops_list, node)
	{
		if (ops->shutdown) {
			if (initcall_debug)
				pr_info("PM: Calling %pS\n", ops->shutdown);
			ops->shutdown();
		}
	}
}
