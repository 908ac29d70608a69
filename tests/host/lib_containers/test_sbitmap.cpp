// Scalable bitmaps: geometry, deferred clears, hints, batches, wake-up
// accounting, text output, and concurrent allocators that must never get
// the same tag.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "containers_support.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/percpu.h>
#include <orvek/sbitmap.h>

namespace {

class Sbitmap : public ::testing::Test {
protected:
	void SetUp() override
	{
		ctest::set_topology({0, 0, 0, 0}, {0, 1, 2, 3}, {0, 0, 0, 0});
		host::set_cpu(0);
	}
};

TEST_F(Sbitmap, Geometry)
{
	struct sbitmap sb = {};
	ASSERT_EQ(sbitmap_init_node(&sb, 10, -1, GFP_KERNEL, -1, false, true), 0);
	EXPECT_EQ(sb.shift, 1u);
	EXPECT_EQ(sb.map_nr, 5u);
	sbitmap_free(&sb);
	ASSERT_EQ(sbitmap_init_node(&sb, 3, -1, GFP_KERNEL, -1, false, true), 0);
	EXPECT_EQ(sb.shift, 6u);
	EXPECT_EQ(sb.map_nr, 1u);
	sbitmap_free(&sb);
	for (auto [depth, shift] : {std::pair{4u, 0u}, {7u, 0u}, {8u, 1u}, {31u, 2u}, {32u, 3u}, {64u, 4u},
				    {255u, 5u}, {256u, 6u}, {100000u, 6u}}) {
		ASSERT_EQ(sbitmap_init_node(&sb, depth, -1, GFP_KERNEL, -1, false, false), 0);
		EXPECT_EQ(sb.shift, shift) << depth;
		sbitmap_free(&sb);
	}
	EXPECT_EQ(sbitmap_init_node(&sb, 100, 7, GFP_KERNEL, -1, false, true), -EINVAL);

	// Depth 0: no words, no hints; a get warns once and fails.
	ASSERT_EQ(sbitmap_init_node(&sb, 0, -1, GFP_KERNEL, -1, false, true), 0);
	EXPECT_EQ(sb.map, nullptr);
	host::printk_clear();
	EXPECT_EQ(sbitmap_get(&sb), -1);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	sbitmap_free(&sb);

	host::kmalloc_fail_nth(1);
	EXPECT_EQ(sbitmap_init_node(&sb, 64, -1, GFP_KERNEL, -1, false, true), -ENOMEM); // hints
	host::kmalloc_fail_nth(2);
	EXPECT_EQ(sbitmap_init_node(&sb, 64, -1, GFP_KERNEL, -1, false, true), -ENOMEM); // words
}

TEST_F(Sbitmap, AllocFreeAndDeferredClear)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 70, 6, false, GFP_KERNEL, -1), 0);
	std::set<int> got;
	for (int i = 0; i < 70; i++) {
		int nr = __sbitmap_queue_get(&sbq);
		ASSERT_GE(nr, 0);
		ASSERT_LT(nr, 70);
		EXPECT_TRUE(got.insert(nr).second);
	}
	EXPECT_EQ(__sbitmap_queue_get(&sbq), -1);
	EXPECT_EQ(sbitmap_weight(&sbq.sb), 70u);

	// A freed bit stays set in word but is no longer busy.
	sbitmap_queue_clear(&sbq, 65, 1);
	EXPECT_TRUE(sbitmap_test_bit(&sbq.sb, 65));
	EXPECT_EQ(sbitmap_weight(&sbq.sb), 69u);
	struct seq_file *m = ctest::new_seq_file();
	sbitmap_bitmap_show(&sbq.sb, m);
	std::string text = ctest::seq_text(m);
	ctest::free_seq_file(m);
	// 70 bits: 8 full bytes, then 6 bits with bit 65 (bit 1 of byte 8) free.
	EXPECT_EQ(text, "00000000: ffff ffff ffff ffff 3d\n");
	// The freed bit comes back after its word's cleared bits are moved.
	EXPECT_EQ(__sbitmap_queue_get(&sbq), 65);
	EXPECT_FALSE(sbq.sb.map[1].cleared);
	for (int nr : got)
		sbitmap_queue_clear(&sbq, nr, 0);
	EXPECT_FALSE(sbitmap_any_bit_set(&sbq.sb));
	sbitmap_queue_free(&sbq);
}

