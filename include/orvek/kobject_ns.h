// Namespace tags of kobject directories: which namespace type separates a
// directory's children, and the caller's current tag of a type.
#pragma once

#include <orvek/compiler.h>

enum kobj_ns_type {
	KOBJ_NS_TYPE_NONE = 0,
	KOBJ_NS_TYPE_NET = 1,
	KOBJ_NS_TYPES = 2,
};

__BEGIN_DECLS
// Whether the caller may mount a view tagged with its current namespace
// of type; true when no namespace of that type is registered.
bool kobj_ns_current_may_mount(enum kobj_ns_type type);
// A referenced tag of the caller's current namespace of type, or NULL.
void *kobj_ns_grab_current(enum kobj_ns_type type);
void kobj_ns_drop(enum kobj_ns_type type, void *ns);
__END_DECLS
