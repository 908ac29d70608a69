// Services epoll calls whose owners have not landed them yet.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/pm_wakeup.h>
#include <orvek/slab.h>
#include <orvek/string.h>

extern "C" {
// Power management: temporary record of a wake lock and its state, with no
// suspend to hold off yet; the wakeup-source registry replaces it.
struct wakeup_source *wakeup_source_register(struct device *dev, const char *name)
{
	struct wakeup_source *ws = (struct wakeup_source *)kzalloc(sizeof(*ws), GFP_KERNEL);

	if (!ws)
		return nullptr;
	ws->name = kstrdup(name, GFP_KERNEL);
	if (!ws->name) {
		kfree(ws);
		return nullptr;
	}
	return ws;
}
// Power management: temporary, see wakeup_source_register.
void wakeup_source_unregister(struct wakeup_source *ws)
{
	if (ws) {
		kfree(ws->name);
		kfree(ws);
	}
}
// Power management: temporary, see wakeup_source_register.
void __pm_stay_awake(struct wakeup_source *ws)
{
	if (ws)
		WRITE_ONCE(ws->active, true);
}
// Power management: temporary, see wakeup_source_register.
void __pm_relax(struct wakeup_source *ws)
{
	if (ws)
		WRITE_ONCE(ws->active, false);
}
}
