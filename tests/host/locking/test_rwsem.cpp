// Reader-writer semaphores on host threads.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "locking_support.h"

#include <orvek/errno.h>
#include <orvek/rwsem.h>
#include <orvek/sched.h>

namespace {

long count_of(struct rw_semaphore *s)
{
	return atomic_long_read(&s->count);
}

// A task on its own CPU running fn; the caller learns its descriptor.
struct task_thread {
	std::thread th;
	std::atomic<struct task_struct *> t{nullptr};
	std::atomic<bool> done{false};
	task_thread(unsigned int cpu, std::function<void()> fn)
	{
		th = std::thread([this, cpu, fn] {
			lt::set_cpu(cpu);
			t = lt::task();
			fn();
			done = true;
		});
		lt::wait_until([this] { return t.load() != nullptr; });
	}
	bool asleep() { return lt::wait_until([this] { return lt::sleeping(t.load()); }); }
	void join() { th.join(); }
};

const long BIAS = (long)RWSEM_READER_BIAS;
const long WAITERS = (long)RWSEM_FLAG_WAITERS;
const long WRITER = (long)RWSEM_WRITER_LOCKED;
const long HANDOFF = (long)RWSEM_FLAG_HANDOFF;

} // namespace

TEST(Rwsem, WritersExcludeReadersAndEachOther)
{
	DECLARE_RWSEM(sem);
	struct {
		long a, b;
	} rec = {0, 0};
	std::atomic<long> torn{0};
	std::vector<std::thread> ts;
	for (int i = 0; i < 2; i++)
		ts.emplace_back([&, i] {
			lt::set_cpu(1 + i);
			for (long n = 1; n <= 2000; n++) {
				if (n % 2)
					down_write(&sem);
				else
					ASSERT_EQ(down_write_killable(&sem), 0);
				rec.a = rec.a + 1;
				std::this_thread::yield();
				rec.b = rec.b - 1;
				up_write(&sem);
			}
		});
	for (int i = 0; i < 3; i++)
		ts.emplace_back([&, i] {
			lt::set_cpu(3 + i);
			for (int n = 0; n < 2000; n++) {
				if (n % 3 == 0) {
					if (!down_read_trylock(&sem))
						continue;
				} else {
					down_read(&sem);
				}
				if (rec.a != -rec.b)
					torn++;
				up_read(&sem);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(torn.load(), 0);
	EXPECT_EQ(rec.a, 4000);
	EXPECT_EQ(count_of(&sem), 0);
	EXPECT_TRUE(list_empty(&sem.wait_list));
}

// up_write wakes the writer at the head only; its up_write then grants
// the three queued readers at once.
TEST(Rwsem, UpWriteWakesWriterThenReaderBatch)
{
	lt::set_cpu(0);
	struct task_struct *me = lt::task();
	DECLARE_RWSEM(sem);
	std::atomic<int> stage{0}, readers_in{0};

	down_write(&sem);
	lt::set_on_cpu(me, false);
	task_thread w(1, [&] {
		down_write(&sem);
		stage = 1;
		lt::wait_until([&] { return stage.load() == 2; });
		up_write(&sem);
	});
	ASSERT_TRUE(w.asleep());
	std::vector<task_thread *> rs;
	for (unsigned cpu = 2; cpu < 5; cpu++) {
		rs.push_back(new task_thread(cpu, [&] {
			down_read(&sem);
			readers_in++;
			lt::wait_until([&] { return stage.load() == 3; });
			up_read(&sem);
		}));
		ASSERT_TRUE(rs.back()->asleep());
	}
	EXPECT_EQ(count_of(&sem), WRITER | WAITERS);

	lt::set_on_cpu(me, true);
	up_write(&sem);
	ASSERT_TRUE(lt::wait_until([&] { return stage.load() == 1; }));
	EXPECT_EQ(count_of(&sem), WRITER | WAITERS);
	EXPECT_EQ(readers_in.load(), 0);
	stage = 2;
	ASSERT_TRUE(lt::wait_until([&] { return readers_in.load() == 3; }));
	EXPECT_EQ(count_of(&sem), 3 * BIAS);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	stage = 3;
	w.join();
	for (auto *r : rs) {
		r->join();
		delete r;
	}
	EXPECT_EQ(count_of(&sem), 0);
}

// Downgrading grants the queued readers but leaves a queued writer asleep;
// with a writer at the head nobody is woken.
TEST(Rwsem, DowngradeGrantsQueuedReadersOnly)
{
	for (bool writer_first : {false, true}) {
		SCOPED_TRACE(writer_first ? "writer first" : "reader first");
		lt::set_cpu(0);
		struct task_struct *me = lt::task();
		DECLARE_RWSEM(sem);
		std::atomic<int> readers_in{0};
		std::atomic<bool> writer_in{false};

		down_write(&sem);
		lt::set_on_cpu(me, false);
		std::vector<task_thread *> ts;
		auto reader = [&] {
			down_read(&sem);
			readers_in++;
			up_read(&sem);
		};
		auto writer = [&] {
			down_write(&sem);
			writer_in = true;
			up_write(&sem);
		};
		ts.push_back(new task_thread(1, writer_first ? std::function<void()>(writer) : reader));
		ASSERT_TRUE(ts.back()->asleep());
		ts.push_back(new task_thread(2, writer_first ? std::function<void()>(reader) : writer));
		ASSERT_TRUE(ts.back()->asleep());
		ts.push_back(new task_thread(3, reader));
		ASSERT_TRUE(ts.back()->asleep());

		downgrade_write(&sem);
		lt::set_on_cpu(me, true);
		if (writer_first) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
			EXPECT_EQ(readers_in.load(), 0);
			EXPECT_EQ(count_of(&sem), BIAS | WAITERS);
		} else {
			ASSERT_TRUE(lt::wait_until([&] { return readers_in.load() == 2; }));
			EXPECT_FALSE(writer_in.load());
			EXPECT_TRUE(lt::sleeping(ts[1]->t.load()));
		}
		up_read(&sem);
		for (auto *t : ts) {
			t->join();
			delete t;
		}
		EXPECT_TRUE(writer_in.load());
		EXPECT_EQ(readers_in.load(), 2);
		EXPECT_EQ(count_of(&sem), 0);
	}
}

TEST(Rwsem, SignalsEndKillableAndInterruptibleWaits)
{
	enum kind { READ_INTERRUPTIBLE, READ_KILLABLE, WRITE_KILLABLE };
	static const struct {
		kind k;
		bool fatal;
		bool interrupted;
	} cases[] = {
		{READ_INTERRUPTIBLE, false, true},
		{READ_KILLABLE, false, false},
		{READ_KILLABLE, true, true},
		{WRITE_KILLABLE, false, false},
		{WRITE_KILLABLE, true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "kind " << c.k << " fatal " << c.fatal);
		lt::set_cpu(0);
		struct task_struct *me = lt::task();
		DECLARE_RWSEM(sem);
		std::atomic<int> ret{1};
		down_write(&sem);
		lt::set_on_cpu(me, false);
		task_thread w(1, [&] {
			int r;
			bool write = c.k == WRITE_KILLABLE;
			if (write)
				r = down_write_killable(&sem);
			else
				r = c.k == READ_KILLABLE ? down_read_killable(&sem) : down_read_interruptible(&sem);
			ret = r;
			if (!r) {
				if (write)
					up_write(&sem);
				else
					up_read(&sem);
			}
			lt::clear_signals(lt::task());
		});
		ASSERT_TRUE(w.asleep());
		lt::send_signal(w.t.load(), c.fatal);
		if (c.interrupted) {
			ASSERT_TRUE(lt::wait_until([&] { return ret.load() != 1; }));
			EXPECT_EQ(ret.load(), -EINTR);
			EXPECT_EQ(count_of(&sem), WRITER);
		} else {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			EXPECT_EQ(ret.load(), 1);
		}
		lt::set_on_cpu(me, true);
		up_write(&sem);
		w.join();
		if (!c.interrupted) {
			EXPECT_EQ(ret.load(), 0);
		}
		EXPECT_EQ(count_of(&sem), 0);
	}
}

// A real-time writer behind readers asks for a hand-off at once; from then
// on new readers queue, trylock fails, and the lock passes to the writer.
TEST(Rwsem, HandoffStopsReaderStealing)
{
	lt::set_cpu(0);
	DECLARE_RWSEM(sem);
	std::atomic<bool> writer_in{false}, reader_in{false};
	std::atomic<int> stage{0};

	down_read(&sem);
	EXPECT_EQ(down_read_trylock(&sem), 1);
	up_read(&sem);
	task_thread w(1, [&] {
		lt::set_rt(lt::task(), true);
		down_write(&sem);
		writer_in = true;
		lt::wait_until([&] { return stage.load() == 1; });
		up_write(&sem);
		lt::set_rt(lt::task(), false);
	});
	ASSERT_TRUE(lt::wait_until([&] { return (count_of(&sem) & HANDOFF) != 0; }));
	EXPECT_TRUE(rwsem_is_contended(&sem));
	EXPECT_EQ(down_read_trylock(&sem), 0);
	task_thread r(2, [&] {
		down_read(&sem);
		reader_in = true;
		up_read(&sem);
	});
	ASSERT_TRUE(r.asleep());
	EXPECT_FALSE(reader_in.load());

	up_read(&sem);
	ASSERT_TRUE(lt::wait_until([&] { return writer_in.load(); }));
	EXPECT_EQ(count_of(&sem) & (WRITER | HANDOFF), WRITER);
	EXPECT_FALSE(reader_in.load());
	stage = 1;
	w.join();
	r.join();
	EXPECT_TRUE(reader_in.load());
	EXPECT_EQ(count_of(&sem), 0);
}