TEST_F(Sbitmap, WakeBatchSizes)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 128, 6, false, GFP_KERNEL, -1), 0);
	EXPECT_EQ(sbq.wake_batch, 8u);
	sbitmap_queue_free(&sbq);
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 20, -1, false, GFP_KERNEL, -1), 0);
	EXPECT_EQ(sbq.wake_batch, 2u);
	sbitmap_queue_free(&sbq);
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 5, -1, false, GFP_KERNEL, -1), 0);
	EXPECT_EQ(sbq.wake_batch, 1u);
	sbitmap_queue_free(&sbq);
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 128, 5, false, GFP_KERNEL, -1), 0);
	sbitmap_queue_min_shallow_depth(&sbq, 1);
	EXPECT_EQ(sbq.wake_batch, 1u);
	sbitmap_queue_recalculate_wake_batch(&sbq, 2);
	EXPECT_EQ(sbq.wake_batch, 8u);
	sbitmap_queue_recalculate_wake_batch(&sbq, 0); // no sharers: one
	EXPECT_EQ(sbq.wake_batch, 8u);
	sbitmap_queue_resize(&sbq, 16);
	EXPECT_EQ(sbq.sb.map_nr, 1u);
	sbitmap_queue_free(&sbq);
}

TEST_F(Sbitmap, WakeUpAccounting)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 32, 3, false, GFP_KERNEL, -1), 0);
	ASSERT_EQ(sbq.wake_batch, 4u);
	int tags[8];
	for (int &t : tags)
		t = __sbitmap_queue_get(&sbq);

	// No waiter: frees are not counted.
	sbitmap_queue_clear(&sbq, tags[0], 0);
	EXPECT_EQ(atomic_read(&sbq.completion_cnt), 0);

	struct sbq_wait w = {};
	init_wait_entry(&w.wait, 0);
	struct sbq_wait_state *ws = &sbq.ws[0];
	sbitmap_prepare_to_wait(&sbq, ws, &w, TASK_UNINTERRUPTIBLE);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 1);
	sbitmap_prepare_to_wait(&sbq, ws, &w, TASK_UNINTERRUPTIBLE); // counted once
	EXPECT_EQ(atomic_read(&sbq.ws_active), 1);
	for (int i = 1; i <= 3; i++)
		sbitmap_queue_clear(&sbq, tags[i], 0);
	EXPECT_EQ(atomic_read(&sbq.completion_cnt), 3);
	EXPECT_EQ(atomic_read(&sbq.wakeup_cnt), 0);
	EXPECT_EQ(atomic_read(&sbq.wake_index), 0);
	sbitmap_queue_clear(&sbq, tags[4], 0); // the fourth wakes queue 0
	EXPECT_EQ(atomic_read(&sbq.wakeup_cnt), 4);
	EXPECT_EQ(atomic_read(&sbq.wake_index), 1);

	struct seq_file *m = ctest::new_seq_file();
	sbitmap_queue_show(&sbq, m);
	std::string text = ctest::seq_text(m);
	ctest::free_seq_file(m);
	EXPECT_NE(text.find("depth=32\nbusy=3\ncleared=5\nbits_per_word=8\nmap_nr=4\nalloc_hint={"),
		  std::string::npos)
		<< text;
	EXPECT_NE(text.find("}\nwake_batch=4\nwake_index=1\nws_active=1\nws={\n\t{.wait=active},\n\t{.wait=inactive},"),
		  std::string::npos)
		<< text;
	EXPECT_NE(text.find("}\nround_robin=0\nmin_shallow_depth=4294967295\n"), std::string::npos) << text;

	sbitmap_finish_wait(&sbq, ws, &w);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 0);
	sbitmap_add_wait_queue(&sbq, ws, &w);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 1);
	sbitmap_del_wait_queue(&w);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 0);
	sbitmap_queue_wake_all(&sbq);
	sbitmap_queue_free(&sbq);
}

