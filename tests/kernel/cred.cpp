// Credentials in the booted kernel: reference counts through commit,
// override and fork-time sharing, the identity calls on the running task,
// capability checks, supplementary groups and per-user counts at their
// limits. Every case puts the running task's credentials back as it
// found them.
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/ktest.h>
#include <arch/processor.h>
#include <orvek/kthread.h>
#include <orvek/cpumask.h>
#include <orvek/atomic.h>
#include <orvek/nsproxy.h>
#include <orvek/pid_namespace.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/ucount.h>
#include <orvek/user_namespace.h>
#include <orvek/utsname.h>

static long usage(const struct cred *c)
{
	return atomic_long_read(&c->usage);
}

// Holds a reference on the running task's credentials and reinstalls
// them at the end of a case.
struct saved_creds {
	const struct cred *old;
	saved_creds() : old(get_cred(current->cred)) {}
	~saved_creds() { commit_creds((struct cred *)old); }
};

KTEST(cred, commit_moves_both_references)
{
	const struct cred *old = current->cred;
	KT_EXPECT(old == current->real_cred);
	const long before = usage(old);
	{
		saved_creds saved;
		KT_EXPECT_EQ(usage(old), before + 1);

		struct cred *new_cred = prepare_creds();
		KT_EXPECT(new_cred);
		if (!new_cred)
			return;
		KT_EXPECT_EQ(usage(new_cred), 1);
		KT_EXPECT_EQ(usage(old), before + 1);
		KT_EXPECT(new_cred->user_ns == old->user_ns && new_cred->group_info == old->group_info);

		KT_EXPECT_EQ(commit_creds(new_cred), 0);
		KT_EXPECT(current->cred == new_cred && current->real_cred == new_cred);
		KT_EXPECT_EQ(usage(new_cred), 2);
		KT_EXPECT_EQ(usage(old), before - 1);
	}
	KT_EXPECT(current->cred == old && current->real_cred == old);
	KT_EXPECT_EQ(usage(old), before);
}

// What commit_creds treats as a change of identity: each row edits the
// running task's set and says whether the parent-death signal is reset.
KTEST(cred, commit_resets_parent_death_signal)
{
	saved_creds saved;
	static const struct {
		const char *what;
		void (*edit)(struct cred *c);
		bool reset;
	} cases[] = {
		{"nothing", [](struct cred *) {}, false},
		{"groups only", [](struct cred *c) { set_groups(c, &init_groups); }, false},
		{"drop a capability", [](struct cred *c) { cap_lower(c->cap_permitted, CAP_NET_RAW); }, false},
		{"raise it again", [](struct cred *c) { cap_raise(c->cap_permitted, CAP_NET_RAW); }, true},
		{"real uid only", [](struct cred *c) { c->uid = KUIDT_INIT(7); }, false},
		{"fsgid", [](struct cred *c) { c->fsgid = KGIDT_INIT(7); }, true},
		{"euid", [](struct cred *c) { c->euid = KUIDT_INIT(7); }, true},
	};
	for (const auto &c : cases) {
		current->pdeath_signal = 10;
		struct cred *new_cred = prepare_creds();
		KT_EXPECT(new_cred);
		if (!new_cred)
			return;
		c.edit(new_cred);
		commit_creds(new_cred);
		if (current->pdeath_signal != (c.reset ? 0 : 10))
			ktest_fail(t, __FILE__, __LINE__, "%s: pdeath_signal %d", c.what, current->pdeath_signal);
	}
	current->pdeath_signal = 0;
}

// A set that never reached RCU readers is freed at its last put; the
// group list it referenced shows when.
KTEST(cred, override_and_revert)
{
	// References dropped after a grace period by earlier cases are gone
	// before the counts are taken.
	rcu_barrier();
	struct group_info *gi = current->cred->group_info;
	const int groups_before = atomic_read(&gi->usage);
	const struct cred *real = current->real_cred;

	struct cred *override = prepare_creds();
	KT_EXPECT(override);
	if (!override)
		return;
	override->non_rcu = 1;
	override->fsuid = KUIDT_INIT(4321);
	KT_EXPECT_EQ(atomic_read(&gi->usage), groups_before + 1);

	const struct cred *old = override_creds(override);
	KT_EXPECT(current->cred == override);
	KT_EXPECT(current->real_cred == real);
	KT_EXPECT_EQ(usage(override), 2);
	KT_EXPECT_EQ(override->non_rcu, 1);
	KT_EXPECT_EQ(__kuid_val(current_fsuid()), 4321u);

	revert_creds(old);
	KT_EXPECT(current->cred == old);
	KT_EXPECT_EQ(usage(override), 1);
	put_cred(override);
	KT_EXPECT_EQ(atomic_read(&gi->usage), groups_before);

	// Publishing a set makes its free wait for a grace period.
	struct cred *published = prepare_creds();
	KT_EXPECT(published);
	if (!published)
		return;
	published->non_rcu = 1;
	get_cred(published);
	KT_EXPECT_EQ(published->non_rcu, 0);
	put_cred(published);
	put_cred(published);
}

