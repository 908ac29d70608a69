// select, pselect6, poll and ppoll. Each pass asks every file's poll
// operation for its readiness; the first pass also hangs a wait entry of
// the caller's poll_wqueues on each of the file's queues, so that a
// wake-up on any of them makes the caller ask again.
//
// The entries belong to one caller; each file's wait-queue lock guards its
// queue and pollwake runs under it. `triggered` is written by the waker and
// read by the sleeper with barriers on both sides, so a wake-up between a
// pass and the sleep is never lost.
#include <arch/ptrace.h>
#include <arch/uaccess.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_types.h>
#include <orvek/hrtimer.h>
#include <orvek/ktime.h>
#include <orvek/mm.h>
#include <orvek/poll.h>
#include <orvek/rcupdate.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/time.h>
#include <orvek/time64.h>
#include <orvek/timekeeping.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/personality.h>
#include <uapi/orvek/time.h>

#ifndef STICKY_TIMEOUTS
#define STICKY_TIMEOUTS 0x4000000
#endif

#define MAX_SLACK (100 * NSEC_PER_MSEC)

enum poll_time_type {
	PT_TIMEVAL = 0,
	PT_OLD_TIMEVAL = 1,
	PT_TIMESPEC = 2,
	PT_OLD_TIMESPEC = 3,
};

extern "C" __poll_t vfs_poll(struct file *file, struct poll_table_struct *pt)
{
	if (unlikely(!file->f_op->poll))
		return DEFAULT_POLLMASK;
	return file->f_op->poll(file, pt);
}

// ---- timeouts ----

static long __estimate_accuracy(struct timespec64 *tv)
{
	long slack;
	int divfactor = 1000;

	if (tv->tv_sec < 0)
		return 0;
	if (task_nice(current) > 0)
		divfactor = divfactor / 5;
	if (tv->tv_sec > MAX_SLACK / (NSEC_PER_SEC / divfactor))
		return MAX_SLACK;
	slack = tv->tv_nsec / divfactor;
	slack += tv->tv_sec * (NSEC_PER_SEC / divfactor);
	if (slack > MAX_SLACK)
		return MAX_SLACK;
	return slack;
}

extern "C" u64 select_estimate_accuracy(struct timespec64 *tv)
{
	u64 ret;
	struct timespec64 now;

	if (current->timer_slack_ns == 0)
		return 0;
	ktime_get_ts64(&now);
	now = timespec64_sub(*tv, now);
	ret = (u64)__estimate_accuracy(&now);
	if (ret < current->timer_slack_ns)
		return current->timer_slack_ns;
	return ret;
}

extern "C" int poll_select_set_timeout(struct timespec64 *to, s64 sec, s64 nsec)
{
	struct timespec64 ts = {.tv_sec = sec, .tv_nsec = nsec};

	if (!timespec64_valid(&ts))
		return -EINVAL;
	if (!sec && !nsec) {
		to->tv_sec = to->tv_nsec = 0;
	} else {
		ktime_get_ts64(to);
		*to = timespec64_add_safe(*to, ts);
	}
	return 0;
}

// Puts back the caller's signal mask unless the call is being restarted
// after a handler, which restores it itself.
static void restore_saved_sigmask_unless(bool interrupted)
{
	if (interrupted)
		WARN_ON(!signal_pending(current));
	else if (current->restore_sigmask)
		restore_saved_sigmask();
}

