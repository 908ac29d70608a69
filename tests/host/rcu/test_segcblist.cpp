// The segmented callback list against a plain model: each callback is
// done, waiting for a grace-period number, or not yet assigned one.
#include <gtest/gtest.h>

#include <orvek/rcu_segcblist.h>

#include <deque>
#include <random>
#include <vector>

#include "kernel/rcu/rcu.h"

namespace {

enum : int { kDone = -1, kNone = -2 };

struct Cb {
	rcu_head head;
	int id;
};

struct ModelCb {
	int id;
	int tag;  // kDone, kNone or an index into the grace-period numbers
};

struct Fixture {
	rcu_segcblist list;
	std::deque<ModelCb> model;
	std::vector<Cb> pool = std::vector<Cb>(4096);
	int next_id = 0;
	unsigned long base = (unsigned long)-40;  // wraps through 0 during the run

	Fixture()
	{
		list.flags = 0;
		rcu_segcblist_init(&list);
	}
	unsigned long seq_of(int tag) const
	{
		return base + 4UL * (unsigned long)tag;
	}
	rcu_head *fresh()
	{
		Cb *c = &pool.at((size_t)next_id);
		c->id = next_id++;
		return &c->head;
	}
	static int id_of(rcu_head *h)
	{
		return reinterpret_cast<Cb *>(h)->id;
	}

	// The list's view, one entry per callback, checked for consistency.
	std::vector<ModelCb> observe()
	{
		std::vector<ModelCb> out;
		long seglen[RCU_CBLIST_NSEGS] = {};
		rcu_head **pp = &list.head;
		int seg = 0;
		while (seg < RCU_CBLIST_NSEGS && list.tails[seg] == pp)
			seg++;
		for (rcu_head *h = list.head; h; h = h->next) {
			EXPECT_LT(seg, RCU_CBLIST_NSEGS);
			int tag = seg == RCU_DONE_TAIL ? kDone : seg == RCU_NEXT_TAIL ? kNone : -100;
			if (tag == -100)
				tag = (int)((long)(list.gp_seq[seg] - base) / 4);
			out.push_back({id_of(h), tag});
			seglen[seg]++;
			pp = &h->next;
			while (seg < RCU_CBLIST_NSEGS && list.tails[seg] == pp)
				seg++;
		}
		EXPECT_EQ(seg, RCU_CBLIST_NSEGS) << "tails not all at or before the end";
		for (int i = 0; i < RCU_CBLIST_NSEGS; i++)
			EXPECT_EQ(seglen[i], list.seglen[i]) << "segment " << i;
		EXPECT_EQ(rcu_segcblist_n_segment_cbs(&list), (long)out.size());
		return out;
	}
	void check()
	{
		std::vector<ModelCb> got = observe();
		ASSERT_EQ(got.size(), model.size());
		for (size_t i = 0; i < got.size(); i++) {
			EXPECT_EQ(got[i].id, model[i].id) << i;
			EXPECT_EQ(got[i].tag, model[i].tag) << "callback " << got[i].id;
		}
		EXPECT_EQ(rcu_segcblist_empty(&list), model.empty());
	}

