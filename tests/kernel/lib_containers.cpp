// The allocation-free containers inside the booted kernel, under the
// kernel's own flags: bit search and bitmaps, sort and binary search,
// red-black and interval trees, timer queues, list sort, priority lists,
// lock-less lists and FIFOs over static buffers.
#include <orvek/bitmap.h>
#include <orvek/bsearch.h>
#include <orvek/errno.h>
#include <orvek/find.h>
#include <orvek/interval_tree.h>
#include <orvek/kernel.h>
#include <orvek/kfifo.h>
#include <orvek/ktest.h>
#include <orvek/list_sort.h>
#include <orvek/llist.h>
#include <orvek/plist.h>
#include <orvek/rbtree.h>
#include <orvek/rbtree_augmented.h>
#include <orvek/sort.h>
#include <orvek/sprintf.h>
#include <orvek/timerqueue.h>

namespace {

// A small deterministic generator: no allocation, same sequence each boot.
struct lcg {
	u64 s;
	u32 next()
	{
		s = s * 6364136223846793005ULL + 1442695040888963407ULL;
		return (u32)(s >> 33);
	}
};

int cmp_u32(const void *a, const void *b)
{
	u32 x = *(const u32 *)a, y = *(const u32 *)b;
	return (x > y) - (x < y);
}

} // namespace

KTEST(lib_containers, bit_search)
{
	static unsigned long map[BITS_TO_LONGS(4097)];
	unsigned int n = 4097, bit, count = 0;

	bitmap_zero(map, n);
	KT_EXPECT_EQ(find_first_bit(map, n), n);
	KT_EXPECT_EQ(find_first_zero_bit(map, n), 0);
	for (unsigned int i = 0; i < n; i += 7)
		__set_bit(i, map);
	for_each_set_bit(bit, map, n) {
		KT_EXPECT_EQ(bit % 7, 0);
		count++;
	}
	KT_EXPECT_EQ(count, 586);
	KT_EXPECT_EQ(bitmap_weight(map, n), 586);
	KT_EXPECT_EQ(find_last_bit(map, n), 4095);
	KT_EXPECT_EQ(find_nth_bit(map, n, 100), 700);
	KT_EXPECT_EQ(find_next_bit(map, n, 4096), n);
	KT_EXPECT_EQ(find_next_zero_bit(map, n, 0), 1);

	unsigned long clump = 0;
	unsigned long m2[2] = {1UL << 13, 0};
	KT_EXPECT_EQ(find_next_clump8(&clump, m2, 128, 0), 8);
	KT_EXPECT_EQ(clump, 0x20);
}

KTEST(lib_containers, bitmap_text)
{
	unsigned long map[2];
	char buf[64];

	KT_EXPECT_EQ(bitmap_parselist("0-3,8,64-66:2/3", map, 128), 0);
	KT_EXPECT_EQ(map[0], 0x10fUL);
	KT_EXPECT_EQ(map[1], 0x3UL);
	KT_EXPECT_EQ(scnprintf(buf, sizeof(buf), "%*pbl", 128, map), 11);
	KT_EXPECT_STREQ(buf, "0-3,8,64-65");
	KT_EXPECT_EQ(bitmap_parse("3,00000000,0000010f", ~0U, map, 128), 0);
	KT_EXPECT_EQ(map[0], 0x10fUL);
	KT_EXPECT_EQ(map[1], 0x3UL);
	KT_EXPECT_EQ(bitmap_parselist("3-8", map, 8), -ERANGE);
	KT_EXPECT_EQ(bitmap_parse("012345678", ~0U, map, 32), -EOVERFLOW);
}