static int poll_select_finish(struct timespec64 *end_time, void __user *p, enum poll_time_type pt_type, int ret)
{
	struct timespec64 rts;

	restore_saved_sigmask_unless(ret == -ERESTARTNOHAND);
	if (!p)
		return ret;
	if (current->personality & STICKY_TIMEOUTS)
		goto sticky;
	if (!end_time->tv_sec && !end_time->tv_nsec)
		return ret;

	ktime_get_ts64(&rts);
	rts = timespec64_sub(*end_time, rts);
	if (rts.tv_sec < 0)
		rts.tv_sec = rts.tv_nsec = 0;

	switch (pt_type) {
	case PT_TIMEVAL: {
		struct __kernel_old_timeval rtv = {};

		rtv.tv_sec = rts.tv_sec;
		rtv.tv_usec = rts.tv_nsec / NSEC_PER_USEC;
		if (!copy_to_user(p, &rtv, sizeof(rtv)))
			return ret;
		break;
	}
	case PT_OLD_TIMEVAL: {
		struct old_timeval32 rtv;

		rtv.tv_sec = (s32)rts.tv_sec;
		rtv.tv_usec = (s32)(rts.tv_nsec / NSEC_PER_USEC);
		if (!copy_to_user(p, &rtv, sizeof(rtv)))
			return ret;
		break;
	}
	case PT_TIMESPEC:
		if (!put_timespec64(&rts, (struct __kernel_timespec __user *)p))
			return ret;
		break;
	case PT_OLD_TIMESPEC:
		if (!put_old_timespec32(&rts, p))
			return ret;
		break;
	}
sticky:
	// A call that cannot tell its caller the time left must not restart
	// with the whole timeout again.
	if (ret == -ERESTARTNOHAND)
		ret = -EINTR;
	return ret;
}

// ---- the wait entries ----

struct poll_table_page {
	struct poll_table_page *next;
	struct poll_table_entry *entry;
	struct poll_table_entry entries[];
};

#define POLL_TABLE_FULL(table) \
	((unsigned long)((table)->entry + 1) > PAGE_SIZE + (unsigned long)(table))

static void __pollwait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p);

extern "C" void poll_initwait(struct poll_wqueues *pwq)
{
	init_poll_funcptr(&pwq->pt, __pollwait);
	pwq->polling_task = current;
	pwq->triggered = 0;
	pwq->error = 0;
	pwq->table = nullptr;
	pwq->inline_index = 0;
}

static void free_poll_entry(struct poll_table_entry *entry)
{
	remove_wait_queue(entry->wait_address, &entry->wait);
	fput(entry->filp);
}

extern "C" void poll_freewait(struct poll_wqueues *pwq)
{
	struct poll_table_page *p = pwq->table;

	for (int i = 0; i < pwq->inline_index; i++)
		free_poll_entry(pwq->inline_entries + i);
	while (p) {
		struct poll_table_entry *entry = p->entry;
		struct poll_table_page *old;

		do {
			entry--;
			free_poll_entry(entry);
		} while (entry > p->entries);
		old = p;
		p = p->next;
		free_page((unsigned long)old);
	}
}

static struct poll_table_entry *poll_get_entry(struct poll_wqueues *p)
{
	struct poll_table_page *table = p->table;

	if (p->inline_index < N_INLINE_POLL_ENTRIES)
		return p->inline_entries + p->inline_index++;
	if (!table || POLL_TABLE_FULL(table)) {
		struct poll_table_page *new_table = (struct poll_table_page *)get_zeroed_page(GFP_KERNEL);

		if (!new_table) {
			p->error = -ENOMEM;
			return nullptr;
		}
		new_table->entry = new_table->entries;
		new_table->next = table;
		p->table = new_table;
		table = new_table;
	}
	return table->entry++;
}

static int __pollwake(wait_queue_entry_t *wait, unsigned mode, int sync, void *key)
{
	struct poll_wqueues *pwq = (struct poll_wqueues *)wait->priv;
	struct wait_queue_entry dummy_wait;

	// The sleeper tests triggered after setting its state; the barrier
	// orders this store before the wake-up.
	smp_wmb();
	pwq->triggered = 1;
	dummy_wait.priv = pwq->polling_task;
	return default_wake_function(&dummy_wait, mode, sync, key);
}

static int pollwake(wait_queue_entry_t *wait, unsigned mode, int sync, void *key)
{
	struct poll_table_entry *entry = container_of(wait, struct poll_table_entry, wait);

	if (key && !((unsigned long)key & entry->key))
		return 0;
	return __pollwake(wait, mode, sync, key);
}

