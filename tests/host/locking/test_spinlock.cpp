// Queued spinlocks and reader-writer spinlocks on host threads: mutual
// exclusion under contention, and the lock-word transitions of the slow
// paths, stepped from prepared states by a test thread that plays the
// other lockers.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "locking_support.h"

#include <arch/qspinlock.h>
#include <orvek/preempt.h>
#include <orvek/spinlock.h>

#include "mcs_spinlock.h"

namespace {

u32 word(const struct qspinlock *l)
{
	return (u32)__atomic_load_n(&l->val.counter, __ATOMIC_ACQUIRE);
}

bool word_becomes(const struct qspinlock *l, u32 v)
{
	return lt::wait_until([&] { return word(l) == v; });
}

// Holds for a while: a waiter that must not move does not.
bool word_stays(const struct qspinlock *l, u32 v)
{
	for (int i = 0; i < 20; i++) {
		if (word(l) != v)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

struct virt_key_setting {
	bool saved = static_key_enabled(&virt_spin_lock_key);
	explicit virt_key_setting(bool on) { virt_spin_lock_key_set(on); }
	~virt_key_setting() { virt_spin_lock_key_set(saved); }
};

int node_count(unsigned int cpu)
{
	return __atomic_load_n(&per_cpu_ptr(&qnodes[0].mcs, cpu)->count, __ATOMIC_ACQUIRE);
}

// A locker on its own CPU: takes the lock, reports, and releases it when
// told to.
struct locker {
	raw_spinlock_t *lock;
	unsigned int cpu;
	int preset_nesting;
	std::atomic<bool> held{false}, release{false};
	std::thread th;

	locker(raw_spinlock_t *l, unsigned int c, int nesting = 0) : lock(l), cpu(c), preset_nesting(nesting)
	{
		th = std::thread([this] {
			lt::set_cpu(cpu);
			per_cpu_ptr(&qnodes[0].mcs, cpu)->count = preset_nesting;
			raw_spin_lock(lock);
			held = true;
			lt::wait_until([this] { return release.load(); });
			raw_spin_unlock(lock);
			per_cpu_ptr(&qnodes[0].mcs, cpu)->count = 0;
		});
	}
	void finish()
	{
		release = true;
		th.join();
	}
};

} // namespace

// The test thread is CPU 0 and plays the holder and pending waiter whose
// bits it writes; the waiters under test run on CPUs 1 and 2.
TEST(QueuedSpinlock, WordTransitionsFromPreparedStates)
{
	virt_key_setting key(false);
	lt::set_cpu(0);
	const u32 tail1 = encode_tail(1, 0), tail2 = encode_tail(2, 0);

	{
		SCOPED_TRACE("one holder, one waiter: pending bit, no queue node");
		raw_spinlock_t l = {};
		atomic_set(&l.raw_lock.val, 0x001);
		locker w(&l, 1);
		ASSERT_TRUE(word_becomes(&l.raw_lock, 0x101));
		EXPECT_EQ(node_count(1), 0);
		__atomic_store_n(&l.raw_lock.locked, 0, __ATOMIC_RELEASE); // 0x100
		ASSERT_TRUE(word_becomes(&l.raw_lock, 0x001));
		EXPECT_TRUE(lt::wait_until([&] { return w.held.load(); }));
		w.finish();
		EXPECT_EQ(word(&l.raw_lock), 0u);
	}
	{
		SCOPED_TRACE("holder and pending waiter: third queues, waits for both to clear");
		raw_spinlock_t l = {};
		atomic_set(&l.raw_lock.val, 0x101);
		locker w(&l, 1);
		ASSERT_TRUE(word_becomes(&l.raw_lock, tail1 | 0x101));
		EXPECT_EQ(node_count(1), 1);
		__atomic_store_n(&l.raw_lock.locked, 0, __ATOMIC_RELEASE);
		EXPECT_TRUE(word_stays(&l.raw_lock, tail1 | 0x100));
		__atomic_store_n(&l.raw_lock.locked_pending, 0x001, __ATOMIC_RELEASE);
		EXPECT_TRUE(word_stays(&l.raw_lock, tail1 | 0x001));
		EXPECT_FALSE(w.held.load());
		// The last waiter clears the tail as it takes the lock.
		__atomic_store_n(&l.raw_lock.locked, 0, __ATOMIC_RELEASE);
		ASSERT_TRUE(word_becomes(&l.raw_lock, 0x001));
		EXPECT_TRUE(lt::wait_until([&] { return w.held.load(); }));
		w.finish();
		EXPECT_EQ(word(&l.raw_lock), 0u);
		EXPECT_EQ(node_count(1), 0);
	}
	{
		SCOPED_TRACE("head with a successor: sets locked, hands the head over");
		raw_spinlock_t l = {};
		atomic_set(&l.raw_lock.val, 0x101);
		locker w1(&l, 1);
		ASSERT_TRUE(word_becomes(&l.raw_lock, tail1 | 0x101));
		locker w2(&l, 2);
		ASSERT_TRUE(word_becomes(&l.raw_lock, tail2 | 0x101));
		__atomic_store_n(&l.raw_lock.locked_pending, 0, __ATOMIC_RELEASE);
		ASSERT_TRUE(lt::wait_until([&] { return w1.held.load(); }));
		EXPECT_EQ(word(&l.raw_lock), tail2 | 0x001);
		EXPECT_FALSE(w2.held.load());
		w1.finish();
		ASSERT_TRUE(lt::wait_until([&] { return w2.held.load(); }));
		EXPECT_EQ(word(&l.raw_lock), 0x001u);
		w2.finish();
		EXPECT_EQ(word(&l.raw_lock), 0u);
	}
	{
		SCOPED_TRACE("fifth nesting level: spins with trylock, never queues");
		raw_spinlock_t l = {};
		atomic_set(&l.raw_lock.val, 0x101);
		locker w(&l, 1, 4);
		ASSERT_TRUE(lt::wait_until([&] { return node_count(1) == 5; }));
		EXPECT_TRUE(word_stays(&l.raw_lock, 0x101));
		atomic_set(&l.raw_lock.val, 0);
		ASSERT_TRUE(lt::wait_until([&] { return w.held.load(); }));
		EXPECT_EQ(word(&l.raw_lock), 0x001u);
		EXPECT_EQ(node_count(1), 4);
		w.finish();
	}
}

TEST(QueuedSpinlock, GuestFallbackSpinsOnTheWordOnly)
{
	virt_key_setting key(true);
	lt::set_cpu(0);
	raw_spinlock_t l = {};
	atomic_set(&l.raw_lock.val, 0x001);
	locker w(&l, 1);
	EXPECT_TRUE(word_stays(&l.raw_lock, 0x001));
	EXPECT_EQ(node_count(1), 0);
	atomic_set(&l.raw_lock.val, 0);
	ASSERT_TRUE(lt::wait_until([&] { return w.held.load(); }));
	EXPECT_EQ(word(&l.raw_lock), 0x001u);
	w.finish();
}

// A plain counter loses no update under every entry family, with the
// queue and with the test-and-set fallback.
TEST(QueuedSpinlock, MutualExclusionUnderContention)
{
	struct family {
		const char *name;
		void (*lock)(raw_spinlock_t *, unsigned long *);
		void (*unlock)(raw_spinlock_t *, unsigned long);
	};
	static const family families[] = {
		{"plain", [](raw_spinlock_t *l, unsigned long *) { raw_spin_lock(l); },
		 [](raw_spinlock_t *l, unsigned long) { raw_spin_unlock(l); }},
		{"irqsave", [](raw_spinlock_t *l, unsigned long *f) { raw_spin_lock_irqsave(l, *f); },
		 [](raw_spinlock_t *l, unsigned long f) { raw_spin_unlock_irqrestore(l, f); }},
		{"bh", [](raw_spinlock_t *l, unsigned long *) { raw_spin_lock_bh(l); },
		 [](raw_spinlock_t *l, unsigned long) { raw_spin_unlock_bh(l); }},
		{"trylock", [](raw_spinlock_t *l, unsigned long *) { while (!raw_spin_trylock(l)) std::this_thread::yield(); },
		 [](raw_spinlock_t *l, unsigned long) { raw_spin_unlock(l); }},
	};
	const int threads = 4, rounds = 20000;
	for (bool virt : {false, true}) {
		virt_key_setting key(virt);
		for (const family &f : families) {
			SCOPED_TRACE(f.name);
			raw_spinlock_t l = {};
			long counter = 0;
			std::vector<std::thread> ts;
			for (int i = 0; i < threads; i++)
				ts.emplace_back([&, i] {
					lt::set_cpu(1 + i);
					for (int r = 0; r < rounds; r++) {
						unsigned long flags = 0;
						f.lock(&l, &flags);
						EXPECT_EQ(irqs_disabled(), false || f.lock == families[1].lock);
						counter = counter + 1;
						f.unlock(&l, flags);
					}
					EXPECT_EQ(preempt_count(), 0);
					EXPECT_FALSE(irqs_disabled());
				});
			for (auto &t : ts)
				t.join();
			EXPECT_EQ(counter, (long)threads * rounds);
			EXPECT_EQ(word(&l.raw_lock), 0u);
			for (int i = 0; i < threads; i++)
				EXPECT_EQ(node_count(1 + i), 0);
		}
	}
}

TEST(QueuedSpinlock, EntryRulesAndLockText)
{
	lt::set_cpu(0);
	raw_spinlock_t l = {};
	raw_spin_lock(&l);
	EXPECT_EQ(preempt_count(), 1);
	EXPECT_EQ(raw_spin_trylock(&l), 0);
	EXPECT_EQ(raw_spin_trylock_bh(&l), 0);
	EXPECT_EQ(preempt_count(), 1);
	raw_spin_unlock(&l);
	EXPECT_EQ(preempt_count(), 0);

	unsigned long outer, inner;
	local_irq_save(outer);
	raw_spin_lock_irqsave(&l, inner);
	raw_spin_unlock_irqrestore(&l, inner);
	EXPECT_TRUE(irqs_disabled());
	local_irq_restore(outer);
	EXPECT_FALSE(irqs_disabled());
	raw_spin_lock_irq(&l);
	EXPECT_TRUE(irqs_disabled());
	raw_spin_unlock_irq(&l);
	EXPECT_FALSE(irqs_disabled());

	EXPECT_TRUE(in_lock_functions((unsigned long)_raw_spin_lock));
	EXPECT_TRUE(in_lock_functions((unsigned long)queued_write_lock_slowpath));
	EXPECT_FALSE(in_lock_functions((unsigned long)in_lock_functions));
}

// ---- reader-writer spinlocks ----

namespace {
u32 cnts(rwlock_t *rw)
{
	return (u32)atomic_read(&rw->raw_lock.cnts);
}
} // namespace

TEST(QueuedRwlock, WriterWaitsForReadersAndLaterReadersQueue)
{
	virt_key_setting key(false);
	lt::set_cpu(0);
	rwlock_t rw;
	rwlock_init(&rw);
	std::atomic<int> stage{0};
	std::atomic<bool> writer_in{false}, reader3_in{false};

	// Two readers (CPUs 1, 2) hold the lock.
	std::vector<std::thread> readers;
	for (unsigned cpu : {1u, 2u})
		readers.emplace_back([&, cpu] {
			lt::set_cpu(cpu);
			read_lock(&rw);
			lt::wait_until([&] { return stage.load() >= 1; });
			read_unlock(&rw);
		});
	ASSERT_TRUE(lt::wait_until([&] { return cnts(&rw) == 0x400; }));

	std::thread writer([&] {
		lt::set_cpu(3);
		write_lock(&rw);
		writer_in = true;
		lt::wait_until([&] { return stage.load() >= 2; });
		write_unlock(&rw);
	});
	ASSERT_TRUE(lt::wait_until([&] { return cnts(&rw) == 0x500; }));

	// A task-context reader may not pass the waiting writer.
	std::thread reader3([&] {
		lt::set_cpu(4);
		read_lock(&rw);
		reader3_in = true;
		read_unlock(&rw);
	});
	ASSERT_TRUE(lt::wait_until([&] { return queued_spin_is_contended(&rw.raw_lock.wait_lock); }));
	EXPECT_EQ(cnts(&rw), 0x500u);
	EXPECT_FALSE(reader3_in.load());

	// Nor may a trylock, which leaves the count as it was.
	EXPECT_EQ(read_trylock(&rw), 0);
	EXPECT_EQ(cnts(&rw), 0x500u);
	EXPECT_EQ(preempt_count(), 0);

	// An interrupt-context reader passes it.
	preempt_count_add(HARDIRQ_OFFSET);
	read_lock(&rw);
	EXPECT_EQ(cnts(&rw), 0x700u);
	read_unlock(&rw);
	preempt_count_sub(HARDIRQ_OFFSET);

	stage = 1;
	for (auto &t : readers)
		t.join();
	ASSERT_TRUE(lt::wait_until([&] { return writer_in.load(); }));
	EXPECT_EQ(cnts(&rw) & 0xff, 0xffu);
	EXPECT_FALSE(reader3_in.load());
	stage = 2;
	writer.join();
	reader3.join();
	EXPECT_TRUE(reader3_in.load());
	EXPECT_EQ(cnts(&rw), 0u);
}

TEST(QueuedRwlock, WriteTrylockFailsWhileAnyReaderIsCounted)
{
	lt::set_cpu(0);
	rwlock_t rw;
	rwlock_init(&rw);
	for (u32 c : {0x200u, 0x100u, 0x0ffu, 0x300u}) {
		atomic_set(&rw.raw_lock.cnts, (int)c);
		EXPECT_EQ(write_trylock(&rw), 0) << std::hex << c;
		EXPECT_EQ(cnts(&rw), c);
	}
	atomic_set(&rw.raw_lock.cnts, 0);
	EXPECT_EQ(write_trylock(&rw), 1);
	write_unlock(&rw);
	EXPECT_EQ(preempt_count(), 0);
}

// Readers never see a half-written record.
TEST(QueuedRwlock, ReadersSeeWholeRecords)
{
	for (bool virt : {false, true}) {
		virt_key_setting key(virt);
		rwlock_t rw;
		rwlock_init(&rw);
		struct {
			long a, b;
		} rec = {0, 0};
		std::atomic<bool> stop{false};
		std::atomic<long> torn{0}, reads{0};
		std::vector<std::thread> ts;
		for (int i = 0; i < 2; i++)
			ts.emplace_back([&, i] {
				lt::set_cpu(1 + i);
				lt::wait_until([&] { return reads.load() > 10; });
				for (long n = 1; n <= 5000; n++) {
					write_lock(&rw);
					rec.a = n;
					std::atomic_signal_fence(std::memory_order_seq_cst);
					rec.b = -n;
					write_unlock(&rw);
				}
			});
		for (int i = 0; i < 3; i++)
			ts.emplace_back([&, i] {
				lt::set_cpu(3 + i);
				while (!stop) {
					read_lock(&rw);
					if (rec.a != -rec.b)
						torn++;
					read_unlock(&rw);
					reads++;
				}
			});
		ts[0].join();
		ts[1].join();
		stop = true;
		for (size_t i = 2; i < ts.size(); i++)
			ts[i].join();
		EXPECT_EQ(torn.load(), 0);
		EXPECT_GT(reads.load(), 0);
		EXPECT_EQ(cnts(&rw), 0u);
	}
}
