// Workqueue attributes for the "workqueue" bus: the show and store logic
// of the root "cpumask" file and of every WQ_SYSFS workqueue's per_cpu,
// max_active, pool_ids, nice, cpumask and numa files. Each show fills a
// page buffer and returns its length; each store returns the bytes it
// consumed or a negative errno, and leaves the workqueue as it was on
// error. The device model is not built yet: the files are registered on
// the bus through it once it exists (workqueue_sysfs_register).
#include <orvek/bug.h>
#include <orvek/cpu.h>
#include <orvek/errno.h>
#include <orvek/nodemask.h>
#include <orvek/sprintf.h>
#include <orvek/sscanf.h>

#include "workqueue_internal.h"

#define WQ_SYSFS_PAGE 4096

int workqueue_sysfs_register(struct workqueue_struct *wq)
{
	// Changing the limit or the attributes of an ordered workqueue would
	// break its ordering.
	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return -EINVAL;
	// The device under the "workqueue" bus is added here once the device
	// model exists (device model service).
	return 0;
}

void workqueue_sysfs_unregister(struct workqueue_struct *wq)
{
	(void)wq;
}

ssize_t per_cpu_show(struct workqueue_struct *wq, char *buf)
{
	return scnprintf(buf, WQ_SYSFS_PAGE, "%d\n", !(wq->flags & WQ_UNBOUND));
}

ssize_t max_active_show(struct workqueue_struct *wq, char *buf)
{
	return scnprintf(buf, WQ_SYSFS_PAGE, "%d\n", wq->saved_max_active);
}

ssize_t max_active_store(struct workqueue_struct *wq, const char *buf, size_t count)
{
	int val;

	if (sscanf(buf, "%d", &val) != 1 || val <= 0)
		return -EINVAL;
	workqueue_set_max_active(wq, val);
	return (ssize_t)count;
}

ssize_t wq_pool_ids_show(struct workqueue_struct *wq, char *buf)
{
	const char *delim = "";
	int node, written = 0;

	cpus_read_lock();
	rcu_read_lock();
	for_each_node(node) {
		struct pool_workqueue *pwq = rcu_dereference(wq->numa_pwq_tbl[node]);

		written += scnprintf(buf + written, (size_t)(WQ_SYSFS_PAGE - written), "%s%d:%d", delim, node,
				     pwq->pool->id);
		delim = " ";
	}
	written += scnprintf(buf + written, (size_t)(WQ_SYSFS_PAGE - written), "\n");
	rcu_read_unlock();
	cpus_read_unlock();
	return written;
}

ssize_t wq_nice_show(struct workqueue_struct *wq, char *buf)
{
	int written;

	mutex_lock(&wq->mutex);
	written = scnprintf(buf, WQ_SYSFS_PAGE, "%d\n", wq->unbound_attrs->nice);
	mutex_unlock(&wq->mutex);
	return written;
}

ssize_t wq_cpumask_show(struct workqueue_struct *wq, char *buf)
{
	int written;

	mutex_lock(&wq->mutex);
	written = scnprintf(buf, WQ_SYSFS_PAGE, "%*pb\n", cpumask_pr_args(wq->unbound_attrs->cpumask));
	mutex_unlock(&wq->mutex);
	return written;
}

ssize_t wq_numa_show(struct workqueue_struct *wq, char *buf)
{
	int written;

	mutex_lock(&wq->mutex);
	written = scnprintf(buf, WQ_SYSFS_PAGE, "%d\n", !wq->unbound_attrs->no_numa);
	mutex_unlock(&wq->mutex);
	return written;
}

enum class wq_attr_field { nice, cpumask, numa };

// Copies the current attributes, parses buf into the copy and applies it,
// all under the CPU hotplug read lock and wq_pool_mutex.
static ssize_t wq_attrs_store(struct workqueue_struct *wq, const char *buf, size_t count, wq_attr_field field)
{
	struct workqueue_attrs *attrs;
	int ret, val;

	cpus_read_lock();
	mutex_lock(&wq_pool_mutex);
	attrs = alloc_workqueue_attrs();
	if (!attrs) {
		ret = -ENOMEM;
		goto out_unlock;
	}
	copy_workqueue_attrs(attrs, wq->unbound_attrs);

	switch (field) {
	case wq_attr_field::nice:
		if (sscanf(buf, "%d", &val) != 1 || val < -20 || val > 19) {
			ret = -EINVAL;
			goto out_unlock;
		}
		attrs->nice = val;
		break;
	case wq_attr_field::cpumask:
		ret = cpumask_parse(buf, attrs->cpumask);
		if (ret)
			goto out_unlock;
		break;
	case wq_attr_field::numa:
		if (sscanf(buf, "%d", &val) != 1) {
			ret = -EINVAL;
			goto out_unlock;
		}
		attrs->no_numa = !val;
		break;
	}
	ret = apply_workqueue_attrs_locked(wq, attrs);
out_unlock:
	mutex_unlock(&wq_pool_mutex);
	cpus_read_unlock();
	free_workqueue_attrs(attrs);
	return ret ?: (ssize_t)count;
}

ssize_t wq_nice_store(struct workqueue_struct *wq, const char *buf, size_t count)
{
	return wq_attrs_store(wq, buf, count, wq_attr_field::nice);
}

ssize_t wq_cpumask_store(struct workqueue_struct *wq, const char *buf, size_t count)
{
	return wq_attrs_store(wq, buf, count, wq_attr_field::cpumask);
}

ssize_t wq_numa_store(struct workqueue_struct *wq, const char *buf, size_t count)
{
	return wq_attrs_store(wq, buf, count, wq_attr_field::numa);
}

ssize_t wq_unbound_cpumask_show(char *buf)
{
	int written;

	mutex_lock(&wq_pool_mutex);
	written = scnprintf(buf, WQ_SYSFS_PAGE, "%*pb\n", cpumask_pr_args(wq_unbound_cpumask));
	mutex_unlock(&wq_pool_mutex);
	return written;
}

ssize_t wq_unbound_cpumask_store(const char *buf, size_t count)
{
	struct cpumask *cpumask = (struct cpumask *)kzalloc(sizeof(*cpumask), GFP_KERNEL);
	int ret;

	if (!cpumask)
		return -ENOMEM;
	ret = cpumask_parse(buf, cpumask);
	if (!ret)
		ret = workqueue_set_unbound_cpumask(cpumask);
	kfree(cpumask);
	return ret ?: (ssize_t)count;
}
