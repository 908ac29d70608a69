// What user space sees of the random-number generator: /dev/random,
// /dev/urandom, getrandom(2), the entropy requests and the settings under
// /proc/sys/kernel/random. Reads never consume entropy and, once the
// generator is seeded, never block; writes mix into the pool without
// crediting; only the privileged requests credit.
#define pr_fmt(fmt) "random: " fmt

#include <arch/syscall.h>
#include <arch/uaccess.h>
#include <orvek/capability.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/moduleparam.h>
#include <orvek/poll.h>
#include <orvek/printk.h>
#include <orvek/random.h>
#include <orvek/ratelimit.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>
#include <orvek/sprintf.h>
#include <orvek/sysctl.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>
#include <orvek/uuid.h>
#include <orvek/wait.h>
#include <uapi/orvek/random.h>

#include "random_internal.h"

static int maxwarn = 10;
static int ratelimit_disable;
__module_param_call(random_ratelimit_disable, "random.ratelimit_disable", param_ops_int, &ratelimit_disable, 0644,
		    -1, 0);
// The usual "callbacks suppressed" summary is not wanted: the count is
// reported once, when the generator becomes ready.
static struct ratelimit_state urandom_warning =
	RATELIMIT_STATE_INIT_FLAGS(urandom_warning, HZ, 3, RATELIMIT_MSG_ON_RELEASE);

void urandom_report_missed(void)
{
	if (urandom_warning.missed) {
		pr_notice("%d urandom warning(s) missed due to ratelimiting\n", urandom_warning.missed);
		urandom_warning.missed = 0;
	}
}

static ssize_t user_transfer_result(size_t done)
{
	return done ? (ssize_t)done : -EFAULT;
}

// An empty request is 0; otherwise the bytes copied, or -EFAULT when the
// destination took none of them.
static ssize_t random_bytes_to_user(struct iov_iter *iter)
{
	if (!iov_iter_count(iter))
		return 0;
	return user_transfer_result(get_random_bytes_user(iter));
}

static bool nonblocking_request(struct kiocb *kiocb)
{
	return (kiocb->ki_flags & KIF_NOWAIT) || (kiocb->ki_filp->f_flags & O_NONBLOCK);
}

static ssize_t random_read_iter(struct kiocb *kiocb, struct iov_iter *iter)
{
	int ret;

	if (!rng_is_initialized() && nonblocking_request(kiocb))
		return -EAGAIN;

	ret = wait_for_random_bytes();
	if (ret != 0)
		return ret;
	return random_bytes_to_user(iter);
}

static ssize_t urandom_read_iter(struct kiocb *kiocb, struct iov_iter *iter)
{
	(void)kiocb;
	// Opportunistically try to seed before handing out unseeded output.
	if (!rng_is_initialized())
		try_to_generate_entropy();

	if (!rng_is_initialized()) {
		if (!ratelimit_disable && maxwarn <= 0)
			++urandom_warning.missed;
		else if (ratelimit_disable || __ratelimit(&urandom_warning)) {
			--maxwarn;
			pr_notice("%s: uninitialized urandom read (%zu bytes read)\n", current->comm,
				  iov_iter_count(iter));
		}
	}
	return random_bytes_to_user(iter);
}

static ssize_t random_write_iter(struct kiocb *kiocb, struct iov_iter *iter)
{
	(void)kiocb;
	if (!iov_iter_count(iter))
		return 0;
	return user_transfer_result(write_pool_user(iter));
}

static unsigned int random_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &crng_init_wait, wait);
	return rng_is_initialized() ? EPOLLIN | EPOLLRDNORM : EPOLLOUT | EPOLLWRNORM;
}

static long random_ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
	int __user *p = (int __user *)arg;
	int ent_count;

	(void)f;
	switch (cmd) {
	case RANDOM_GET_ENTROPY_COUNT:
		ent_count = (int)random_pool_init_bits();
		if (put_user(ent_count, p))
			return -EFAULT;
		return 0;
	case RANDOM_ADD_TO_ENTROPY_COUNT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (get_user(ent_count, p))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		credit_init_bits((size_t)ent_count);
		return 0;
	case RANDOM_ADD_ENTROPY: {
		struct iov_iter iter;
		struct iovec iov;
		ssize_t ret;
		int len;

		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (get_user(ent_count, p++))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		if (get_user(len, p++))
			return -EFAULT;
		ret = import_single_range(ITER_SOURCE, p, (size_t)(long)len, &iov, &iter);
		if (unlikely(ret))
			return ret;
		// A short copy credits nothing: the count would not match the
		// bytes that were actually mixed.
		if (write_pool_user(&iter) != (size_t)(long)len)
			return -EFAULT;
		credit_init_bits((size_t)ent_count);
		return 0;
	}
	case RANDOM_ZAP_ENTROPY_COUNT:
	case RANDOM_CLEAR_POOL:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		return 0;
	case RANDOM_RESEED:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (!rng_is_initialized())
			return -ENODATA;
		random_reseed_now();
		return 0;
	default:
		return -EINVAL;
	}
}