KTEST(lib_containers, sort_and_bsearch)
{
	static u32 a[2000];
	lcg rng = {1};

	for (u32 &x : a)
		x = rng.next() % 500;
	sort(a, ARRAY_SIZE(a), sizeof(a[0]), cmp_u32, nullptr);
	bool sorted = true;
	for (size_t i = 1; i < ARRAY_SIZE(a); i++)
		sorted &= a[i - 1] <= a[i];
	KT_EXPECT(sorted);
	static const u32 keys[] = {0, 17, 250, 499};
	for (u32 key : keys) {
		u32 *hit = (u32 *)bsearch(&key, a, ARRAY_SIZE(a), sizeof(a[0]), cmp_u32);
		bool present = false;
		for (u32 x : a)
			present |= x == key;
		KT_EXPECT_EQ(hit != nullptr, present);
		if (hit)
			KT_EXPECT_EQ(*hit, key);
	}
	u32 key = 1000;
	KT_EXPECT(!bsearch(&key, a, ARRAY_SIZE(a), sizeof(a[0]), cmp_u32));
}

namespace {

struct knode {
	struct rb_node rb;
	u32 key;
};

// Black height of the subtree, or -1 on a broken rule.
int rb_check(struct rb_node *n, struct rb_node *parent)
{
	if (!n)
		return 1;
	if (rb_parent(n) != parent)
		return -1;
	if (rb_is_red(n) && ((n->rb_left && rb_is_red(n->rb_left)) || (n->rb_right && rb_is_red(n->rb_right))))
		return -1;
	int l = rb_check(n->rb_left, n), r = rb_check(n->rb_right, n);
	if (l < 0 || l != r)
		return -1;
	return l + (rb_is_black(n) ? 1 : 0);
}

} // namespace

KTEST(lib_containers, rbtree)
{
	static knode nodes[1000];
	struct rb_root_cached root = RB_ROOT_CACHED;
	for (u32 i = 0; i < 1000; i++) {
		nodes[i].key = i + 1;
		struct rb_node **link = &root.rb_root.rb_node, *parent = nullptr;
		bool leftmost = true;
		while (*link) {
			parent = *link;
			if (nodes[i].key < rb_entry(parent, knode, rb)->key) {
				link = &parent->rb_left;
			} else {
				link = &parent->rb_right;
				leftmost = false;
			}
		}
		rb_link_node(&nodes[i].rb, parent, link);
		rb_insert_color_cached(&nodes[i].rb, &root, leftmost);
	}
	KT_EXPECT(rb_check(root.rb_root.rb_node, nullptr) > 0);
	u32 expect = 1;
	bool ordered = true;
	for (struct rb_node *n = rb_first_cached(&root); n; n = rb_next(n))
		ordered &= rb_entry(n, knode, rb)->key == expect++;
	KT_EXPECT(ordered);
	KT_EXPECT_EQ(expect, 1001);

	// 389 is prime to 1000: every node once, in a scattered order.
	bool valid = true;
	for (u32 i = 0; i < 1000; i++) {
		rb_erase_cached(&nodes[(i * 389) % 1000].rb, &root);
		if (i % 50 == 0)
			valid &= rb_check(root.rb_root.rb_node, nullptr) > 0;
	}
	KT_EXPECT(valid);
	KT_EXPECT(RB_EMPTY_ROOT(&root.rb_root));
}

KTEST(lib_containers, interval_tree_and_timerqueue)
{
	static struct interval_tree_node iv[3];
	struct rb_root_cached root = RB_ROOT_CACHED;
	unsigned long bounds[3][2] = {{1, 5}, {3, 7}, {10, 12}};
	for (int i = 0; i < 3; i++) {
		iv[i].start = bounds[i][0];
		iv[i].last = bounds[i][1];
		interval_tree_insert(&iv[i], &root);
	}
	struct interval_tree_node *n = interval_tree_iter_first(&root, 6, 9);
	KT_EXPECT(n == &iv[1]);
	KT_EXPECT(!interval_tree_iter_next(n, 6, 9));
	KT_EXPECT(!interval_tree_iter_first(&root, 0, 0));
	int found = 0;
	for (n = interval_tree_iter_first(&root, 5, 10); n; n = interval_tree_iter_next(n, 5, 10))
		found++;
	KT_EXPECT_EQ(found, 3);

	struct timerqueue_head head;
	static struct timerqueue_node tq[3];
	timerqueue_init_head(&head);
	for (auto &x : tq)
		timerqueue_init(&x);
	tq[0].expires = 300;
	tq[1].expires = 100;
	tq[2].expires = 100;
	KT_EXPECT(timerqueue_add(&head, &tq[0]));
	KT_EXPECT(timerqueue_add(&head, &tq[1]));
	KT_EXPECT(!timerqueue_add(&head, &tq[2]));
	KT_EXPECT(timerqueue_getnext(&head) == &tq[1]);
	KT_EXPECT(timerqueue_iterate_next(&tq[1]) == &tq[2]);
	KT_EXPECT(timerqueue_del(&head, &tq[1]));
	KT_EXPECT(timerqueue_del(&head, &tq[2]));
	KT_EXPECT(!timerqueue_del(&head, &tq[0]));
	KT_EXPECT(!timerqueue_node_queued(&tq[0]));
}

