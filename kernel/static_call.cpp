// Static calls: retargeting a call's trampoline and its recorded sites.
// The build records no call sites (callers call the trampoline), so the
// image's site table is empty and an update rewrites the trampoline only;
// the site walk below serves any table the build provides.
#include <orvek/bug.h>
#include <orvek/cpu.h>
#include <orvek/extable.h>
#include <orvek/kernel.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/sort.h>
#include <orvek/static_call.h>
#include <arch/text-patching.h>

extern "C" struct static_call_site __start_static_call_sites[], __stop_static_call_sites[];
extern "C" char __init_begin[], __init_end[];

#define STATIC_CALL_SITE_TAIL 1UL
#define STATIC_CALL_SITE_INIT 2UL
#define STATIC_CALL_SITE_FLAGS 3UL

static DEFINE_MUTEX(static_call_mutex);
bool static_call_initialized;

extern "C" long __static_call_return0(void)
{
	return 0;
}

static void *static_call_addr(struct static_call_site *site)
{
	return (void *)((long)site->addr + (long)&site->addr);
}

static unsigned long __static_call_key(const struct static_call_site *site)
{
	return (long)site->key + (long)&site->key;
}

static struct static_call_key *static_call_key(const struct static_call_site *site)
{
	return (struct static_call_key *)(__static_call_key(site) & ~STATIC_CALL_SITE_FLAGS);
}

static bool static_call_is_init(struct static_call_site *site)
{
	return __static_call_key(site) & STATIC_CALL_SITE_INIT;
}

static bool static_call_is_tail(struct static_call_site *site)
{
	return __static_call_key(site) & STATIC_CALL_SITE_TAIL;
}

static void static_call_set_init(struct static_call_site *site)
{
	site->key = (s32)((__static_call_key(site) | STATIC_CALL_SITE_INIT) - (long)&site->key);
}

static int static_call_site_cmp(const void *_a, const void *_b)
{
	const struct static_call_site *a = (const struct static_call_site *)_a;
	const struct static_call_site *b = (const struct static_call_site *)_b;
	const struct static_call_key *key_a = static_call_key(a), *key_b = static_call_key(b);

	return key_a < key_b ? -1 : key_a > key_b;
}

static void static_call_site_swap(void *_a, void *_b, int)
{
	struct static_call_site *a = (struct static_call_site *)_a, *b = (struct static_call_site *)_b;
	long delta = (unsigned long)a - (unsigned long)b;
	struct static_call_site tmp = *a;

	a->addr = b->addr - (s32)delta;
	a->key = b->key - (s32)delta;
	b->addr = tmp.addr + (s32)delta;
	b->key = tmp.key + (s32)delta;
}

static bool static_call_key_has_mods(struct static_call_key *key)
{
	return !(key->type & 1);
}

static struct static_call_site *static_call_key_sites(struct static_call_key *key)
{
	if (static_call_key_has_mods(key))
		return nullptr;
	return (struct static_call_site *)(key->type & ~1UL);
}

// Links the image's sites to their keys and makes each call its key's
// current target. Without modules no record is ever allocated.
static int __static_call_init(struct static_call_site *start, struct static_call_site *stop)
{
	struct static_call_key *key, *prev_key = nullptr;

	if (start == stop)
		return 0;
	sort(start, stop - start, sizeof(struct static_call_site), static_call_site_cmp, static_call_site_swap);
	for (struct static_call_site *site = start; site < stop; site++) {
		void *site_addr = static_call_addr(site);
		if ((unsigned long)site_addr >= (unsigned long)__init_begin &&
		    (unsigned long)site_addr < (unsigned long)__init_end)
			static_call_set_init(site);
		key = static_call_key(site);
		if (key != prev_key) {
			prev_key = key;
			key->sites = site;
			key->type |= 1;
		}
		arch_static_call_transform(site_addr, nullptr, key->func, static_call_is_tail(site));
	}
	return 0;
}

extern "C" int static_call_init(void)
{
	if (static_call_initialized)
		return 0;
	cpus_read_lock();
	mutex_lock(&static_call_mutex);
	mutex_lock(&text_mutex);
	int ret = __static_call_init(__start_static_call_sites, __stop_static_call_sites);
	mutex_unlock(&text_mutex);
	mutex_unlock(&static_call_mutex);
	cpus_read_unlock();
	if (ret) {
		pr_err("Failed to allocate memory for static_call!\n");
		BUG();
	}
	static_call_initialized = true;
	return 0;
}

extern "C" void __static_call_update(struct static_call_key *key, void *tramp, void *func)
{
	cpus_read_lock();
	mutex_lock(&static_call_mutex);
	mutex_lock(&text_mutex);

	if (key->func == func)
		goto done;
	key->func = func;
	arch_static_call_transform(nullptr, tramp, func, false);

	// Before the sites are linked they all still call the trampoline,
	// which is now right.
	if (WARN_ON_ONCE(!static_call_initialized))
		goto done;

	if (struct static_call_site *site = static_call_key_sites(key)) {
		bool init = system_state < SYSTEM_RUNNING;
		for (; site < __stop_static_call_sites && static_call_key(site) == key; site++) {
			void *site_addr = static_call_addr(site);
			if (!init && static_call_is_init(site))
				continue;
			if (!kernel_text_address((unsigned long)site_addr)) {
				WARN_ONCE(!static_call_is_init(site), "can't patch static call site at %pS", site_addr);
				continue;
			}
			arch_static_call_transform(site_addr, nullptr, func, static_call_is_tail(site));
		}
	}
done:
	mutex_unlock(&text_mutex);
	mutex_unlock(&static_call_mutex);
	cpus_read_unlock();
}

// Module tables would be searched next; no module is loaded.
extern "C" int static_call_text_reserved(void *start, void *end)
{
	bool init = system_state < SYSTEM_RUNNING;

	for (struct static_call_site *iter = __start_static_call_sites; iter < __stop_static_call_sites; iter++) {
		if (!init && static_call_is_init(iter))
			continue;
		unsigned long addr = (unsigned long)static_call_addr(iter);
		if (addr <= (unsigned long)end && addr + CALL_INSN_SIZE > (unsigned long)start)
			return 1;
	}
	return 0;
}