static void __pollwait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
	struct poll_wqueues *pwq = container_of(p, struct poll_wqueues, pt);
	struct poll_table_entry *entry = poll_get_entry(pwq);

	if (!entry)
		return;
	entry->filp = get_file(filp);
	entry->wait_address = wait_address;
	entry->key = p->_key;
	init_waitqueue_func_entry(&entry->wait, pollwake);
	entry->wait.priv = pwq;
	add_wait_queue(wait_address, &entry->wait);
}

static int poll_schedule_timeout(struct poll_wqueues *pwq, int state, ktime_t *expires, unsigned long slack)
{
	int rc = -EINTR;

	set_current_state(state);
	if (!pwq->triggered)
		rc = schedule_hrtimeout_range(expires, slack, HRTIMER_MODE_ABS);
	__set_current_state(TASK_RUNNING);
	// The next pass must see the file states the waker published.
	smp_store_mb(pwq->triggered, 0);
	return rc;
}

// ---- select ----

#define FDS_BITPERLONG (8 * sizeof(long))
#define FDS_LONGS(nr) (((nr) + FDS_BITPERLONG - 1) / FDS_BITPERLONG)
#define FDS_BYTES(nr) (FDS_LONGS(nr) * sizeof(long))

typedef struct {
	unsigned long *in, *out, *ex;
	unsigned long *res_in, *res_out, *res_ex;
} fd_set_bits;

#define POLLIN_SET (POLLRDNORM | POLLRDBAND | POLLIN | POLLHUP | POLLERR | POLLNVAL)
#define POLLOUT_SET (POLLWRBAND | POLLWRNORM | POLLOUT | POLLERR | POLLNVAL)
#define POLLEX_SET (POLLPRI | POLLNVAL)

static int max_select_fd(unsigned long n, fd_set_bits *fds)
{
	unsigned long *open_fds;
	unsigned long set;
	int max;
	struct fdtable *fdt;

	set = ~(~0UL << (n & (FDS_BITPERLONG - 1)));
	n /= FDS_BITPERLONG;
	fdt = rcu_dereference(current->files->fdt);
	open_fds = fdt->open_fds + n;
	max = 0;
	if (set) {
		set &= fds->in[n] | fds->out[n] | fds->ex[n];
		if (set) {
			if (set & ~*open_fds)
				return -EBADF;
			max++;
			goto get_max;
		}
	}
	while (n) {
		open_fds--;
		n--;
		set = fds->in[n] | fds->out[n] | fds->ex[n];
		if (!set)
			continue;
		if (set & ~*open_fds)
			return -EBADF;
		if (max)
			continue;
get_max:
		do {
			max++;
			set >>= 1;
		} while (set);
		max += (int)(n * FDS_BITPERLONG);
	}
	return max;
}

static inline __poll_t select_poll_one(int fd, poll_table *wait, bool want_in, bool want_out)
{
	struct fd f = fdget((unsigned int)fd);
	__poll_t mask = POLLNVAL;

	if (f.file) {
		wait->_key = POLLEX_SET | (want_in ? POLLIN_SET : 0) | (want_out ? POLLOUT_SET : 0);
		mask = vfs_poll(f.file, wait);
		fdput(f);
	}
	return mask;
}

