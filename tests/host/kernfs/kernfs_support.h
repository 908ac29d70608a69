// Fixtures of the kernfs host tests.
#pragma once

#include <orvek/err.h>
#include <orvek/kernfs.h>

namespace kt {
void init_caches();

// A kernfs root destroyed with the fixture, and makers of its nodes.
struct tree {
	explicit tree(unsigned int flags = 0);
	~tree();
	struct kernfs_node *dir(struct kernfs_node *parent, const char *name, const void *ns = nullptr);
	struct kernfs_node *file(struct kernfs_node *parent, const char *name);

	struct kernfs_root *root;
	struct kernfs_node *kn;
};
} // namespace kt
