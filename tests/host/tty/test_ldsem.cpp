// The ldisc semaphore on test threads: writer preference and timeouts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <orvek/sched.h>
#include <orvek/tty_ldisc.h>

namespace {

using namespace std::chrono_literals;

// Waits (up to a few seconds) until cond holds.
template <typename F> bool eventually(F cond)
{
	for (int i = 0; i < 5000; i++) {
		if (cond())
			return true;
		std::this_thread::sleep_for(1ms);
	}
	return cond();
}

// Bit 32 and up of count are waiters: a negative count means a writer
// holds the lock or someone waits.
long waiters(struct ld_semaphore *sem)
{
	return -(atomic_long_read(&sem->count) >> 32);
}

TEST(TtyLdsem, ReadersShareAndTrylockRespectsWriter)
{
	struct ld_semaphore sem;
	init_ldsem(&sem);
	ASSERT_EQ(ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT), 1);
	ASSERT_EQ(ldsem_down_read_trylock(&sem), 1);
	EXPECT_EQ(ldsem_down_write_trylock(&sem), 0);
	ldsem_up_read(&sem);
	ldsem_up_read(&sem);
	ASSERT_EQ(ldsem_down_write_trylock(&sem), 1);
	EXPECT_EQ(ldsem_down_read_trylock(&sem), 0);
	ldsem_up_write(&sem);
	EXPECT_EQ(atomic_long_read(&sem.count), LDSEM_UNLOCKED);
}

TEST(TtyLdsem, LateReaderQueuesBehindWaitingWriter)
{
	struct ld_semaphore sem;
	init_ldsem(&sem);
	std::atomic<int> order{0};
	std::atomic<int> writer_at{0}, late_reader_at{0};

	ASSERT_EQ(ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT), 1);

	std::thread writer([&] {
		ASSERT_EQ(ldsem_down_write(&sem, MAX_SCHEDULE_TIMEOUT), 1);
		writer_at = ++order;
		std::this_thread::sleep_for(20ms);
		ldsem_up_write(&sem);
	});
	ASSERT_TRUE(eventually([&] { return !list_empty(&sem.write_wait); }));

	// A reader still holds the lock, yet a new reader waits behind the
	// queued writer.
	std::thread late_reader([&] {
		ASSERT_EQ(ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT), 1);
		late_reader_at = ++order;
		ldsem_up_read(&sem);
	});
	ASSERT_TRUE(eventually([&] { return sem.wait_readers == 1; }));
	std::this_thread::sleep_for(20ms);
	EXPECT_EQ(writer_at.load(), 0);
	EXPECT_EQ(late_reader_at.load(), 0);

	ldsem_up_read(&sem);
	writer.join();
	late_reader.join();
	EXPECT_EQ(writer_at.load(), 1);
	EXPECT_EQ(late_reader_at.load(), 2);
	EXPECT_EQ(atomic_long_read(&sem.count), LDSEM_UNLOCKED);
}

TEST(TtyLdsem, TimedOutWriterReleasesQueuedReaders)
{
	struct ld_semaphore sem;
	init_ldsem(&sem);
	std::atomic<bool> reader_in{false};

	ASSERT_EQ(ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT), 1);

	std::atomic<int> write_result{-1};
	std::thread writer([&] { write_result = ldsem_down_write(&sem, 3000); });
	ASSERT_TRUE(eventually([&] { return !list_empty(&sem.write_wait); }));

	std::thread reader([&] {
		ASSERT_EQ(ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT), 1);
		reader_in = true;
	});
	ASSERT_TRUE(eventually([&] { return sem.wait_readers == 1; }));

	// The writer gives up; the reader that stood aside for it gets in
	// although the first reader still holds the lock.
	writer.join();
	EXPECT_EQ(write_result.load(), 0);
	reader.join();
	EXPECT_TRUE(reader_in.load());
	EXPECT_EQ(waiters(&sem), 0);

	ldsem_up_read(&sem);
	ldsem_up_read(&sem);
	EXPECT_EQ(atomic_long_read(&sem.count), LDSEM_UNLOCKED);
}

TEST(TtyLdsem, TimedOutReaderLeavesNoTrace)
{
	struct ld_semaphore sem;
	init_ldsem(&sem);
	ASSERT_EQ(ldsem_down_write(&sem, MAX_SCHEDULE_TIMEOUT), 1);
	std::thread reader([&] { EXPECT_EQ(ldsem_down_read(&sem, 30), 0); });
	reader.join();
	EXPECT_EQ(sem.wait_readers, 0u);
	EXPECT_TRUE(list_empty(&sem.read_wait));
	ldsem_up_write(&sem);
	EXPECT_EQ(atomic_long_read(&sem.count), LDSEM_UNLOCKED);
}

} // namespace
