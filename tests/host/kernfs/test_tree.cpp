// Lookup, namespaces, activation, ids, walks and renaming.
#include <gtest/gtest.h>

#include <string>

#include "kernfs_support.h"
#include "../../../fs/kernfs/kernfs-internal.h"

namespace {
const void *const tag1 = reinterpret_cast<const void *>(0x1000);
const void *const tag2 = reinterpret_cast<const void *>(0x2000);
} // namespace

TEST(KernfsTree, NamespaceTagsSeparateEqualNames)
{
	kt::tree t;
	struct kernfs_node *ns_dir = t.dir(t.kn, "net");
	ns_dir->flags |= KERNFS_NS;

	struct kernfs_node *one = t.dir(ns_dir, "lo", tag1);
	struct kernfs_node *two = t.dir(ns_dir, "lo", tag2);
	ASSERT_NE(one, nullptr);
	ASSERT_NE(two, nullptr);

	struct kernfs_node *f = kernfs_find_and_get_ns(ns_dir, "lo", tag2);
	EXPECT_EQ(f, two);
	kernfs_put(f);

	// A tag in a plain directory, or none in a tagged one: refused.
	struct kernfs_node *bad = kernfs_create_dir_ns(t.kn, "tagged", 0755, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID,
						       nullptr, tag1);
	EXPECT_EQ(PTR_ERR(bad), -EINVAL);
	bad = kernfs_create_dir_ns(ns_dir, "plain", 0755, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, nullptr, nullptr);
	EXPECT_EQ(PTR_ERR(bad), -EINVAL);
	EXPECT_EQ(kernfs_find_and_get_ns(ns_dir, "lo", nullptr), nullptr);

	EXPECT_EQ(PTR_ERR(kernfs_create_dir_ns(ns_dir, "lo", 0755, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, nullptr, tag1)),
		  -EEXIST);
}

TEST(KernfsTree, DeactivatedRootHidesNodesUntilActivated)
{
	kt::tree t(KERNFS_ROOT_CREATE_DEACTIVATED);
	struct kernfs_node *d = t.dir(t.kn, "d");
	struct kernfs_node *f = t.file(d, "f");
	ASSERT_NE(f, nullptr);

	// Found by the kernel, but no active reference can be taken.
	struct kernfs_node *found = kernfs_find_and_get(d, "f");
	EXPECT_EQ(found, f);
	kernfs_put(found);
	EXPECT_EQ(kernfs_get_active(f), nullptr);
	EXPECT_EQ(kernfs_find_and_get_node_by_id(t.root, f->id), nullptr);

	kernfs_activate(t.kn);
	EXPECT_EQ(kernfs_get_active(f), f);
	kernfs_put_active(f);
	EXPECT_TRUE(f->flags & KERNFS_ACTIVATED);

	found = kernfs_find_and_get_node_by_id(t.root, f->id);
	EXPECT_EQ(found, f);
	kernfs_put(found);
	// The generation half must match too.
	EXPECT_EQ(kernfs_find_and_get_node_by_id(t.root, f->id + (1ULL << 32)), nullptr);
}

TEST(KernfsTree, WalkSkipsEmptyComponentsAndRefusesLongPaths)
{
	kt::tree t;
	struct kernfs_node *a = t.dir(t.kn, "a");
	struct kernfs_node *b = t.dir(a, "b");
	struct kernfs_node *c = t.file(b, "c");

	for (const char *path : {"a/b/c", "a//b///c", "/a/b/c/", "a/b/c//"}) {
		struct kernfs_node *kn = kernfs_walk_and_get(t.kn, path);
		EXPECT_EQ(kn, c) << path;
		kernfs_put(kn);
	}
	EXPECT_EQ(kernfs_walk_and_get(t.kn, "a/x/c"), nullptr);

	std::string longp(4096, 'a');
	EXPECT_EQ(kernfs_walk_and_get(t.kn, longp.c_str()), nullptr);
}

TEST(KernfsTree, RemovalTakesTheSubtreeOnce)
{
	kt::tree t;
	struct kernfs_node *a = t.dir(t.kn, "a");
	struct kernfs_node *b = t.dir(a, "b");
	t.file(b, "f");
	t.dir(t.kn, "keep");
	EXPECT_EQ(t.kn->dir.subdirs, 2U);

	kernfs_get(b);
	kernfs_remove(a);
	EXPECT_TRUE(RB_EMPTY_NODE(&b->rb));
	EXPECT_TRUE(b->flags & KERNFS_REMOVING);
	EXPECT_EQ(t.kn->dir.subdirs, 1U);
	EXPECT_EQ(kernfs_find_and_get(t.kn, "a"), nullptr);
	// Adding below a removed directory fails; a second removal is a no-op.
	EXPECT_EQ(PTR_ERR(kernfs_create_dir_ns(b, "late", 0755, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, nullptr, nullptr)),
		  -ENOENT);
	kernfs_remove(b);
	kernfs_put(b);

	EXPECT_EQ(kernfs_remove_by_name(t.kn, "a"), -ENOENT);
	EXPECT_EQ(kernfs_remove_by_name(t.kn, "keep"), 0);
}

TEST(KernfsTree, RenameMovesAndRefusesTakenNames)
{
	kt::tree t;
	struct kernfs_node *a = t.dir(t.kn, "a");
	struct kernfs_node *b = t.dir(t.kn, "b");
	struct kernfs_node *f = t.file(a, "f");
	unsigned long rev = a->dir.rev;

	EXPECT_EQ(kernfs_rename(f, a, "f"), 0);
	EXPECT_EQ(a->dir.rev, rev);

	EXPECT_EQ(kernfs_rename(f, b, "g"), 0);
	EXPECT_EQ(f->parent, b);
	EXPECT_STREQ(f->name, "g");
	EXPECT_EQ(f->hash, kernfs_name_hash("g", nullptr));
	struct kernfs_node *found = kernfs_find_and_get(b, "g");
	EXPECT_EQ(found, f);
	kernfs_put(found);
	EXPECT_EQ(kernfs_find_and_get(a, "f"), nullptr);

	t.file(b, "h");
	EXPECT_EQ(kernfs_rename(f, b, "h"), -EEXIST);
	EXPECT_EQ(kernfs_rename(t.kn, b, "x"), -EINVAL);
}

TEST(KernfsTree, RenameOntoAnInactiveNameFails)
{
	kt::tree t(KERNFS_ROOT_CREATE_DEACTIVATED);
	struct kernfs_node *d = t.dir(t.kn, "d");
	struct kernfs_node *f = t.file(d, "f");
	kernfs_activate(t.kn);
	t.file(d, "hidden");
	EXPECT_EQ(kernfs_rename(f, d, "hidden"), -EEXIST);
}