// copy_creds on a child that still carries the parent's pointers, as
// fork leaves it: a thread shares the very set, a process gets a copy;
// each is charged one process.
KTEST(cred, fork_shares_or_copies)
{
	struct task_struct *child = (struct task_struct *)kzalloc(sizeof(*child), GFP_KERNEL);
	KT_EXPECT(child);
	if (!child)
		return;
	const struct cred *parent = current->cred;
	struct ucounts *uc = parent->ucounts;
	static const struct {
		unsigned long flags;
		bool shared;
	} cases[] = {{CLONE_THREAD, true}, {0, false}};

	rcu_barrier();
	for (const auto &c : cases) {
		const long before = usage(parent);
		const long nproc = get_rlimit_value(uc, UCOUNT_RLIMIT_NPROC);
		child->cred = child->real_cred = parent;

		KT_EXPECT_EQ(copy_creds(child, c.flags), 0);
		KT_EXPECT(child->cred == child->real_cred);
		KT_EXPECT_EQ(child->cred == parent, c.shared);
		KT_EXPECT_EQ(usage(parent), c.shared ? before + 2 : before);
		if (!c.shared)
			KT_EXPECT_EQ(usage(child->cred), 2);
		KT_EXPECT_EQ(get_rlimit_value(uc, UCOUNT_RLIMIT_NPROC), nproc + 1);

		dec_rlimit_ucounts(uc, UCOUNT_RLIMIT_NPROC, 1);
		exit_creds(child);
		KT_EXPECT(!child->cred && !child->real_cred);
		KT_EXPECT_EQ(usage(parent), before);
	}
	kfree(child);
}

// Leaving root through the identity calls drops the capabilities, and
// the way back is refused.
KTEST(cred, identity_calls_drop_privilege)
{
	saved_creds saved;
	KT_EXPECT(capable(CAP_SYS_ADMIN));
	KT_EXPECT(current->flags & 0x100);

	KT_EXPECT_EQ(__sys_setresuid((uid_t)-1, (uid_t)-1, (uid_t)-1), 0);
	KT_EXPECT(current->cred == saved.old);

	KT_EXPECT_EQ(__sys_setfsuid(1000), 0);
	KT_EXPECT(!cap_raised(current_cap(), CAP_CHOWN));
	KT_EXPECT(cap_raised(current_cap(), CAP_SYS_ADMIN));
	KT_EXPECT_EQ(__sys_setfsuid(0), 1000);
	KT_EXPECT(cap_raised(current_cap(), CAP_CHOWN));

	KT_EXPECT_EQ(__sys_setresuid(1000, 1000, 1000), 0);
	KT_EXPECT_EQ(__kuid_val(current_uid()), 1000u);
	KT_EXPECT_EQ(__kuid_val(current_fsuid()), 1000u);
	KT_EXPECT(cap_isclear(current_cred()->cap_permitted));
	KT_EXPECT(__kuid_val(current_user()->uid) == 1000);
	KT_EXPECT(current_cred()->ucounts->ns == &init_user_ns && __kuid_val(current_cred()->ucounts->uid) == 1000);
	KT_EXPECT(!capable(CAP_SYS_ADMIN));
	KT_EXPECT_EQ(__sys_setuid(0), -EPERM);
	KT_EXPECT_EQ(__sys_setresuid(0, (uid_t)-1, (uid_t)-1), -EPERM);
	KT_EXPECT_EQ(__sys_setuid(1000), 0);
	KT_EXPECT_EQ(__sys_setuid((uid_t)-1), -EINVAL);
}

