// Stable merge sort of a circular doubly-linked list.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>

// > 0 when a must come after b, <= 0 otherwise (equal elements keep their
// order). A comparison that may sleep gets a chance to reschedule: it is
// also called with a == b once every 256 elements that need no comparison.
typedef int (*list_cmp_func_t)(void *priv, const struct list_head *a, const struct list_head *b);

__BEGIN_DECLS
// Allocates nothing and takes no lock; callers serialise.
void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp);
__END_DECLS
