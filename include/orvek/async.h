#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


#include <orvek/list.h>

typedef u64 async_cookie_t;
typedef void (*async_func_t)(void *data, async_cookie_t cookie);

// A set of asynchronous calls that can be waited for together; an
// exclusive domain is left out of async_synchronize_full.
struct async_domain {
	struct list_head pending;
	unsigned registered : 1;
};

#define ASYNC_DOMAIN_EXCLUSIVE(_name) struct async_domain _name = {LIST_HEAD_INIT(_name.pending), 0}

__BEGIN_DECLS
void async_synchronize_full(void);
async_cookie_t async_schedule_domain(async_func_t func, void *data, struct async_domain *domain);
void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain);
__END_DECLS