KTEST(cred, supplementary_groups)
{
	saved_creds saved;
	static const gid_t in[] = {30, 10, 20, 0x80000000U};
	struct group_info *gi = groups_alloc(4);
	KT_EXPECT(gi);
	if (!gi)
		return;
	for (int i = 0; i < 4; i++)
		gi->gid[i] = KGIDT_INIT(in[i]);
	groups_sort(gi);
	KT_EXPECT_EQ(set_current_groups(gi), 0);
	put_group_info(gi);

	const struct group_info *now = current_cred()->group_info;
	KT_EXPECT(now == gi);
	KT_EXPECT_EQ(__kgid_val(now->gid[0]), 10u);
	KT_EXPECT_EQ(__kgid_val(now->gid[3]), 0x80000000U);
	KT_EXPECT(in_group_p(KGIDT_INIT(20)));
	KT_EXPECT(in_group_p(KGIDT_INIT(0x80000000U)));
	KT_EXPECT(!in_group_p(KGIDT_INIT(25)));
	KT_EXPECT(in_group_p(current_fsgid()));
	KT_EXPECT(may_setgroups());
}

// A charge at the limit fails and leaves the count as it was; the UTS
// namespace of a clone is refused there with -ENOSPC.
KTEST(cred, ucounts_charged_at_limit)
{
	struct user_namespace *ns = &init_user_ns;
	const long saved_max = ns->ucount_max[UCOUNT_UTS_NAMESPACES];
	struct ucounts *uc = alloc_ucounts(ns, GLOBAL_ROOT_UID);
	KT_EXPECT(uc);
	if (!uc)
		return;
	const long count = atomic_long_read(&uc->ucount[UCOUNT_UTS_NAMESPACES]);

	ns->ucount_max[UCOUNT_UTS_NAMESPACES] = count + 1;
	struct ucounts *first = inc_ucount(ns, GLOBAL_ROOT_UID, UCOUNT_UTS_NAMESPACES);
	KT_EXPECT(first == uc);
	KT_EXPECT(!inc_ucount(ns, GLOBAL_ROOT_UID, UCOUNT_UTS_NAMESPACES));
	KT_EXPECT_EQ(atomic_long_read(&uc->ucount[UCOUNT_UTS_NAMESPACES]), count + 1);
	struct uts_namespace *refused = copy_utsname(CLONE_NEWUTS, ns, &init_uts_ns);
	KT_EXPECT_EQ(PTR_ERR(refused), -ENOSPC);
	if (first)
		dec_ucount(first, UCOUNT_UTS_NAMESPACES);
	KT_EXPECT_EQ(atomic_long_read(&uc->ucount[UCOUNT_UTS_NAMESPACES]), count);

	struct uts_namespace *uts = copy_utsname(CLONE_NEWUTS, ns, &init_uts_ns);
	KT_EXPECT(!IS_ERR(uts));
	if (!IS_ERR(uts)) {
		KT_EXPECT(uts != &init_uts_ns);
		KT_EXPECT_STREQ(uts->name.sysname, init_uts_ns.name.sysname);
		KT_EXPECT_EQ(atomic_long_read(&uc->ucount[UCOUNT_UTS_NAMESPACES]), count + 1);
		put_uts_ns(uts);
	}
	KT_EXPECT_EQ(atomic_long_read(&uc->ucount[UCOUNT_UTS_NAMESPACES]), count);
	ns->ucount_max[UCOUNT_UTS_NAMESPACES] = saved_max;
	put_ucounts(uc);
}

// Two CPUs charging at once never pass the limit together: of 2 x 500
// attempts against room for 300, exactly 300 succeed.
struct ucount_race {
	struct user_namespace *ns;
	atomic_t go, done, won;
};

static void ucount_race_charge(struct ucount_race *r)
{
	while (!atomic_read(&r->go))
		cpu_relax();
	for (int i = 0; i < 500; i++)
		if (inc_ucount(r->ns, GLOBAL_ROOT_UID, UCOUNT_UTS_NAMESPACES))
			atomic_inc(&r->won);
}

static int ucount_race_fn(void *arg)
{
	struct ucount_race *r = (struct ucount_race *)arg;
	ucount_race_charge(r);
	atomic_inc(&r->done);
	return 0;
}