// Asynchronous notification (fasync_helper, VFS) is not built yet, so the
// devices have no fasync slot; the readiness transition already signals
// the list for when it is.
const struct file_operations random_fops = {
	.llseek = noop_llseek,
	.read_iter = random_read_iter,
	.write_iter = random_write_iter,
	.poll = random_poll,
	.unlocked_ioctl = random_ioctl,
	.compat_ioctl = random_ioctl,
};

const struct file_operations urandom_fops = {
	.llseek = noop_llseek,
	.read_iter = urandom_read_iter,
	.write_iter = random_write_iter,
	.unlocked_ioctl = random_ioctl,
	.compat_ioctl = random_ioctl,
};

static long do_getrandom(char __user *ubuf, size_t len, unsigned int flags)
{
	struct iov_iter iter;
	struct iovec iov;
	int ret;

	if (flags & ~(GETRANDOM_NONBLOCK | GETRANDOM_RANDOM | GETRANDOM_INSECURE))
		return -EINVAL;
	// GETRANDOM_INSECURE asks for output regardless of seeding, which the
	// blocking pool request contradicts.
	if ((flags & (GETRANDOM_INSECURE | GETRANDOM_RANDOM)) == (GETRANDOM_INSECURE | GETRANDOM_RANDOM))
		return -EINVAL;

	if (!rng_is_initialized() && !(flags & GETRANDOM_INSECURE)) {
		if (flags & GETRANDOM_NONBLOCK)
			return -EAGAIN;
		ret = wait_for_random_bytes();
		if (unlikely(ret))
			return ret;
	}

	ret = import_single_range(ITER_DEST, ubuf, len, &iov, &iter);
	if (unlikely(ret))
		return ret;
	return random_bytes_to_user(&iter);
}

extern "C" long __x64_sys_getrandom(const struct pt_regs *regs)
{
	return do_getrandom((char __user *)regs->di, (size_t)regs->si, (unsigned int)regs->dx);
}

extern "C" long __ia32_sys_getrandom(const struct pt_regs *regs)
{
	return do_getrandom((char __user *)(regs->bx & 0xffffffffUL), (size_t)(u32)regs->cx, (unsigned int)regs->dx);
}

// ---- /proc/sys/kernel/random ----

static int sysctl_poolsize = 256;
static int sysctl_random_write_wakeup_bits = 256;
static int sysctl_random_min_urandom_seed = 60;
static u8 sysctl_bootid[UUID_SIZE];
static DEFINE_SPINLOCK(bootid_spinlock);

static int proc_do_uuid(const struct ctl_table *table, int write, void *buf, size_t *lenp, loff_t *ppos)
{
	u8 tmp_uuid[UUID_SIZE], *uuid;
	char uuid_string[UUID_STRING_LEN + 1];
	struct ctl_table fake_table = {};

	if (write)
		return -EPERM;

	uuid = (u8 *)table->data;
	if (!uuid) {
		uuid = tmp_uuid;
		generate_random_uuid(uuid);
	} else {
		unsigned long flags;

		spin_lock_irqsave(&bootid_spinlock, flags);
		// Byte 8 carries the variant bits, never 0 once generated.
		if (!uuid[8])
			generate_random_uuid(uuid);
		spin_unlock_irqrestore(&bootid_spinlock, flags);
	}

	snprintf(uuid_string, sizeof(uuid_string), "%pU", uuid);
	fake_table.data = uuid_string;
	fake_table.maxlen = UUID_STRING_LEN;
	return proc_dostring(&fake_table, 0, buf, lenp, ppos);
}

static int proc_do_entropy(const struct ctl_table *table, int write, void *buf, size_t *lenp, loff_t *ppos)
{
	int entropy_avail = (int)random_pool_init_bits();
	struct ctl_table fake_table = *table;

	fake_table.data = &entropy_avail;
	fake_table.maxlen = sizeof(entropy_avail);
	return proc_dointvec(&fake_table, write, buf, lenp, ppos);
}

static int proc_do_rointvec(const struct ctl_table *table, int write, void *buf, size_t *lenp, loff_t *ppos)
{
	return write ? 0 : proc_dointvec(table, 0, buf, lenp, ppos);
}

static struct ctl_table random_table[] = {
	{ .procname = "poolsize", .data = &sysctl_poolsize, .maxlen = sizeof(int), .mode = 0444,
	  .proc_handler = proc_dointvec },
	{ .procname = "entropy_avail", .data = nullptr, .maxlen = sizeof(int), .mode = 0444,
	  .proc_handler = proc_do_entropy },
	{ .procname = "write_wakeup_threshold", .data = &sysctl_random_write_wakeup_bits, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = proc_do_rointvec },
	{ .procname = "urandom_min_reseed_secs", .data = &sysctl_random_min_urandom_seed, .maxlen = sizeof(int),
	  .mode = 0644, .proc_handler = proc_do_rointvec },
	{ .procname = "boot_id", .data = &sysctl_bootid, .maxlen = 0, .mode = 0444, .proc_handler = proc_do_uuid },
	{ .procname = "uuid", .data = nullptr, .maxlen = 0, .mode = 0444, .proc_handler = proc_do_uuid },
	{},
};

static int __init random_sysctls_init(void)
{
	register_sysctl_init("kernel/random", random_table);
	return 0;
}
device_initcall(random_sysctls_init);