TEST_F(Sbitmap, BatchGetAndClear)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 64, 6, false, GFP_KERNEL, -1), 0);
	*per_cpu_ptr(sbq.sb.alloc_hint, 0) = 0;
	__set_bit(0, &sbq.sb.map[0].word);
	__set_bit(1, &sbq.sb.map[0].word);
	unsigned int offset = 99;
	EXPECT_EQ(__sbitmap_queue_get_batch(&sbq, 4, &offset), 0b1111UL);
	EXPECT_EQ(offset, 2u);
	int tags[4] = {2, 3, 4, 5};
	sbitmap_queue_clear_batch(&sbq, 0, tags, 4);
	EXPECT_EQ(sbq.sb.map[0].word, 0b11UL); // straight back into word
	sbitmap_queue_clear_batch(&sbq, 0, tags, 0); // nothing to clear

	// A word without room for the batch is passed over.
	sbq.sb.map[0].word = ~0UL >> 2;
	EXPECT_EQ(__sbitmap_queue_get_batch(&sbq, 4, &offset), 0UL);
	sbq.sb.map[0].word = 0;
	sbitmap_queue_free(&sbq);

	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 64, 6, true, GFP_KERNEL, -1), 0);
	EXPECT_EQ(__sbitmap_queue_get_batch(&sbq, 4, &offset), 0UL); // round robin
	sbitmap_queue_free(&sbq);
}

TEST_F(Sbitmap, RoundRobinOrderAndShallow)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 16, 2, true, GFP_KERNEL, -1), 0);
	EXPECT_EQ(__sbitmap_queue_get(&sbq), 0);
	EXPECT_EQ(__sbitmap_queue_get(&sbq), 1);
	sbitmap_queue_clear(&sbq, 0, 0);
	EXPECT_EQ(__sbitmap_queue_get(&sbq), 2); // not the freed 0
	for (int expect = 3; expect <= 14; expect++)
		EXPECT_EQ(__sbitmap_queue_get(&sbq), expect);
	// After depth - 2 the search starts again at 0.
	EXPECT_EQ(__sbitmap_queue_get(&sbq), 0);
	sbitmap_queue_free(&sbq);

	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 32, 3, false, GFP_KERNEL, -1), 0);
	sbitmap_queue_min_shallow_depth(&sbq, 2);
	std::set<int> got;
	int nr;
	while ((nr = sbitmap_queue_get_shallow(&sbq, 2)) >= 0)
		got.insert(nr);
	EXPECT_EQ(got, (std::set<int>{0, 1, 8, 9, 16, 17, 24, 25}));
	host::printk_clear();
	EXPECT_EQ(sbitmap_queue_get_shallow(&sbq, 1), -1); // below the minimum: warns
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	sbitmap_queue_free(&sbq);
}

// Allocators and freers on several threads and CPUs: a tag is never held
// twice at once, and every tag is free at the end.
TEST_F(Sbitmap, ConcurrentAllocatorsNeverShareATag)
{
	struct sbitmap_queue sbq;
	const unsigned int depth = 100;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, depth, -1, false, GFP_KERNEL, -1), 0);
	std::vector<std::atomic<int>> holder(depth);
	std::atomic<bool> shared{false}, bad{false};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&, t] {
			host::set_cpu(t);
			std::vector<int> held;
			for (int i = 0; i < 30000; i++) {
				if (held.size() < 30 && (i % 3)) {
					unsigned int cpu;
					int nr = sbitmap_queue_get(&sbq, &cpu);
					if (nr < 0)
						continue;
					if ((unsigned)nr >= depth) {
						bad = true;
						continue;
					}
					int expected = 0;
					if (!holder[nr].compare_exchange_strong(expected, t + 1))
						shared = true;
					held.push_back(nr);
				} else if (!held.empty()) {
					int nr = held.back();
					held.pop_back();
					holder[nr] = 0;
					if (i % 7 == 0) {
						sbitmap_queue_clear_batch(&sbq, 0, &nr, 1);
					} else {
						sbitmap_queue_clear(&sbq, nr, t);
					}
				}
			}
			for (int nr : held) {
				holder[nr] = 0;
				sbitmap_queue_clear(&sbq, nr, t);
			}
		});
	}
	for (auto &t : threads)
		t.join();
	EXPECT_FALSE(shared.load());
	EXPECT_FALSE(bad.load());
	EXPECT_EQ(sbitmap_weight(&sbq.sb), 0u);
	sbitmap_queue_free(&sbq);
}

} // namespace