KTEST(cred, ucounts_charged_from_two_cpus_at_the_limit)
{
	unsigned int cpu = cpumask_next(raw_smp_processor_id(), cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		cpu = cpumask_first(cpu_online_mask);
	if (cpu == raw_smp_processor_id())
		return; // one CPU: no race to show
	struct user_namespace *ns = &init_user_ns;
	const long saved_max = ns->ucount_max[UCOUNT_UTS_NAMESPACES];
	struct ucounts *uc = alloc_ucounts(ns, GLOBAL_ROOT_UID);
	KT_EXPECT(uc);
	if (!uc)
		return;
	const long count = atomic_long_read(&uc->ucount[UCOUNT_UTS_NAMESPACES]);
	ns->ucount_max[UCOUNT_UTS_NAMESPACES] = count + 300;

	static struct ucount_race r;
	r.ns = ns;
	atomic_set(&r.go, 0);
	atomic_set(&r.done, 0);
	atomic_set(&r.won, 0);
	struct task_struct *k = kthread_create(ucount_race_fn, &r, "ktest-ucount");
	KT_EXPECT(!IS_ERR(k));
	if (!IS_ERR(k)) {
		kthread_bind(k, cpu);
		wake_up_process(k);
		atomic_set(&r.go, 1);
		ucount_race_charge(&r);
		while (!atomic_read(&r.done))
			cpu_relax();
		KT_EXPECT_EQ(atomic_read(&r.won), 300);
		KT_EXPECT_EQ(atomic_long_read(&uc->ucount[UCOUNT_UTS_NAMESPACES]), count + 300);
		for (int i = 0; i < atomic_read(&r.won); i++)
			dec_ucount(uc, UCOUNT_UTS_NAMESPACES);
	}
	KT_EXPECT_EQ(atomic_long_read(&uc->ucount[UCOUNT_UTS_NAMESPACES]), count);
	ns->ucount_max[UCOUNT_UTS_NAMESPACES] = saved_max;
	put_ucounts(uc);
}

// A namespace set shared at fork without flags, a new one with a UTS
// flag, each released at exit.
KTEST(cred, namespace_sets_at_fork)
{
	struct task_struct *child = (struct task_struct *)kzalloc(sizeof(*child), GFP_KERNEL);
	KT_EXPECT(child);
	if (!child)
		return;
	struct nsproxy *parent = current->nsproxy;
	const int before = atomic_read(&parent->count);
	child->cred = child->real_cred = current->cred;

	child->nsproxy = parent;
	KT_EXPECT_EQ(copy_namespaces(0, child), 0);
	KT_EXPECT(child->nsproxy == parent);
	KT_EXPECT_EQ(atomic_read(&parent->count), before + 1);
	exit_task_namespaces(child);
	KT_EXPECT(!child->nsproxy);
	KT_EXPECT_EQ(atomic_read(&parent->count), before);

	child->nsproxy = parent;
	KT_EXPECT_EQ(copy_namespaces(CLONE_NEWUTS, child), 0);
	KT_EXPECT(child->nsproxy != parent);
	KT_EXPECT(child->nsproxy->uts_ns != parent->uts_ns);
	KT_EXPECT(child->nsproxy->pid_ns_for_children == parent->pid_ns_for_children);
	KT_EXPECT_EQ(atomic_read(&parent->count), before);
	exit_task_namespaces(child);

	child->nsproxy = parent;
	KT_EXPECT_EQ(copy_namespaces(CLONE_NEWIPC | CLONE_SYSVSEM, child), -EINVAL);
	KT_EXPECT(child->nsproxy == parent);
	kfree(child);
}

// A PID namespace below the running task's active one: charged to its
// creator, numbered one level down; only the active namespace can get a
// child.
KTEST(cred, pid_namespace_creation)
{
	struct ucounts *uc = alloc_ucounts(&init_user_ns, current_euid());
	KT_EXPECT(uc);
	if (!uc)
		return;
	const long before = atomic_long_read(&uc->ucount[UCOUNT_PID_NAMESPACES]);

	KT_EXPECT(copy_pid_ns(0, &init_user_ns, &init_pid_ns) == &init_pid_ns);
	struct pid_namespace *ns = copy_pid_ns(CLONE_NEWPID, &init_user_ns, &init_pid_ns);
	KT_EXPECT(!IS_ERR(ns));
	if (IS_ERR(ns)) {
		put_ucounts(uc);
		return;
	}
	KT_EXPECT_EQ(ns->level, 1u);
	KT_EXPECT(ns->parent == &init_pid_ns);
	KT_EXPECT(ns->user_ns == &init_user_ns);
	KT_EXPECT_EQ(ns->pid_allocated, PIDNS_ADDING);
	KT_EXPECT(ns->pid_cachep != nullptr);
	KT_EXPECT(ns->ns.ops == &pidns_operations);
	KT_EXPECT_EQ(atomic_long_read(&uc->ucount[UCOUNT_PID_NAMESPACES]), before + 1);

	struct pid_namespace *grandchild = copy_pid_ns(CLONE_NEWPID, &init_user_ns, ns);
	KT_EXPECT_EQ(PTR_ERR(grandchild), -EINVAL);
	put_pid_ns(ns);
	put_ucounts(uc);
}
