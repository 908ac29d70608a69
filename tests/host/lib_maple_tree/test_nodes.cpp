// Node layout, encoded pointers, parent words, the dead mark and the data
// end rules, checked on nodes built by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kernel_names.h"

#include <orvek/errno.h>

#include "../../../lib/maple_tree_internal.h"

namespace {

struct node_buf {
	struct maple_node *n;
	node_buf() : n(static_cast<struct maple_node *>(::aligned_alloc(256, 256))) { __builtin_memset(n, 0, 256); }
	~node_buf() { ::free(n); }
};

TEST(MapleNodes, EncodedPointersKeepKindAndAddress)
{
	node_buf b;

	for (enum maple_type t : {maple_dense, maple_leaf_64, maple_range_64, maple_arange_64}) {
		struct maple_enode *e = mt_mk_node(b.n, t);
		unsigned long w = (unsigned long)e;

		EXPECT_EQ(w & 3, 0UL) << "never a value or internal entry";
		EXPECT_EQ(w & 4, 4UL);
		EXPECT_EQ(w, (unsigned long)b.n | ((unsigned long)t << 3) | 4);
		EXPECT_EQ(mte_node_type(e), t);
		EXPECT_EQ(mte_to_node(e), b.n);
		EXPECT_EQ(ma_is_leaf(t), t < maple_range_64);
		// The root word is an XArray node entry; bit 1 comes off again.
		EXPECT_TRUE(xa_is_node(mte_mk_root(e)));
		EXPECT_EQ(mte_safe_root(mte_mk_root(e)), e);
	}
	EXPECT_EQ(mt_slots[maple_arange_64], 10);
	EXPECT_EQ(mt_pivots[maple_leaf_64], 15);
	EXPECT_EQ(mt_min_slots[maple_range_64], 6);
	EXPECT_EQ(mt_min_slots[maple_arange_64], 4);
}

TEST(MapleNodes, ParentWords)
{
	node_buf parent, child;
	struct maple_tree mt;
	MA_STATE(mas, &mt, 0, 0);

	mt_init_flags(&mt, 0);
	// A root names the tree with bit 0; its slot reads as 0.
	child.n->parent = ma_root_parent(&mt);
	EXPECT_TRUE(ma_is_root(child.n));
	EXPECT_EQ(mte_parent_slot(mt_mk_node(child.n, maple_leaf_64)), 0);

	for (unsigned char slot : {0, 1, 9, 15}) {
		struct maple_enode *ce = mt_mk_node(child.n, maple_leaf_64);

		mte_set_parent(ce, mt_mk_node(parent.n, maple_range_64), slot);
		EXPECT_EQ((unsigned long)child.n->parent, (unsigned long)parent.n | ((unsigned long)slot << 3) | 6);
		EXPECT_FALSE(ma_is_root(child.n));
		EXPECT_EQ(mte_parent(ce), parent.n);
		EXPECT_EQ(mte_parent_slot(ce), slot);
		mt.ma_flags = 0;
		EXPECT_EQ(mas_parent_type(&mas, ce), maple_range_64);
		mt.ma_flags = MT_FLAGS_ALLOC_RANGE;
		EXPECT_EQ(mas_parent_type(&mas, ce), maple_arange_64);
	}

	// Bit 1 clear: the slot sits in bits 2-7 and the kind decodes to 0.
	child.n->parent = (struct maple_pnode *)((unsigned long)parent.n | (5UL << 2));
	EXPECT_EQ(mte_parent_slot(mt_mk_node(child.n, maple_leaf_64)), 5);
	EXPECT_EQ(mas_parent_type(&mas, mt_mk_node(child.n, maple_leaf_64)), maple_dense);
}

TEST(MapleNodes, DeadMark)
{
	node_buf b;
	struct maple_enode *e = mt_mk_node(b.n, maple_leaf_64);

	b.n->parent = (struct maple_pnode *)0x1001;
	EXPECT_FALSE(mte_dead_node(e));
	mte_set_node_dead(e);
	EXPECT_TRUE(mte_dead_node(e));
	EXPECT_EQ((unsigned long)b.n->parent & ~255UL, (unsigned long)b.n);
}

TEST(MapleNodes, DataEnd)
{
	node_buf b;
	unsigned long *piv = b.n->mr64.pivot;
	const unsigned long max = 1000;

	// Not full: the metadata tells.
	ma_set_meta(b.n, maple_leaf_64, 0, 7);
	EXPECT_EQ(ma_data_end(b.n, maple_leaf_64, piv, max), 7);

	// Pivot 14 written: full, metadata not consulted.
	for (int i = 0; i < 15; i++)
		piv[i] = 10 * (i + 1);
	EXPECT_EQ(ma_data_end(b.n, maple_leaf_64, piv, 150), 14) << "15 entries, the last ends at max";
	EXPECT_EQ(ma_data_end(b.n, maple_leaf_64, piv, max), 15) << "16 entries, slot 15 runs to max";

	// Allocation-range nodes always use the metadata.
	ma_set_meta(b.n, maple_arange_64, 3, 6);
	EXPECT_EQ(ma_data_end(b.n, maple_arange_64, b.n->ma64.pivot, max), 6);
	EXPECT_EQ(ma_meta_gap(b.n, maple_arange_64), 3);
}

TEST(MapleNodes, LeafMetadataRecordsImpliedNull)
{
	node_buf b;
	struct maple_tree mt;
	MA_STATE(mas, &mt, 0, 0);

	mt_init(&mt);
	mas.max = 100;
	b.n->mr64.pivot[0] = 10;
	b.n->mr64.pivot[1] = 20;
	// The last written pivot is below max: an implied NULL follows.
	mas_leaf_set_meta(&mas, b.n, maple_leaf_64, 1);
	EXPECT_EQ(b.n->mr64.meta.end, 2);
	b.n->mr64.pivot[1] = 100;
	mas_leaf_set_meta(&mas, b.n, maple_leaf_64, 1);
	EXPECT_EQ(b.n->mr64.meta.end, 1);
}

DEFINE_MTREE(static_tree);

TEST(MapleNodes, StaticTreeStartsEmpty)
{
	EXPECT_TRUE(mtree_empty(&static_tree));
	EXPECT_EQ(static_tree.ma_flags, 0u);
	EXPECT_FALSE(spin_is_locked(&static_tree.ma_lock));
}

TEST(MapleNodes, ErrorCursor)
{
	struct maple_tree mt;
	MA_STATE(mas, &mt, 0, 0);

	mt_init(&mt);
	EXPECT_FALSE(mas_is_err(&mas));
	mas.node = MA_ERROR(-ENOMEM);
	EXPECT_EQ((unsigned long)mas.node, (unsigned long)((-12L << 2) + 2));
	EXPECT_TRUE(mas_is_err(&mas));
	EXPECT_EQ(xa_err(mas.node), -ENOMEM);
	for (struct maple_enode *m : {MAS_START, MAS_ROOT, MAS_NONE, MAS_PAUSE}) {
		mas.node = m;
		EXPECT_FALSE(mas_is_err(&mas));
	}
}

} // namespace