	void enqueue()
	{
		rcu_head *h = fresh();
		rcu_segcblist_enqueue(&list, h);
		model.push_back({id_of(h), kNone});
	}
	bool entrain()
	{
		rcu_head *h = fresh();
		bool ok = rcu_segcblist_entrain(&list, h);
		EXPECT_EQ(ok, !model.empty());
		if (ok)
			model.push_back({id_of(h), model.back().tag});
		return ok;
	}
	void accelerate(int tag)
	{
		std::vector<int> below;
		bool movable = false;
		for (auto &m : model) {
			if (m.tag >= 0 && m.tag < tag) {
				if (below.empty() || below.back() != m.tag)
					below.push_back(m.tag);
			} else if (m.tag != kDone) {
				movable = true;
			}
		}
		bool expect = below.size() < 2 && movable;
		EXPECT_EQ(rcu_segcblist_accelerate(&list, seq_of(tag)), expect);
		if (expect)
			for (auto &m : model)
				if (m.tag == kNone || m.tag >= tag)
					m.tag = tag;
	}
	void advance(int tag)
	{
		rcu_segcblist_advance(&list, seq_of(tag));
		for (auto &m : model)
			if (m.tag >= 0 && m.tag <= tag)
				m.tag = kDone;
	}
	// Extract and invoke the done callbacks, as the invocation paths do.
	void invoke_done()
	{
		rcu_cblist done;
		rcu_cblist_init(&done);
		long before = rcu_segcblist_n_cbs(&list);
		rcu_segcblist_extract_done_cbs(&list, &done);
		EXPECT_EQ(rcu_segcblist_n_cbs(&list), before) << "extraction must not change len";
		long n = 0;
		while (rcu_head *h = rcu_cblist_dequeue(&done)) {
			ASSERT_FALSE(model.empty());
			EXPECT_EQ(model.front().tag, kDone);
			EXPECT_EQ(id_of(h), model.front().id);
			model.pop_front();
			n++;
		}
		rcu_segcblist_add_len(&list, -n);
		EXPECT_EQ(rcu_segcblist_n_cbs(&list), (long)model.size());
	}
	void requeue_pending()
	{
		rcu_cblist pend;
		rcu_cblist_init(&pend);
		rcu_segcblist_extract_pend_cbs(&list, &pend);
		rcu_segcblist_insert_pend_cbs(&list, &pend);
		for (auto &m : model)
			if (m.tag != kDone)
				m.tag = kNone;
	}
};

TEST(SegCbList, RandomOperationsMatchModel)
{
	for (unsigned seed = 1; seed <= 20; seed++) {
		Fixture f;
		std::mt19937 rng(seed);
		int completed = 0;  // grace periods ended so far
		for (int step = 0; step < 150 && f.next_id < 4000; step++) {
			switch (rng() % 7) {
			case 0:
			case 1:
				f.enqueue();
				break;
			case 2:
				f.accelerate(completed + 1 + (int)(rng() % 2));
				break;
			case 3:
				completed++;
				f.advance(completed);
				break;
			case 4:
				f.invoke_done();
				break;
			case 5:
				f.entrain();
				break;
			case 6:
				f.requeue_pending();
				break;
			}
			f.check();
			if (HasFailure())
				FAIL() << "seed " << seed << " step " << step;
		}
		f.accelerate(completed + 1);
		f.advance(completed + 2);
		f.invoke_done();
		f.check();
	}
}

TEST(SegCbList, EntrainEdgeCases)
{
	Fixture f;
	EXPECT_FALSE(f.entrain());  // empty: nothing queued
	EXPECT_EQ(rcu_segcblist_n_cbs(&f.list), 0);

	// Only the done segment holds callbacks: the entrained one joins it
	// and runs in the next invocation.
	f.enqueue();
	f.accelerate(1);
	f.advance(1);
	f.check();
	EXPECT_TRUE(f.entrain());
	f.check();
	EXPECT_EQ(f.model.back().tag, kDone);
	f.invoke_done();
	EXPECT_TRUE(rcu_segcblist_empty(&f.list));
}

TEST(SegCbList, AccelerateAndAdvanceEdgeCases)
{
	Fixture f;
	f.enqueue();
	f.accelerate(1);
	f.enqueue();
	f.accelerate(2);
	f.check();
	// Both pending segments already wait for grace periods earlier than
	// 3 and the next segment is empty: no change possible.
	EXPECT_FALSE(rcu_segcblist_accelerate(&f.list, f.seq_of(3)));
	f.check();
	// Advancing to gp_seq[1] moves the wait segment to done and shifts
	// next-ready into wait.
	f.advance(1);
	f.check();
	EXPECT_EQ(f.list.gp_seq[RCU_WAIT_TAIL], f.seq_of(2));
	unsigned long next;
	ASSERT_TRUE(rcu_segcblist_nextgp(&f.list, &next));
	EXPECT_EQ(next, f.seq_of(2));
}

TEST(SegCbList, MergeMovesEverythingAndReenablesSource)
{
	Fixture dst, src;
	src.enqueue();
	src.accelerate(1);
	src.advance(1);  // one done callback
	src.enqueue();
	src.accelerate(2);  // one pending
	dst.enqueue();
	dst.accelerate(1);
	dst.advance(1);
	dst.enqueue();

	rcu_head *src_done = src.list.head;
	rcu_segcblist_merge(&dst.list, &src.list);
	EXPECT_EQ(rcu_segcblist_n_cbs(&dst.list), 4);
	EXPECT_EQ(dst.list.head, src_done) << "source's done callbacks go in front";
	EXPECT_EQ(dst.list.seglen[RCU_DONE_TAIL], 2);
	EXPECT_EQ(dst.list.seglen[RCU_NEXT_TAIL], 2);
	EXPECT_TRUE(rcu_segcblist_empty(&src.list));
	EXPECT_TRUE(rcu_segcblist_is_enabled(&src.list));
	EXPECT_EQ(rcu_segcblist_n_cbs(&src.list), 0);

	// Merging an empty source leaves the destination unchanged.
	rcu_head *head = dst.list.head;
	rcu_segcblist_merge(&dst.list, &src.list);
	EXPECT_EQ(dst.list.head, head);
	EXPECT_EQ(rcu_segcblist_n_cbs(&dst.list), 4);
}

TEST(CbList, FlushEnqueueAndDequeue)
{
	Cb a{}, b{}, c{};
	rcu_cblist s, d;
	rcu_cblist_init(&s);
	rcu_cblist_init(&d);
	a.head.next = nullptr;
	b.head.next = nullptr;
	rcu_cblist_enqueue(&s, &a.head);
	rcu_cblist_enqueue(&s, &b.head);
	rcu_cblist_flush_enqueue(&d, &s, &c.head);
	EXPECT_EQ(d.len, 2);
	EXPECT_EQ(s.len, 1);
	EXPECT_EQ(s.head, &c.head);
	EXPECT_EQ(rcu_cblist_dequeue(&d), &a.head);
	EXPECT_EQ(rcu_cblist_dequeue(&d), &b.head);
	EXPECT_EQ(rcu_cblist_dequeue(&d), nullptr);
	EXPECT_EQ(d.tail, &d.head);
	rcu_cblist_flush_enqueue(&d, &s, nullptr);
	EXPECT_EQ(s.len, 0);
	EXPECT_EQ(s.tail, &s.head);
	EXPECT_EQ(d.head, &c.head);
}

} // namespace
