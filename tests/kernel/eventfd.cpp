// The kernel side of event counters: eventfd_signal's saturation and the
// error it makes poll report, references by descriptor, taking a value
// while leaving the wait queue, and the guard against a wake-up callback
// signalling an eventfd from inside an eventfd operation.
#include <arch/ptrace.h>
#include <arch/syscall.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/eventfd.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/ktest.h>
#include <orvek/poll.h>
#include <orvek/wait.h>
#include <uapi/orvek/eventfd.h>
#include <uapi/orvek/time.h>

#define NR_timerfd_create 283
#define NR_eventfd2 290

static int new_fd(unsigned int nr, unsigned long a, unsigned long b)
{
	struct pt_regs regs = {};

	regs.di = a;
	regs.si = b;
	return (int)x64_sys_call(&regs, nr);
}

// A poll table that queues one wait entry with a caller-chosen wake-up
// function, the way an in-kernel consumer waits on an eventfd.
struct one_wait {
	poll_table pt;
	wait_queue_entry_t wait;
	wait_queue_head_t *head;
};

static void one_wait_queue(struct file *, wait_queue_head_t *head, poll_table *pt)
{
	struct one_wait *w = container_of(pt, struct one_wait, pt);

	w->head = head;
	add_wait_queue(head, &w->wait);
}

static void one_wait_arm(struct one_wait *w, struct file *file, wait_queue_func_t fn)
{
	init_poll_funcptr(&w->pt, one_wait_queue);
	init_waitqueue_func_entry(&w->wait, fn);
	w->head = nullptr;
	vfs_poll(file, &w->pt);
}

static int ignore_wake(struct wait_queue_entry *, unsigned, int, void *)
{
	return 0;
}

KTEST(eventfd, signal_saturates_and_poll_reports_error)
{
	int fd = new_fd(NR_eventfd2, 0, EFD_NONBLOCK);
	KT_EXPECT(fd >= 0);
	if (fd < 0)
		return;
	struct eventfd_ctx *ctx = eventfd_ctx_fdget(fd);
	struct file *file = eventfd_fget(fd);

	KT_EXPECT(!IS_ERR(ctx) && !IS_ERR(file));
	if (IS_ERR(ctx) || IS_ERR(file))
		return;
	KT_EXPECT(eventfd_signal(ctx, ~0ULL - 7) == ~0ULL - 7);
	KT_EXPECT_EQ(vfs_poll(file, nullptr), POLLIN | POLLOUT);
	KT_EXPECT_EQ(eventfd_signal(ctx, 10), 7);
	KT_EXPECT_EQ(vfs_poll(file, nullptr), POLLIN | POLLERR);
	KT_EXPECT_EQ(eventfd_signal(ctx, 1), 0);
	fput(file);

	// Closing the descriptor leaves the counter to the kernel holder.
	close_fd((unsigned int)fd);
	KT_EXPECT_EQ(eventfd_signal(ctx, 1), 0);
	eventfd_ctx_put(ctx);
}

KTEST(eventfd, references_by_descriptor)
{
	int efd = new_fd(NR_eventfd2, 0, 0), tfd = new_fd(NR_timerfd_create, CLOCK_MONOTONIC, 0);
	KT_EXPECT(efd >= 0 && tfd >= 0);
	if (efd < 0 || tfd < 0)
		return;
	KT_EXPECT_EQ(PTR_ERR(eventfd_ctx_fdget(tfd)), -EINVAL);
	KT_EXPECT_EQ(PTR_ERR(eventfd_fget(tfd)), -EINVAL);
	close_fd((unsigned int)tfd);
	KT_EXPECT_EQ(PTR_ERR(eventfd_ctx_fdget(tfd)), -EBADF);
	KT_EXPECT_EQ(PTR_ERR(eventfd_fget(tfd)), -EBADF);

	struct file *file = eventfd_fget(efd);
	struct eventfd_ctx *a = eventfd_ctx_fileget(file), *b = eventfd_ctx_fdget(efd);
	KT_EXPECT(a == b);
	eventfd_ctx_put(a);
	eventfd_ctx_put(b);
	fput(file);
	close_fd((unsigned int)efd);
}

KTEST(eventfd, remove_wait_queue_takes_a_value)
{
	int fd = new_fd(NR_eventfd2, 2, EFD_SEMAPHORE);
	KT_EXPECT(fd >= 0);
	if (fd < 0)
		return;
	struct file *file = eventfd_fget(fd);
	struct eventfd_ctx *ctx = eventfd_ctx_fileget(file);
	struct one_wait w;
	u64 cnt = 99;
	static const struct {
		int ret;
		u64 cnt;
	} steps[] = {{0, 1}, {0, 1}, {-EAGAIN, 0}};

	for (auto &s : steps) {
		one_wait_arm(&w, file, ignore_wake);
		KT_EXPECT(w.head != nullptr);
		KT_EXPECT_EQ(eventfd_ctx_remove_wait_queue(ctx, &w.wait, &cnt), s.ret);
		KT_EXPECT_EQ(cnt, s.cnt);
		KT_EXPECT(list_empty(&w.head->head));
	}
	eventfd_ctx_put(ctx);
	fput(file);
	close_fd((unsigned int)fd);
}

static struct eventfd_ctx *recursion_target;
static u64 recursion_result;
static bool recursion_allowed;

static int signal_from_wake(struct wait_queue_entry *, unsigned, int, void *)
{
	recursion_allowed = eventfd_signal_allowed();
	recursion_result = eventfd_signal(recursion_target, 1);
	return 0;
}

// Without the guard the callback would take the lock its own eventfd
// operation holds and never return.
KTEST(eventfd, wake_callback_cannot_signal_recursively)
{
	int fd = new_fd(NR_eventfd2, 0, EFD_NONBLOCK);
	KT_EXPECT(fd >= 0);
	if (fd < 0)
		return;
	struct file *file = eventfd_fget(fd);
	struct eventfd_ctx *ctx = eventfd_ctx_fileget(file);
	struct one_wait w;

	recursion_target = ctx;
	recursion_result = 99;
	recursion_allowed = true;
	one_wait_arm(&w, file, signal_from_wake);
	KT_EXPECT_EQ(eventfd_signal(ctx, 5), 5);
	KT_EXPECT_EQ(recursion_result, 0);
	KT_EXPECT(!recursion_allowed);
	KT_EXPECT(eventfd_signal_allowed());
	remove_wait_queue(w.head, &w.wait);
	KT_EXPECT_EQ(eventfd_signal(ctx, 1), 1);
	KT_EXPECT_EQ(vfs_poll(file, nullptr), POLLIN | POLLOUT);
	eventfd_ctx_put(ctx);
	fput(file);
	close_fd((unsigned int)fd);
}
