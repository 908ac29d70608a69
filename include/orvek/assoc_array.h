// Associative array: objects found by arbitrary-length index keys, which
// the user presents four bits at a time through key accessors.
//
// Readers (assoc_array_find, assoc_array_iterate) run under RCU without
// locks. Writers, serialised by the user's own lock, never change live
// nodes except by single pointer stores: an insert, delete or clear first
// builds an edit script with every new node preallocated (the step that
// may fail); the script is then applied (ordered stores, old memory freed
// after a grace period) or cancelled with no effect.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define ASSOC_ARRAY_KEY_CHUNK_SIZE 64 // bits per key chunk

struct assoc_array_ptr;

struct assoc_array {
	struct assoc_array_ptr *root; // tagged; NULL when empty
	unsigned long nr_leaves_on_tree;
};

struct assoc_array_ops {
	// The 64-bit chunk of an index key holding bit level (the chunk
	// starting at level rounded down to 64).
	unsigned long (*get_key_chunk)(const void *index_key, int level);
	// The same for a stored object's key.
	unsigned long (*get_object_key_chunk)(const void *object, int level);
	// Whether the object has this key.
	bool (*compare_object)(const void *object, const void *index_key);
	// The bit position of the first difference between the object's key
	// and the index key (never negative).
	int (*diff_objects)(const void *object, const void *index_key);
	// Releases an object removed, replaced or destroyed.
	void (*free_object)(void *object);
};

struct assoc_array_edit;

static inline void assoc_array_init(struct assoc_array *array)
{
	array->root = nullptr;
	array->nr_leaves_on_tree = 0;
}

__BEGIN_DECLS
int assoc_array_iterate(const struct assoc_array *array, int (*iterator)(const void *object, void *iterator_data),
			void *iterator_data);
void *assoc_array_find(const struct assoc_array *array, const struct assoc_array_ops *ops, const void *index_key);
void assoc_array_destroy(struct assoc_array *array, const struct assoc_array_ops *ops);
struct assoc_array_edit *assoc_array_insert(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key, void *object);
void assoc_array_insert_set_object(struct assoc_array_edit *edit, void *object);
struct assoc_array_edit *assoc_array_delete(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key);
struct assoc_array_edit *assoc_array_clear(struct assoc_array *array, const struct assoc_array_ops *ops);
void assoc_array_apply_edit(struct assoc_array_edit *edit);
void assoc_array_cancel_edit(struct assoc_array_edit *edit);
int assoc_array_gc(struct assoc_array *array, const struct assoc_array_ops *ops,
		   bool (*iterator)(void *object, void *iterator_data), void *iterator_data);
__END_DECLS
