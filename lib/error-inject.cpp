// The error-injection list: one entry per marked function, covering the
// whole function, for the kernel (first) and each module in load order.
//
// Locking: ei_mutex guards error_injection_list; additions, removals and
// lookups all take it, so none of them may be called from atomic context.
#include <orvek/error-injection.h>
#include <orvek/init.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/slab.h>

struct ei_entry {
	struct list_head list; // in error_injection_list, under ei_mutex
	unsigned long start_addr;
	unsigned long end_addr; // the byte behind the function's last
	int etype;
	void *priv; // the owning module; null for the kernel's own
};

static LIST_HEAD(error_injection_list);
static DEFINE_MUTEX(ei_mutex);

// The first entry whose range holds addr. Caller holds ei_mutex.
static struct ei_entry *ei_lookup(unsigned long addr)
{
	struct ei_entry *ent;

	list_for_each_entry(ent, &error_injection_list, list) {
		if (addr >= ent->start_addr && addr < ent->end_addr)
			return ent;
	}
	return nullptr;
}

extern "C" bool within_error_injection_list(unsigned long addr)
{
	mutex_guard guard(&ei_mutex);
	return ei_lookup(addr) != nullptr;
}

extern "C" int get_injectable_error_type(unsigned long addr)
{
	mutex_guard guard(&ei_mutex);
	struct ei_entry *ent = ei_lookup(addr);
	return ent ? ent->etype : EI_ETYPE_NONE;
}

extern "C" void populate_error_injection_list(struct error_injection_entry *start, struct error_injection_entry *end,
					      void *priv)
{
	mutex_guard guard(&ei_mutex);

	for (struct error_injection_entry *iter = start; iter < end; iter++) {
		unsigned long entry = iter->addr;
		unsigned long size = 0, offset = 0;

		if (!kernel_text_address(entry) || !kallsyms_lookup_size_offset(entry, &size, &offset)) {
			pr_err("Failed to find error inject entry at %p\n", (void *)entry);
			continue;
		}

		struct ei_entry *ent = (struct ei_entry *)kmalloc(sizeof(*ent), GFP_KERNEL);
		if (!ent)
			break;
		ent->start_addr = entry;
		ent->end_addr = entry + size;
		ent->etype = iter->etype;
		ent->priv = priv;
		INIT_LIST_HEAD(&ent->list);
		list_add_tail(&ent->list, &error_injection_list);
	}
}

extern "C" void module_unload_ei_list(void *priv)
{
	struct ei_entry *ent, *n;

	mutex_guard guard(&ei_mutex);
	list_for_each_entry_safe(ent, n, &error_injection_list, list) {
		if (ent->priv == priv) {
			list_del_init(&ent->list);
			kfree(ent);
		}
	}
}

extern "C" const char *error_type_string(int etype)
{
	switch (etype) {
	case EI_ETYPE_NULL:
		return "NULL";
	case EI_ETYPE_ERRNO:
		return "ERRNO";
	case EI_ETYPE_ERRNO_NULL:
		return "ERRNO_NULL";
	case EI_ETYPE_TRUE:
		return "TRUE";
	default:
		return "(unknown)";
	}
}

// The module notifier and the debugfs file "error_injection/list" need the
// module loader, debugfs and the sequential-file layer; until they exist
// only the kernel's own entries are listed.
extern "C" int __init init_error_injection(void)
{
	populate_error_injection_list(__start_error_injection_whitelist, __stop_error_injection_whitelist, nullptr);
	return 0;
}
