// The logical PIO registry. Writers serialise on io_range_mutex and may
// sleep; lookups walk the list under the RCU read lock only, so a removed
// range is freed by its registrant only after a grace period.
#define pr_fmt(fmt) "LOGIC PIO: " fmt

#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/logic_pio.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>

namespace {

DEFINE_MUTEX(io_range_mutex);
LIST_HEAD(io_range_list);

// RCU-safe list updates: a reader sees either the old or the new list,
// and an entry's own links are complete before it is published.
void list_add_tail_rcu(struct list_head *entry, struct list_head *head)
{
	struct list_head *prev = head->prev;

	entry->next = head;
	entry->prev = prev;
	rcu_assign_pointer(prev->next, entry);
	head->prev = entry;
}

// Readers inside the entry still find their way on through entry->next.
void list_del_rcu(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	WRITE_ONCE(entry->prev->next, entry->next);
	entry->prev = LIST_POISON2;
}

template <typename Match>
struct logic_pio_hwaddr *find_range(Match match)
{
	for (struct list_head *pos = rcu_dereference(io_range_list.next); pos != &io_range_list;
	     pos = rcu_dereference(pos->next)) {
		struct logic_pio_hwaddr *range = list_entry(pos, struct logic_pio_hwaddr, list);

		if (match(range))
			return range;
	}
	return nullptr;
}

bool in_window(resource_size_t value, resource_size_t start, resource_size_t len)
{
	return value >= start && value - start < len;
}

// last = start + size - 1 without wrapping; false when it wraps.
bool range_last(resource_size_t start, resource_size_t size, resource_size_t *last)
{
	return !__builtin_add_overflow(start, size - 1, last);
}

} // namespace

int logic_pio_register_range(struct logic_pio_hwaddr *new_range)
{
	resource_size_t mmio_end = 0, iio = MMIO_UPPER_LIMIT, last;
	struct logic_pio_hwaddr *range;
	int ret = 0;

	if (!new_range || !new_range->fwnode || !new_range->size ||
	    (new_range->flags == LOGIC_PIO_INDIRECT && !new_range->ops))
		return -EINVAL;

	resource_size_t start = new_range->hw_start;
	resource_size_t end = new_range->hw_start + new_range->size;

	mutex_lock(&io_range_mutex);
	list_for_each_entry(range, &io_range_list, list) {
		if (range->fwnode == new_range->fwnode) {
			ret = -EEXIST;
			goto out;
		}
		if (range->flags == LOGIC_PIO_CPU_MMIO && new_range->flags == LOGIC_PIO_CPU_MMIO) {
			// Ranges that merely touch at end == hw_start overlap.
			if (start >= range->hw_start + range->size || end < range->hw_start) {
				mmio_end = range->io_start + range->size;
			} else {
				ret = -EFAULT;
				goto out;
			}
		} else if (range->flags == LOGIC_PIO_INDIRECT && new_range->flags == LOGIC_PIO_INDIRECT) {
			iio += range->size;
		}
	}

	if (new_range->flags == LOGIC_PIO_CPU_MMIO) {
		if (!range_last(mmio_end, new_range->size, &last) || last > MMIO_UPPER_LIMIT) {
			// Too big: 64 KiB are granted when the space is empty.
			if (mmio_end + SZ_64K - 1 > MMIO_UPPER_LIMIT) {
				ret = -E2BIG;
				goto out;
			}
			new_range->size = SZ_64K;
			pr_warn("Requested IO range too big, new size set to 64K\n");
		}
		new_range->io_start = mmio_end;
	} else if (new_range->flags == LOGIC_PIO_INDIRECT) {
		if (!range_last(iio, new_range->size, &last) || last > MMIO_UPPER_LIMIT) {
			ret = -E2BIG;
			goto out;
		}
		new_range->io_start = iio;
	} else {
		ret = -EINVAL;
		goto out;
	}

	list_add_tail_rcu(&new_range->list, &io_range_list);
out:
	mutex_unlock(&io_range_mutex);
	return ret;
}

void logic_pio_unregister_range(struct logic_pio_hwaddr *range)
{
	mutex_lock(&io_range_mutex);
	list_del_rcu(&range->list);
	mutex_unlock(&io_range_mutex);
	synchronize_rcu();
}

struct logic_pio_hwaddr *find_io_range_by_fwnode(struct fwnode_handle *fwnode)
{
	rcu_read_lock();
	struct logic_pio_hwaddr *found =
		find_range([fwnode](const struct logic_pio_hwaddr *r) { return r->fwnode == fwnode; });
	rcu_read_unlock();
	return found;
}

resource_size_t logic_pio_to_hwaddr(unsigned long pio)
{
	resource_size_t addr = ~(resource_size_t)0;

	rcu_read_lock();
	struct logic_pio_hwaddr *range =
		find_range([pio](const struct logic_pio_hwaddr *r) { return in_window(pio, r->io_start, r->size); });
	if (range)
		addr = range->hw_start + pio - range->io_start;
	rcu_read_unlock();
	if (!range)
		pr_err("PIO entry token 0x%lx invalid\n", pio);
	return addr;
}

unsigned long logic_pio_trans_hwaddr(struct fwnode_handle *fwnode, resource_size_t addr, resource_size_t size)
{
	unsigned long port = ~0UL;
	resource_size_t range_size = 0;
	bool found = false;

	rcu_read_lock();
	struct logic_pio_hwaddr *range =
		find_range([fwnode](const struct logic_pio_hwaddr *r) { return r->fwnode == fwnode; });
	if (range && range->flags != LOGIC_PIO_CPU_MMIO) {
		found = true;
		range_size = range->size;
		if (range_size >= size)
			port = (unsigned long)(addr - range->hw_start + range->io_start);
	}
	rcu_read_unlock();

	if (!found)
		pr_err("IO range not found or invalid\n");
	else if (range_size < size)
		pr_err("resource size %pa cannot fit in IO range size %pa\n", &size, &range_size);
	return port;
}

unsigned long logic_pio_trans_cpuaddr(resource_size_t addr)
{
	unsigned long port = ~0UL;

	rcu_read_lock();
	struct logic_pio_hwaddr *range = find_range([addr](const struct logic_pio_hwaddr *r) {
		return r->flags == LOGIC_PIO_CPU_MMIO && in_window(addr, r->hw_start, r->size);
	});
	if (range)
		port = (unsigned long)(addr - range->hw_start + range->io_start);
	rcu_read_unlock();
	if (!range)
		pr_err("addr %pa not registered in io_range_list\n", &addr);
	return port;
}
