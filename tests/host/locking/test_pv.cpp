// The paravirtual slow path on host threads, with a test wait and kick:
// a waiter "halts" by polling until kicked or until the byte it waits on
// changes.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "locking_support.h"

#include "kernel_names.h"

#include <arch/paravirt.h>
#include <arch/qspinlock.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>

struct pv_hash_entry {
	struct qspinlock *lock;
	void *node;
};
extern "C" struct pv_hash_entry *pv_lock_hash;
extern "C" unsigned int pv_lock_hash_bits;
extern "C" int debug_locks_silent;

namespace {

std::atomic<int> kicked[16];
std::atomic<int> halted[16];
std::mutex kick_lock;
std::vector<int> kicks;

void test_wait(u8 *ptr, u8 val)
{
	unsigned int cpu = raw_smp_processor_id();
	halted[cpu]++;
	for (int i = 0; i < 20000; i++) {
		if (__atomic_load_n(ptr, __ATOMIC_ACQUIRE) != val)
			break;
		if (kicked[cpu].exchange(0))
			break;
		std::this_thread::sleep_for(std::chrono::microseconds(50));
	}
	halted[cpu]--;
}

void test_kick(int cpu)
{
	std::lock_guard<std::mutex> g(kick_lock);
	kicks.push_back(cpu);
	kicked[cpu] = 1;
}

// Installs the paravirtual operations for one test.
struct pv_installed {
	struct pv_lock_ops saved = pv_ops.lock;
	pv_installed()
	{
		__pv_init_lock_hash();
		pv_ops.lock.queued_spin_lock_slowpath = __pv_queued_spin_lock_slowpath;
		pv_ops.lock.queued_spin_unlock = __pv_queued_spin_unlock;
		pv_ops.lock.wait = test_wait;
		pv_ops.lock.kick = test_kick;
		virt_spin_lock_key_set(false);
		std::lock_guard<std::mutex> g(kick_lock);
		kicks.clear();
	}
	~pv_installed() { pv_ops.lock = saved; }
};

unsigned long hashed_entries()
{
	unsigned long n = 0;
	for (unsigned long i = 0; i < (1UL << pv_lock_hash_bits); i++)
		n += __atomic_load_n(&pv_lock_hash[i].lock, __ATOMIC_ACQUIRE) != nullptr;
	return n;
}

} // namespace

TEST(PvQspinlock, HashTableHasAtLeast256Entries)
{
	__pv_init_lock_hash();
	EXPECT_EQ(pv_lock_hash_bits, 8u); // 16 possible CPUs: 64 raised to 256
	EXPECT_EQ(hashed_entries(), 0u);
}

TEST(PvQspinlock, UncontendedUseLeavesTheTableAlone)
{
	pv_installed pv;
	lt::set_cpu(0);
	raw_spinlock_t l = {};
	for (int i = 0; i < 100; i++) {
		raw_spin_lock(&l);
		raw_spin_unlock(&l);
	}
	EXPECT_EQ(hashed_entries(), 0u);
	EXPECT_TRUE(kicks.empty());
	EXPECT_EQ(atomic_read(&l.raw_lock.val), 0);
}

// A head that spins out hashes itself, marks the byte 3 and halts; the
// unlock unhashes it, frees the lock and kicks exactly its CPU.
TEST(PvQspinlock, HaltedHeadIsKickedByTheUnlock)
{
	pv_installed pv;
	lt::set_cpu(0);
	raw_spinlock_t l = {};
	std::atomic<bool> got{false};

	raw_spin_lock(&l);
	std::thread w([&] {
		lt::set_cpu(3);
		raw_spin_lock(&l);
		got = true;
		raw_spin_unlock(&l);
	});
	ASSERT_TRUE(lt::wait_until([&] { return __atomic_load_n(&l.raw_lock.locked, __ATOMIC_ACQUIRE) == _Q_SLOW_VAL; }));
	ASSERT_TRUE(lt::wait_until([&] { return halted[3].load() == 1; }));
	EXPECT_EQ(hashed_entries(), 1u);
	EXPECT_FALSE(got.load());

	raw_spin_unlock(&l);
	w.join();
	EXPECT_TRUE(got.load());
	EXPECT_EQ(kicks, (std::vector<int>{3}));
	EXPECT_EQ(hashed_entries(), 0u);
	EXPECT_EQ(atomic_read(&l.raw_lock.val), 0);
}

TEST(PvQspinlock, MutualExclusionWithHalting)
{
	pv_installed pv;
	raw_spinlock_t l = {};
	long counter = 0;
	std::vector<std::thread> ts;
	for (int i = 0; i < 4; i++)
		ts.emplace_back([&, i] {
			lt::set_cpu(4 + i);
			for (int r = 0; r < 3000; r++) {
				raw_spin_lock(&l);
				counter = counter + 1;
				raw_spin_unlock(&l);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(counter, 12000);
	EXPECT_EQ(atomic_read(&l.raw_lock.val), 0);
	EXPECT_EQ(hashed_entries(), 0u);
}

TEST(PvQspinlock, CorruptedValueWarnsAndLeavesTheWord)
{
	pv_installed pv;
	lt::set_cpu(0);
	struct qspinlock q = {};
	for (int silent : {0, 1}) {
		debug_locks_silent = silent;
		lt::log_clear();
		atomic_set(&q.val, 0x100);
		__pv_queued_spin_unlock(&q);
		EXPECT_EQ(atomic_read(&q.val), 0x100);
		if (silent) {
			EXPECT_EQ(lt::log(), "");
		} else {
			EXPECT_NE(lt::log().find("pvqspinlock: lock 0x"), std::string::npos);
			EXPECT_NE(lt::log().find("has corrupted value 0x100!"), std::string::npos);
		}
	}
	debug_locks_silent = 0;
	EXPECT_TRUE(kicks.empty());
}