namespace {

struct lrec {
	struct list_head link;
	u32 key;
	u32 seq;
};

int cmp_lrec(void *, const struct list_head *a, const struct list_head *b)
{
	return (int)container_of((struct list_head *)a, lrec, link)->key -
	       (int)container_of((struct list_head *)b, lrec, link)->key;
}

} // namespace

KTEST(lib_containers, list_sort_and_plist)
{
	static lrec recs[3000];
	LIST_HEAD(head);
	lcg rng = {3};

	for (u32 i = 0; i < ARRAY_SIZE(recs); i++) {
		recs[i].key = rng.next() % 100;
		recs[i].seq = i;
		list_add_tail(&recs[i].link, &head);
	}
	list_sort(nullptr, &head, cmp_lrec);
	bool stable = true;
	u32 count = 0;
	lrec *prev = nullptr, *pos;
	list_for_each_entry(pos, &head, link) {
		if (prev)
			stable &= prev->key < pos->key || (prev->key == pos->key && prev->seq < pos->seq);
		prev = pos;
		count++;
	}
	KT_EXPECT(stable);
	KT_EXPECT_EQ(count, 3000);

	PLIST_HEAD(ph);
	static struct plist_node pn[4];
	int prios[4] = {5, 3, 5, 1};
	for (int i = 0; i < 4; i++) {
		plist_node_init(&pn[i], prios[i]);
		plist_add(&pn[i], &ph);
	}
	KT_EXPECT(plist_first(&ph) == &pn[3]);
	KT_EXPECT(plist_last(&ph) == &pn[2]);
	plist_requeue(&pn[0], &ph);
	KT_EXPECT(plist_last(&ph) == &pn[0]);
	plist_del(&pn[2], &ph);
	KT_EXPECT(!list_empty(&pn[0].prio_list));
}

KTEST(lib_containers, llist_and_kfifo)
{
	static struct llist_node ln[3];
	LLIST_HEAD(lh);
	KT_EXPECT(llist_add(&ln[0], &lh));
	KT_EXPECT(!llist_add(&ln[1], &lh));
	KT_EXPECT(!llist_add(&ln[2], &lh));
	KT_EXPECT(llist_del_first(&lh) == &ln[2]);
	struct llist_node *all = llist_reverse_order(llist_del_all(&lh));
	KT_EXPECT(all == &ln[0]);
	KT_EXPECT(all->next == &ln[1]);

	static u32 store[8];
	struct __kfifo f;
	KT_EXPECT_EQ(__kfifo_init(&f, store, sizeof(store), sizeof(u32)), 0);
	f.in = f.out = 0xfffffffeu;
	u32 in[5] = {1, 2, 3, 4, 5}, out[8] = {};
	KT_EXPECT_EQ(__kfifo_in(&f, in, 5), 5);
	KT_EXPECT_EQ(__kfifo_out(&f, out, 8), 5);
	KT_EXPECT_EQ(out[4], 5);
	KT_EXPECT_EQ(f.in, 3);

	static unsigned char bytes[16];
	KT_EXPECT_EQ(__kfifo_init(&f, bytes, sizeof(bytes), 1), 0);
	KT_EXPECT_EQ(__kfifo_in_r(&f, "abc", 3, 1), 3);
	char rec[8] = {};
	KT_EXPECT_EQ(__kfifo_out_r(&f, rec, 2, 1), 2);
	KT_EXPECT_EQ(f.in, f.out);
}