static int do_select(int n, fd_set_bits *fds, struct timespec64 *end_time)
{
	ktime_t expire, *to = nullptr;
	struct poll_wqueues table;
	poll_table *wait;
	int retval, i, timed_out = 0;
	u64 slack = 0;

	rcu_read_lock();
	retval = max_select_fd((unsigned long)n, fds);
	rcu_read_unlock();
	if (retval < 0)
		return retval;
	n = retval;

	poll_initwait(&table);
	wait = &table.pt;
	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		wait->_qproc = nullptr;
		timed_out = 1;
	}
	if (end_time && !timed_out)
		slack = select_estimate_accuracy(end_time);

	retval = 0;
	for (;;) {
		unsigned long *rinp, *routp, *rexp, *inp, *outp, *exp;

		inp = fds->in;
		outp = fds->out;
		exp = fds->ex;
		rinp = fds->res_in;
		routp = fds->res_out;
		rexp = fds->res_ex;

		for (i = 0; i < n; ++rinp, ++routp, ++rexp) {
			unsigned long in, out, ex, all_bits, bit = 1, j;
			unsigned long res_in = 0, res_out = 0, res_ex = 0;
			__poll_t mask;

			in = *inp++;
			out = *outp++;
			ex = *exp++;
			all_bits = in | out | ex;
			if (all_bits == 0) {
				i += (int)FDS_BITPERLONG;
				continue;
			}
			for (j = 0; j < FDS_BITPERLONG; ++j, ++i, bit <<= 1) {
				if (i >= n)
					break;
				if (!(bit & all_bits))
					continue;
				mask = select_poll_one(i, wait, in & bit, out & bit);
				if ((mask & POLLIN_SET) && (in & bit)) {
					res_in |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
				if ((mask & POLLOUT_SET) && (out & bit)) {
					res_out |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
				if ((mask & POLLEX_SET) && (ex & bit)) {
					res_ex |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
			}
			if (res_in)
				*rinp = res_in;
			if (res_out)
				*routp = res_out;
			if (res_ex)
				*rexp = res_ex;
			cond_resched();
		}
		wait->_qproc = nullptr;
		if (retval || timed_out || signal_pending(current))
			break;
		if (table.error) {
			retval = table.error;
			break;
		}
		if (end_time && !to) {
			expire = timespec64_to_ktime(*end_time);
			to = &expire;
		}
		if (!poll_schedule_timeout(&table, TASK_INTERRUPTIBLE, to, slack))
			timed_out = 1;
	}
	poll_freewait(&table);
	return retval;
}

// Reads one user set of nr descriptors (bytes bytes) into a bitmap; a
// missing set reads as empty.
static int get_fd_set(unsigned long bytes, void __user *ufdset, unsigned long *fdset)
{
	if (ufdset)
		return copy_from_user(fdset, ufdset, bytes) ? -EFAULT : 0;
	memset(fdset, 0, bytes);
	return 0;
}

static int set_fd_set(unsigned long bytes, void __user *ufdset, unsigned long *fdset)
{
	if (ufdset)
		return copy_to_user(ufdset, fdset, bytes) ? -EFAULT : 0;
	return 0;
}

#define FRONTEND_STACK_ALLOC 256
#define SELECT_STACK_ALLOC FRONTEND_STACK_ALLOC

// compat: the user sets are arrays of 32-bit words, which on this
// little-endian machine are the same bytes as the native bitmap up to the
// rounded 32-bit size.
static int core_sys_select(int n, void __user *inp, void __user *outp, void __user *exp,
			   struct timespec64 *end_time, bool compat)
{
	fd_set_bits fds;
	void *bits;
	int ret, max_fds;
	size_t size, alloc_size;
	struct fdtable *fdt;
	long stack_fds[SELECT_STACK_ALLOC / sizeof(long)];
	unsigned long ubytes;

	ret = -EINVAL;
	if (n < 0)
		goto out_nofds;

	rcu_read_lock();
	fdt = rcu_dereference(current->files->fdt);
	max_fds = (int)fdt->max_fds;
	rcu_read_unlock();
	if (n > max_fds)
		n = max_fds;

	size = FDS_BYTES((unsigned long)n);
	ubytes = compat ? (((unsigned long)n + 31) / 32) * 4 : size;
	bits = stack_fds;
	if (size > sizeof(stack_fds) / 6) {
		ret = -ENOMEM;
		alloc_size = 6 * size;
		bits = kvmalloc(alloc_size, GFP_KERNEL);
		if (!bits)
			goto out_nofds;
	}
	fds.in = (unsigned long *)bits;
	fds.out = (unsigned long *)((char *)bits + size);
	fds.ex = (unsigned long *)((char *)bits + 2 * size);
	fds.res_in = (unsigned long *)((char *)bits + 3 * size);
	fds.res_out = (unsigned long *)((char *)bits + 4 * size);
	fds.res_ex = (unsigned long *)((char *)bits + 5 * size);

	memset(bits, 0, 3 * size);
	ret = get_fd_set(ubytes, inp, fds.in);
	if (!ret)
		ret = get_fd_set(ubytes, outp, fds.out);
	if (!ret)
		ret = get_fd_set(ubytes, exp, fds.ex);
	if (ret)
		goto out;
	memset(fds.res_in, 0, 3 * size);

	ret = do_select(n, &fds, end_time);
	if (ret < 0)
		goto out;
	if (!ret) {
		ret = -ERESTARTNOHAND;
		if (signal_pending(current))
			goto out;
		ret = 0;
	}
	if (set_fd_set(ubytes, inp, fds.res_in) || set_fd_set(ubytes, outp, fds.res_out) ||
	    set_fd_set(ubytes, exp, fds.res_ex))
		ret = -EFAULT;
out:
	if (bits != stack_fds)
		kvfree(bits);
out_nofds:
	return ret;
}

static int kern_select(int n, void __user *inp, void __user *outp, void __user *exp,
		       struct __kernel_old_timeval __user *tvp)
{
	struct timespec64 end_time, *to = nullptr;
	struct __kernel_old_timeval tv;
	int ret;

	if (tvp) {
		if (copy_from_user(&tv, tvp, sizeof(tv)))
			return -EFAULT;
		to = &end_time;
		if (poll_select_set_timeout(to, tv.tv_sec + (tv.tv_usec / USEC_PER_SEC),
					    (tv.tv_usec % USEC_PER_SEC) * NSEC_PER_USEC))
			return -EINVAL;
	}
	ret = core_sys_select(n, inp, outp, exp, to, false);
	return poll_select_finish(&end_time, tvp, PT_TIMEVAL, ret);
}

static int compat_kern_select(int n, void __user *inp, void __user *outp, void __user *exp,
			      struct old_timeval32 __user *tvp)
{
	struct timespec64 end_time, *to = nullptr;
	struct old_timeval32 tv;
	int ret;

	if (tvp) {
		if (copy_from_user(&tv, tvp, sizeof(tv)))
			return -EFAULT;
		to = &end_time;
		if (poll_select_set_timeout(to, tv.tv_sec + (tv.tv_usec / USEC_PER_SEC),
					    (s64)(tv.tv_usec % USEC_PER_SEC) * NSEC_PER_USEC))
			return -EINVAL;
	}
	ret = core_sys_select(n, inp, outp, exp, to, true);
	return poll_select_finish(&end_time, tvp, PT_OLD_TIMEVAL, ret);
}

static int do_pselect(int n, void __user *inp, void __user *outp, void __user *exp, void __user *tsp,
		      const sigset_t __user *sigmask, size_t sigsetsize, enum poll_time_type type, bool compat)
{
	struct timespec64 ts, end_time, *to = nullptr;
	int ret;

	if (tsp) {
		if (type == PT_TIMESPEC ? get_timespec64(&ts, (const struct __kernel_timespec __user *)tsp)
					: get_old_timespec32(&ts, tsp))
			return -EFAULT;
		to = &end_time;
		if (poll_select_set_timeout(to, ts.tv_sec, ts.tv_nsec))
			return -EINVAL;
	}
	ret = set_user_sigmask(sigmask, sigsetsize);
	if (ret)
		return ret;
	ret = core_sys_select(n, inp, outp, exp, to, compat);
	return poll_select_finish(&end_time, tsp, type, ret);
}

// The sixth pselect6 argument: a user pointer to (sigmask pointer, size).
static int get_sigset_argpack(const void __user *usig, const sigset_t __user **up, size_t *sigsetsize, bool compat)
{
	if (!usig) {
		*up = nullptr;
		*sigsetsize = 0;
		return 0;
	}
	if (compat) {
		u32 pack[2];

		if (copy_from_user(pack, usig, sizeof(pack)))
			return -EFAULT;
		*up = (const sigset_t __user *)(unsigned long)pack[0];
		*sigsetsize = pack[1];
		return 0;
	}
	unsigned long pack[2];

	if (copy_from_user(pack, usig, sizeof(pack)))
		return -EFAULT;
	*up = (const sigset_t __user *)pack[0];
	*sigsetsize = pack[1];
	return 0;
}

// ---- poll ----

struct poll_list {
	struct poll_list *next;
	int len;
	struct pollfd entries[];
};

#define POLLFD_PER_PAGE ((PAGE_SIZE - sizeof(struct poll_list)) / sizeof(struct pollfd))
#define N_STACK_PPS ((sizeof(stack_pps) - sizeof(struct poll_list)) / sizeof(struct pollfd))

static inline __poll_t demangle_poll(u16 val)
{
	return val;
}

static inline __poll_t do_pollfd(struct pollfd *pollfd, poll_table *pwait, bool *can_busy_poll, __poll_t busy_flag)
{
	int fd = pollfd->fd;
	__poll_t mask = 0, filter;
	struct fd f;

	(void)can_busy_poll;
	(void)busy_flag;
	if (fd < 0)
		goto out;
	mask = POLLNVAL;
	f = fdget((unsigned int)fd);
	if (!f.file)
		goto out;
	filter = (demangle_poll((u16)pollfd->events) & 0x27E7) | POLLERR | POLLHUP;
	pwait->_key = filter;
	mask = vfs_poll(f.file, pwait);
	mask &= filter;
	fdput(f);
out:
	pollfd->revents = (short)mask;
	return mask;
}

static int do_poll(struct poll_list *list, struct poll_wqueues *wait, struct timespec64 *end_time)
{
	poll_table *pt = &wait->pt;
	ktime_t expire, *to = nullptr;
	int timed_out = 0, count = 0;
	u64 slack = 0;

	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		pt->_qproc = nullptr;
		timed_out = 1;
	}
	if (end_time && !timed_out)
		slack = select_estimate_accuracy(end_time);

	for (;;) {
		for (struct poll_list *walk = list; walk != nullptr; walk = walk->next) {
			struct pollfd *pfd = walk->entries, *pfd_end = pfd + walk->len;

			for (; pfd != pfd_end; pfd++) {
				if (do_pollfd(pfd, pt, nullptr, 0)) {
					count++;
					pt->_qproc = nullptr;
				}
			}
		}
		pt->_qproc = nullptr;
		if (!count) {
			count = wait->error;
			if (signal_pending(current))
				count = -ERESTARTNOHAND;
		}
		if (count || timed_out)
			break;
		if (end_time && !to) {
			expire = timespec64_to_ktime(*end_time);
			to = &expire;
		}
		if (!poll_schedule_timeout(wait, TASK_INTERRUPTIBLE, to, slack))
			timed_out = 1;
	}
	return count;
}

static int do_sys_poll(struct pollfd __user *ufds, unsigned int nfds, struct timespec64 *end_time)
{
	struct poll_wqueues table;
	int err = -EFAULT, fdcount, len;
	long stack_pps[FRONTEND_STACK_ALLOC / sizeof(long)];
	struct poll_list *const head = (struct poll_list *)stack_pps;
	struct poll_list *walk = head;
	unsigned long todo = nfds;

	if (nfds > rlimit(RLIMIT_NOFILE))
		return -EINVAL;

	len = (int)min_t(unsigned long, nfds, N_STACK_PPS);
	for (;;) {
		walk->next = nullptr;
		walk->len = len;
		if (!len)
			break;
		if (copy_from_user(walk->entries, ufds + nfds - todo, sizeof(struct pollfd) * (unsigned long)walk->len))
			goto out_fds;
		todo -= (unsigned long)walk->len;
		if (!todo)
			break;
		len = (int)min_t(unsigned long, todo, POLLFD_PER_PAGE);
		walk = walk->next = (struct poll_list *)kmalloc(
			sizeof(struct poll_list) + sizeof(struct pollfd) * (unsigned long)len, GFP_KERNEL);
		if (!walk) {
			err = -ENOMEM;
			goto out_fds;
		}
	}

	poll_initwait(&table);
	fdcount = do_poll(head, &table, end_time);
	poll_freewait(&table);

	if (!access_ok(ufds, nfds * sizeof(*ufds)))
		goto out_fds;
	for (walk = head; walk; walk = walk->next) {
		struct pollfd *fds = walk->entries;

		for (int j = 0; j < walk->len; j++, ufds++)
			if (put_user(fds[j].revents, &ufds->revents))
				goto out_fds;
	}
	err = fdcount;
out_fds:
	walk = head->next;
	while (walk) {
		struct poll_list *pos = walk;

		walk = walk->next;
		kfree(pos);
	}
	return err;
}

static long do_restart_poll(struct restart_block *restart_block)
{
	struct pollfd __user *ufds = (struct pollfd __user *)restart_block->poll.ufds;
	int nfds = restart_block->poll.nfds;
	struct timespec64 *to = nullptr, end_time;
	int ret;

	if (restart_block->poll.has_timeout) {
		end_time.tv_sec = (s64)restart_block->poll.tv_sec;
		end_time.tv_nsec = (long)restart_block->poll.tv_nsec;
		to = &end_time;
	}
	ret = do_sys_poll(ufds, (unsigned int)nfds, to);
	if (ret == -ERESTARTNOHAND) {
		restart_block->fn = do_restart_poll;
		ret = -ERESTART_RESTARTBLOCK;
	}
	return ret;
}

static long sys_poll_common(struct pollfd __user *ufds, unsigned int nfds, int timeout_msecs)
{
	struct timespec64 end_time, *to = nullptr;
	int ret;

	if (timeout_msecs >= 0) {
		to = &end_time;
		poll_select_set_timeout(to, timeout_msecs / MSEC_PER_SEC,
					NSEC_PER_MSEC * (timeout_msecs % MSEC_PER_SEC));
	}
	ret = do_sys_poll(ufds, nfds, to);
	if (ret == -ERESTARTNOHAND) {
		struct restart_block *restart_block = &current->restart_block;

		restart_block->poll.ufds = ufds;
		restart_block->poll.nfds = (int)nfds;
		if (timeout_msecs >= 0) {
			restart_block->poll.tv_sec = (unsigned long)end_time.tv_sec;
			restart_block->poll.tv_nsec = (unsigned long)end_time.tv_nsec;
			restart_block->poll.has_timeout = 1;
		} else {
			restart_block->poll.has_timeout = 0;
		}
		restart_block->fn = do_restart_poll;
		ret = -ERESTART_RESTARTBLOCK;
	}
	return ret;
}

static long sys_ppoll_common(struct pollfd __user *ufds, unsigned int nfds, void __user *tsp,
			     const sigset_t __user *sigmask, size_t sigsetsize, enum poll_time_type type)
{
	struct timespec64 ts, end_time, *to = nullptr;
	int ret;

	if (tsp) {
		if (type == PT_TIMESPEC ? get_timespec64(&ts, (const struct __kernel_timespec __user *)tsp)
					: get_old_timespec32(&ts, tsp))
			return -EFAULT;
		to = &end_time;
		if (poll_select_set_timeout(to, ts.tv_sec, ts.tv_nsec))
			return -EINVAL;
	}
	ret = set_user_sigmask(sigmask, sigsetsize);
	if (ret)
		return ret;
	ret = do_sys_poll(ufds, nfds, to);
	return poll_select_finish(&end_time, tsp, type, ret);
}

// ---- system calls ----

#define ARG32(r) ((r) & 0xffffffffUL)
#define UPTR32(r) ((void __user *)ARG32(r))

extern "C" long __x64_sys_select(const struct pt_regs *regs)
{
	return kern_select((int)regs->di, (void __user *)regs->si, (void __user *)regs->dx, (void __user *)regs->r10,
			   (struct __kernel_old_timeval __user *)regs->r8);
}

extern "C" long __x64_sys_pselect6(const struct pt_regs *regs)
{
	const sigset_t __user *up;
	size_t sigsetsize;

	if (get_sigset_argpack((const void __user *)regs->r9, &up, &sigsetsize, false))
		return -EFAULT;
	return do_pselect((int)regs->di, (void __user *)regs->si, (void __user *)regs->dx, (void __user *)regs->r10,
			  (void __user *)regs->r8, up, sigsetsize, PT_TIMESPEC, false);
}

extern "C" long __x64_sys_poll(const struct pt_regs *regs)
{
	return sys_poll_common((struct pollfd __user *)regs->di, (unsigned int)regs->si, (int)regs->dx);
}

extern "C" long __x64_sys_ppoll(const struct pt_regs *regs)
{
	return sys_ppoll_common((struct pollfd __user *)regs->di, (unsigned int)regs->si, (void __user *)regs->dx,
				(const sigset_t __user *)regs->r10, (size_t)regs->r8, PT_TIMESPEC);
}

extern "C" long __ia32_sys_poll(const struct pt_regs *regs)
{
	return sys_poll_common((struct pollfd __user *)UPTR32(regs->bx), (unsigned int)regs->cx, (int)regs->dx);
}

extern "C" long __ia32_compat_sys_select(const struct pt_regs *regs)
{
	return compat_kern_select((int)regs->bx, UPTR32(regs->cx), UPTR32(regs->dx), UPTR32(regs->si),
				  (struct old_timeval32 __user *)UPTR32(regs->di));
}

extern "C" long __ia32_compat_sys_old_select(const struct pt_regs *regs)
{
	u32 a[5];

	if (copy_from_user(a, UPTR32(regs->bx), sizeof(a)))
		return -EFAULT;
	return compat_kern_select((int)a[0], UPTR32(a[1]), UPTR32(a[2]), UPTR32(a[3]),
				  (struct old_timeval32 __user *)UPTR32(a[4]));
}

static long compat_pselect(const struct pt_regs *regs, enum poll_time_type type)
{
	const sigset_t __user *up;
	size_t sigsetsize;

	if (get_sigset_argpack(UPTR32(regs->bp), &up, &sigsetsize, true))
		return -EFAULT;
	return do_pselect((int)regs->bx, UPTR32(regs->cx), UPTR32(regs->dx), UPTR32(regs->si), UPTR32(regs->di), up,
			  sigsetsize, type, true);
}

extern "C" long __ia32_compat_sys_pselect6_time32(const struct pt_regs *regs)
{
	return compat_pselect(regs, PT_OLD_TIMESPEC);
}

extern "C" long __ia32_compat_sys_pselect6_time64(const struct pt_regs *regs)
{
	return compat_pselect(regs, PT_TIMESPEC);
}

// The 32-bit signal set is two 32-bit words: the same bytes as the native
// 64-bit set on this little-endian machine.
extern "C" long __ia32_compat_sys_ppoll_time32(const struct pt_regs *regs)
{
	return sys_ppoll_common((struct pollfd __user *)UPTR32(regs->bx), (unsigned int)regs->cx, UPTR32(regs->dx),
				(const sigset_t __user *)UPTR32(regs->si), ARG32(regs->di), PT_OLD_TIMESPEC);
}

extern "C" long __ia32_compat_sys_ppoll_time64(const struct pt_regs *regs)
{
	return sys_ppoll_common((struct pollfd __user *)UPTR32(regs->bx), (unsigned int)regs->cx, UPTR32(regs->dx),
				(const sigset_t __user *)UPTR32(regs->si), ARG32(regs->di), PT_TIMESPEC);
}
