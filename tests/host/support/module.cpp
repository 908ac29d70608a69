// Host stand-in for module references: no module is ever loaded or
// unloaded, a module is any object a test names as the owner; references
// are counted per module and in total, and a test may mark a module as
// going away, which refuses new references. Weak, so that a test linking
// the real module code gets that. Test-only.
#include <atomic>
#include <map>
#include <mutex>

#include "host_support.h"

namespace {
struct module_state {
	int refs = 0;
	bool going = false;
};
std::mutex lock;
std::map<const struct module *, module_state> modules; // guarded by lock
std::atomic<int> refs_taken{0}, refs_dropped{0};
} // namespace

extern "C" __attribute__((weak)) bool try_module_get(struct module *mod)
{
	if (!mod)
		return true;
	std::lock_guard<std::mutex> g(lock);
	module_state &m = modules[mod];
	if (m.going)
		return false;
	m.refs++;
	refs_taken++;
	return true;
}

extern "C" __attribute__((weak)) void __module_get(struct module *mod)
{
	refs_taken++;
	if (mod) {
		std::lock_guard<std::mutex> g(lock);
		modules[mod].refs++;
	}
}

extern "C" __attribute__((weak)) void module_put(struct module *mod)
{
	refs_dropped++;
	if (mod) {
		std::lock_guard<std::mutex> g(lock);
		modules[mod].refs--;
	}
}

int host::module_refs(const struct module *mod)
{
	std::lock_guard<std::mutex> g(lock);
	auto it = modules.find(mod);
	return it == modules.end() ? 0 : it->second.refs;
}

void host::set_module_going(const struct module *mod, bool going)
{
	std::lock_guard<std::mutex> g(lock);
	modules[mod].going = going;
}

void host::forget_module(const struct module *mod)
{
	std::lock_guard<std::mutex> g(lock);
	modules.erase(mod);
}

int host::module_gets()
{
	return refs_taken;
}

int host::module_puts()
{
	return refs_dropped;
}
