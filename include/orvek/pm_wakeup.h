// Wake locks (wakeup sources): while one is active the system does not
// suspend.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct device;

struct wakeup_source {
	const char *name;
	bool active;
};

__BEGIN_DECLS
// Null on failure.
struct wakeup_source *wakeup_source_register(struct device *dev, const char *name);
void wakeup_source_unregister(struct wakeup_source *ws);
// Both accept null.
void __pm_stay_awake(struct wakeup_source *ws);
void __pm_relax(struct wakeup_source *ws);
__END_DECLS
