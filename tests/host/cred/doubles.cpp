// Stand-ins of the services the credential code calls, and the fixture
// task of each test thread.
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cred_test.h"
#include <orvek/errno.h>
#include <orvek/key.h>
#include <orvek/cn_proc.h>
#include <orvek/ns_common.h>
#include <orvek/percpu_counter.h>
#include <orvek/pid.h>
#include <orvek/pid_namespace.h>
#include <orvek/rwsem.h>
#include <orvek/sysctl.h>
#include <orvek/ucount.h>
#include <orvek/user_namespace.h>

thread_local std::vector<std::string> credtest::events;

namespace {
thread_local struct task_struct task;
thread_local struct nsproxy fx_nsproxy;
thread_local struct uts_namespace uts;
thread_local int dostring_err;
thread_local std::string dostring_text;
} // namespace

extern "C" {
struct uts_namespace init_uts_ns = {
	.name = {"Orvek", "(none)", "0.1.0", "#1", "x86_64", "(none)"},
	.user_ns = &init_user_ns,
	.ucounts = nullptr,
	.ns = {.stashed = ATOMIC_LONG_INIT(0), .ops = &utsns_operations, .inum = PROC_UTS_INIT_INO,
	       .count = REFCOUNT_INIT(2)},
};

struct task_struct *get_current(void)
{
	return &task;
}

struct key *key_get(struct key *key) { return key; }
void key_put(struct key *) {}
void key_fsuid_changed(struct cred *) { credtest::events.push_back("key_fsuid"); }
void key_fsgid_changed(struct cred *) { credtest::events.push_back("key_fsgid"); }
int install_thread_keyring_to_cred(struct cred *) { return -ENOMEM; }
void proc_id_connector(struct task_struct *, int which)
{
	credtest::events.push_back(which == PROC_EVENT_UID ? "uid" : which == PROC_EVENT_GID ? "gid" : "?");
}
struct task_struct *find_task_by_vpid(pid_t) { return nullptr; }
pid_t __task_pid_nr_ns(struct task_struct *t, enum pid_type, struct pid_namespace *) { return t->pid; }

static std::atomic<unsigned int> next_inum{0xF0000000U};
int proc_alloc_inum(unsigned int *inum)
{
	*inum = next_inum++;
	return 0;
}
void proc_free_inum(unsigned int) {}

// One host lock for every semaphore: the tests do not contend.
static std::shared_mutex rwsem;
void down_read(struct rw_semaphore *) { rwsem.lock_shared(); }
void up_read(struct rw_semaphore *) { rwsem.unlock_shared(); }
void down_write(struct rw_semaphore *) { rwsem.lock(); }
void up_write(struct rw_semaphore *) { rwsem.unlock(); }

void add_device_randomness(const void *, size_t) {}
int suid_dumpable;
void set_dumpable(struct mm_struct *, int) {}
struct ctl_table_header *register_sysctl(const char *, struct ctl_table *) { return nullptr; }
// The number handler is not linked: nothing here reads the tables.
int proc_doulongvec_minmax(const struct ctl_table *, int, void *, size_t *, loff_t *) { return -EINVAL; }
int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t, struct lock_class_key *)
{
	fbc->count = amount;
	return 0;
}
void percpu_counter_destroy(struct percpu_counter *) {}
void __check_object_size(const void *, unsigned long, bool) {}

// User memory is host memory; the first page is unreachable.
unsigned long _copy_from_user(void *to, const void *from, unsigned long n)
{
	if ((uintptr_t)from < 4096) {
		memset(to, 0, n);
		return n;
	}
	memcpy(to, from, n);
	return 0;
}

unsigned long _copy_to_user(void *to, const void *from, unsigned long n)
{
	if ((uintptr_t)to < 4096)
		return n;
	memcpy(to, from, n);
	return 0;
}

// The string handler: copies whole lines, or fails as armed.
int proc_dostring(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char *data = (char *)table->data;
	if (dostring_err) {
		const int err = dostring_err;
		dostring_err = 0;
		strncpy(data, dostring_text.c_str(), table->maxlen - 1);
		return err;
	}
	if (write) {
		size_t len = *lenp < (size_t)table->maxlen - 1 ? *lenp : (size_t)table->maxlen - 1;
		memcpy(data, buffer, len);
		data[len] = 0;
	} else {
		size_t len = strlen(data) < *lenp ? strlen(data) : *lenp;
		memcpy(buffer, data, len);
		*lenp = len;
	}
	*ppos += *lenp;
	return 0;
}
// Sysctl pollers: nobody polls the name files in these tests.
void proc_sys_poll_notify(struct ctl_table_poll *poll)
{
	(void)poll;
}
} // extern "C"

void credtest::fail_next_dostring(int err, const char *text)
{
	dostring_err = err;
	dostring_text = text;
}

struct uts_namespace *credtest::current_uts()
{
	return task.nsproxy->uts_ns;
}

void credtest::reset_current()
{
	static std::once_flag limits;
	std::call_once(limits, [] {
		cred_init();
		uid_cache_init();
		uts_ns_init();
		user_namespace_sysctl_init();
		for (long &m : init_user_ns.ucount_max)
			m = 1000;
		for (long &m : init_user_ns.rlimit_max)
			m = __LONG_MAX__;
	});
	const struct cred *old_cred = task.cred, *old_real = task.real_cred;
	task.pid = 1;
	task.cred = task.real_cred = get_cred(&init_cred);
	get_cred(&init_cred);
	put_cred(old_cred);
	put_cred(old_real);
	// Sets freed after a grace period are gone before the test counts.
	rcu_barrier();
	uts = init_uts_ns;
	fx_nsproxy.uts_ns = &uts;
	task.nsproxy = &fx_nsproxy;
	credtest::reset_group(&task);
}

// The id-map files' text goes through the sequence layer, which the
// credential tests do not link: format into the file's buffer the way it
// does, marking an overflow by a full count.
#include <cstdarg>
#include <cstdio>
#include <orvek/seq_file.h>
extern "C" void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	size_t room = m->size - m->count;
	int n = std::vsnprintf(m->buf + m->count, room, fmt, ap);
	va_end(ap);
	if (n < 0 || (size_t)n >= room)
		m->count = m->size;
	else
		m->count += (size_t)n;
}
