// Klists: locked lists whose nodes are reference counted, so an iterator
// can hold its current node while the list lock is dropped. Deleting a
// node that an iterator holds marks it dead (later walks skip it); it is
// unlinked when its last reference goes, and klist_remove waits for that.
//
// k_lock guards the list and the dead marks. Iteration takes it with
// interrupts disabled; additions and deletions take it plainly. The get
// callback runs before a node is linked, put after its last reference is
// dropped, both without the lock.
#pragma once

#include <orvek/compiler.h>
#include <orvek/kref.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>

struct klist_node;

struct klist {
	spinlock_t k_lock;
	struct list_head k_list; // guarded by k_lock
	void (*get)(struct klist_node *);
	void (*put)(struct klist_node *);
} __attribute__((aligned(sizeof(void *))));

#define KLIST_INIT(_name, _get, _put)                                                      \
	{                                                                                  \
		.k_lock = __SPIN_LOCK_UNLOCKED(_name.k_lock), .k_list = LIST_HEAD_INIT(_name.k_list), \
		.get = _get, .put = _put,                                                  \
	}
#define DEFINE_KLIST(_name, _get, _put) struct klist _name = KLIST_INIT(_name, _get, _put)

struct klist_node {
	void *n_klist;		// owning klist, bit 0 set when dead; NULL when detached
	struct list_head n_node; // guarded by the owner's k_lock
	struct kref n_ref;	// one for the list, one per iterator holding it
};

struct klist_iter {
	struct klist *i_klist;
	struct klist_node *i_cur; // held with a reference, or NULL
};

__BEGIN_DECLS
void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *));
void klist_add_tail(struct klist_node *n, struct klist *k);
void klist_add_head(struct klist_node *n, struct klist *k);
void klist_add_behind(struct klist_node *n, struct klist_node *pos);
void klist_add_before(struct klist_node *n, struct klist_node *pos);
void klist_del(struct klist_node *n);
// As klist_del, then sleeps until the node is unlinked.
void klist_remove(struct klist_node *n);
int klist_node_attached(struct klist_node *n);
void klist_iter_init(struct klist *k, struct klist_iter *i);
void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n);
void klist_iter_exit(struct klist_iter *i);
struct klist_node *klist_prev(struct klist_iter *i);
struct klist_node *klist_next(struct klist_iter *i);
__END_DECLS
