// Per-CPU reader-writer semaphores on host threads (with a test rcu_sync
// whose grace periods are immediate).
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "locking_support.h"

// The kernel's bit helpers share this name with the C library.
#define ffs k_ffs

#include <orvek/percpu-rwsem.h>

namespace {

struct task_thread {
	std::thread th;
	std::atomic<struct task_struct *> t{nullptr};
	task_thread(unsigned int cpu, std::function<void()> fn)
	{
		th = std::thread([this, cpu, fn] {
			lt::set_cpu(cpu);
			t = lt::task();
			fn();
		});
		lt::wait_until([this] { return t.load() != nullptr; });
	}
	bool asleep() { return lt::wait_until([this] { return lt::sleeping(t.load()); }); }
};

void on_cpu(unsigned int cpu, std::function<void()> fn)
{
	std::thread th([cpu, fn] {
		lt::set_cpu(cpu);
		fn();
	});
	th.join();
}

} // namespace

TEST(PercpuRwsem, ReadLockedIsTheSumOverCpus)
{
	struct percpu_rw_semaphore sem;
	ASSERT_EQ(percpu_init_rwsem(&sem), 0);
	on_cpu(1, [&] {
		percpu_down_read(&sem);
		percpu_down_read(&sem);
	});
	on_cpu(2, [&] { percpu_up_read(&sem); });
	EXPECT_TRUE(percpu_is_read_locked(&sem));
	on_cpu(3, [&] { percpu_up_read(&sem); });
	EXPECT_FALSE(percpu_is_read_locked(&sem));
	percpu_free_rwsem(&sem);
	percpu_free_rwsem(&sem);

	struct percpu_rw_semaphore zero = {};
	percpu_free_rwsem(&zero);
}

// A writer shuts new readers out at once but waits for counted ones; a
// read trylock meanwhile fails without sleeping.
TEST(PercpuRwsem, WriterWaitsForCountedReadersOnly)
{
	struct percpu_rw_semaphore sem;
	ASSERT_EQ(percpu_init_rwsem(&sem), 0);
	std::atomic<int> stage{0};
	std::atomic<bool> writer_in{false}, reader2_in{false};

	task_thread r1(1, [&] {
		percpu_down_read(&sem);
		stage = 1;
		lt::wait_until([&] { return stage.load() == 2; });
		percpu_up_read(&sem);
	});
	ASSERT_TRUE(lt::wait_until([&] { return stage.load() == 1; }));
	task_thread w(2, [&] {
		percpu_down_write(&sem);
		writer_in = true;
		lt::wait_until([&] { return stage.load() == 3; });
		percpu_up_write(&sem);
	});
	ASSERT_TRUE(w.asleep());
	EXPECT_FALSE(writer_in.load());
	on_cpu(4, [&] { EXPECT_FALSE(percpu_down_read_trylock(&sem)); });
	task_thread r2(3, [&] {
		percpu_down_read(&sem);
		reader2_in = true;
		percpu_up_read(&sem);
	});
	ASSERT_TRUE(r2.asleep());

	stage = 2;
	ASSERT_TRUE(lt::wait_until([&] { return writer_in.load(); }));
	EXPECT_FALSE(reader2_in.load());
	stage = 3;
	r1.th.join();
	w.th.join();
	r2.th.join();
	EXPECT_TRUE(reader2_in.load());
	EXPECT_FALSE(percpu_is_read_locked(&sem));
	percpu_free_rwsem(&sem);
}

// up_write grants both queued readers in one pass; the writer queued
// after them gets in only once they have left.
TEST(PercpuRwsem, UpWriteGrantsQueuedReaders)
{
	struct percpu_rw_semaphore sem;
	ASSERT_EQ(percpu_init_rwsem(&sem), 0);
	std::atomic<int> readers_in{0}, release{0};
	std::atomic<bool> writer2_in{false};

	lt::set_cpu(0);
	percpu_down_write(&sem);
	auto reader = [&] {
		percpu_down_read(&sem);
		readers_in++;
		lt::wait_until([&] { return release.load() == 1; });
		percpu_up_read(&sem);
	};
	task_thread r1(1, reader);
	ASSERT_TRUE(r1.asleep());
	task_thread r2(2, reader);
	ASSERT_TRUE(r2.asleep());
	task_thread w2(3, [&] {
		percpu_down_write(&sem);
		writer2_in = true;
		percpu_up_write(&sem);
	});
	ASSERT_TRUE(w2.asleep());

	percpu_up_write(&sem);
	ASSERT_TRUE(lt::wait_until([&] { return readers_in.load() == 2; }));
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_FALSE(writer2_in.load());
	release = 1;
	r1.th.join();
	r2.th.join();
	w2.th.join();
	EXPECT_TRUE(writer2_in.load());
	EXPECT_FALSE(percpu_is_read_locked(&sem));
	percpu_free_rwsem(&sem);
}
