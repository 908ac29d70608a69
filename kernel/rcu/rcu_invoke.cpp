// Invocation of one RCU callback, shared by tree RCU, SRCU and the tasks
// flavours.
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/types.h>

#include "rcu.h"

extern "C" {

bool rcu_invoke_callback(struct rcu_head *rhp)
{
	rcu_callback_t f = READ_ONCE(rhp->func);

	if (unlikely(!f)) {
		// A queued head whose function was cleared since: use after
		// free or a double queue. Calling it would jump to address 0.
		pr_err("rcu: callback %px has a NULL function, not invoked\n", rhp);
		kmem_dump_obj(rhp);
		return false;
	}
	// Cleared first, so that a second invocation of the same head shows.
	WRITE_ONCE(rhp->func, (rcu_callback_t) nullptr);
	f(rhp);
	return true;
}

} // extern "C"
