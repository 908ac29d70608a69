// Asynchronous calls: cookies, waits up to a cookie while later calls
// still run, domains, and the synchronous fallback when too much is
// pending. Queued work is held by the stand-in until a test runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "wait_support.h"

// The kernel's bit helpers share this name with the C library.
#define ffs k_ffs

#include <orvek/async.h>

namespace {

struct call_log {
	std::vector<async_cookie_t> cookies;
	bool in_async = false;
};

void record(void *data, async_cookie_t cookie)
{
	call_log *log = (call_log *)data;
	log->cookies.push_back(cookie);
	log->in_async = current_is_async();
}

TEST(Async, NothingPendingWaitsReturnAtOnce)
{
	ASSERT_EQ(wt::held_work(), 0u);
	EXPECT_EQ(lowest_in_progress(nullptr), ASYNC_COOKIE_MAX);
	unsigned long before = wt::sleeps(wt::task());
	async_synchronize_full();
	async_synchronize_cookie(ASYNC_COOKIE_MAX);
	EXPECT_EQ(wt::sleeps(wt::task()), before);
}

TEST(Async, WaitForACookieIgnoresLaterCalls)
{
	call_log log;
	async_cookie_t a = async_schedule(record, &log);
	async_cookie_t b = async_schedule(record, &log);
	async_cookie_t c = async_schedule(record, &log);
	EXPECT_EQ(b, a + 1);
	EXPECT_EQ(c, b + 1);
	EXPECT_EQ(lowest_in_progress(nullptr), a);
	ASSERT_EQ(wt::held_work(), 3u);

	std::atomic<bool> waited{false};
	std::atomic<struct task_struct *> waiter{nullptr};
	std::thread t([&] {
		waiter = wt::task();
		async_synchronize_cookie(c);
		waited = true;
	});
	ASSERT_TRUE(wt::wait_until([&] { return waiter.load() && wt::sleeping(waiter.load()); }));
	// Calls finish out of order: b first, the wait still stands on a.
	wt::run_held_work(1);
	EXPECT_EQ(lowest_in_progress(nullptr), a);
	EXPECT_FALSE(waited.load());
	wt::run_held_work(0);
	t.join();
	EXPECT_TRUE(waited.load());
	EXPECT_EQ(lowest_in_progress(nullptr), c);
	EXPECT_TRUE(log.in_async);
	wt::run_held_work(0);
	EXPECT_EQ(lowest_in_progress(nullptr), ASYNC_COOKIE_MAX);
	EXPECT_EQ(log.cookies, (std::vector<async_cookie_t>{b, a, c}));
}

TEST(Async, ExclusiveDomainsStayOutOfTheGlobalWait)
{
	ASYNC_DOMAIN_EXCLUSIVE(mine);
	call_log log;
	async_cookie_t c = async_schedule_domain(record, &log, &mine);
	EXPECT_EQ(lowest_in_progress(&mine), c);
	EXPECT_EQ(lowest_in_progress(nullptr), ASYNC_COOKIE_MAX);
	unsigned long before = wt::sleeps(wt::task());
	async_synchronize_full();
	EXPECT_EQ(wt::sleeps(wt::task()), before);
	wt::run_held_work(0);
	async_synchronize_full_domain(&mine);
	EXPECT_EQ(log.cookies.size(), 1u);
}

TEST(Async, TooManyPendingRunsTheCallInTheCaller)
{
	ASYNC_DOMAIN_EXCLUSIVE(bulk);
	call_log log;
	const size_t limit = 32768;
	for (size_t i = 0; i <= limit; i++)
		async_schedule_domain(record, &log, &bulk);
	ASSERT_EQ(wt::held_work(), limit + 1);
	EXPECT_TRUE(log.cookies.empty());

	async_cookie_t c = async_schedule_domain(record, &log, &bulk);
	ASSERT_EQ(log.cookies.size(), 1u);
	EXPECT_EQ(log.cookies[0], c);
	EXPECT_FALSE(log.in_async);
	EXPECT_EQ(wt::held_work(), limit + 1);
	EXPECT_FALSE(async_schedule_dev_nocall(record, nullptr));
	EXPECT_EQ(log.cookies.size(), 1u);

	while (wt::held_work())
		wt::run_held_work(wt::held_work() - 1);
	EXPECT_EQ(lowest_in_progress(&bulk), ASYNC_COOKIE_MAX);
	EXPECT_EQ(log.cookies.size(), limit + 2);
}

} // namespace
