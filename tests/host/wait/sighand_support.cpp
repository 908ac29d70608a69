// Signal tables for the freezer tests. Kept apart from the rest of the
// stand-in: the kernel's signal header cannot share a file with the C
// library's.
#include <orvek/sched/signal.h>

// Declared in wait_support.h, whose host headers clash with this one.
namespace wt {
struct sighand_struct *new_sighand();
}

// Zeroed tables with an unlocked signal lock; kept until the process ends.
struct sighand_struct *wt::new_sighand()
{
	static struct sighand_struct tables[16];
	static int used;
	struct sighand_struct *s = &tables[used++ % 16];
	spin_lock_init(&s->siglock);
	return s;
}
