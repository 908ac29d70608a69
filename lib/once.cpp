// Run-once sites. At most one caller runs a site's code (under once_lock or
// once_mutex); the site's static key is disabled later from a work item in
// process context, so sites may be used in atomic context.
#include <orvek/bug.h>
#include <orvek/container_of.h>
#include <orvek/module.h>
#include <orvek/mutex.h>
#include <orvek/once.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/workqueue.h>

struct once_work {
	struct work_struct work;
	struct static_key_true *key;
	struct module *module; // referenced until the work has run
};

namespace {
DEFINE_SPINLOCK(once_lock);
DEFINE_MUTEX(once_mutex);
} // namespace

extern "C" void once_deferred(struct work_struct *w)
{
	struct once_work *work = container_of(w, struct once_work, work);

	BUG_ON(!static_key_enabled(work->key));
	static_branch_disable(work->key);
	module_put(work->module);
	kfree(work);
}

extern "C" void once_disable_jump(struct static_key_true *once_key, struct module *mod)
{
	// No memory: the key stays enabled and later passes take the lock,
	// find the done flag set and skip the code.
	struct once_work *w = (struct once_work *)kmalloc(sizeof(*w), GFP_ATOMIC);
	if (!w)
		return;

	INIT_WORK(&w->work, once_deferred);
	w->key = once_key;
	w->module = mod;
	__module_get(mod);
	schedule_work(&w->work);
}

extern "C" bool __do_once_start(bool *done, unsigned long *flags)
{
	spin_lock_irqsave(&once_lock, *flags);
	if (*done) {
		spin_unlock_irqrestore(&once_lock, *flags);
		return false;
	}
	// Keeps the lock: a second caller waits until the code has run.
	return true;
}

extern "C" void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags,
			       struct module *mod)
{
	*done = true;
	spin_unlock_irqrestore(&once_lock, *flags);
	once_disable_jump(once_key, mod);
}

extern "C" bool __do_once_sleepable_start(bool *done)
{
	mutex_lock(&once_mutex);
	if (*done) {
		mutex_unlock(&once_mutex);
		return false;
	}
	return true;
}

extern "C" void __do_once_sleepable_done(bool *done, struct static_key_true *once_key, struct module *mod)
{
	*done = true;
	mutex_unlock(&once_mutex);
	once_disable_jump(once_key, mod);
}
