// Static keys and static calls in the booted kernel: the test sites' bytes
// follow the key, counting nests, and a static call's trampoline follows
// its target.
#include <orvek/atomic.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/jiffies.h>
#include <orvek/jump_label.h>
#include <orvek/jump_label_ratelimit.h>
#include <orvek/kallsyms.h>
#include <orvek/ktest.h>
#include <orvek/kthread.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/static_call.h>
#include <orvek/workqueue.h>
#include <orvek/string.h>
#include <arch/text-patching.h>

extern "C" struct jump_entry __start___jump_table[], __stop___jump_table[];

static DEFINE_STATIC_KEY_FALSE(kt_key_false);
static DEFINE_STATIC_KEY_TRUE(kt_key_true);

// All four forms: no-op sites (unlikely on a false key, likely on a true
// key) and jump sites (the other two).
static noinline int kt_false_unlikely(void)
{
	return static_branch_unlikely(&kt_key_false) ? 1 : 0;
}

static noinline int kt_false_likely(void)
{
	return static_branch_likely(&kt_key_false) ? 1 : 0;
}

static noinline int kt_true_likely(void)
{
	return static_branch_likely(&kt_key_true) ? 1 : 0;
}

static noinline int kt_true_unlikely(void)
{
	return static_branch_unlikely(&kt_key_true) ? 1 : 0;
}

static const u8 nop2[] = {0x66, 0x90};
static const u8 nop5[] = {0x0f, 0x1f, 0x44, 0x00, 0x00};

// Counts the key's sites that are jumps and that are no-ops; any other
// instruction at a site counts as neither.
static void count_sites(struct static_key *key, int *jumps, int *nops, int *total)
{
	*jumps = *nops = *total = 0;
	for (struct jump_entry *e = __start___jump_table; e < __stop___jump_table; e++) {
		if (jump_entry_key(e) != key)
			continue;
		const u8 *p = (const u8 *)jump_entry_code(e);
		int size = arch_jump_entry_size(e);
		(*total)++;
		if (size == 2 && p[0] == 0xeb && (unsigned long)p + 2 + (s8)p[1] == jump_entry_target(e))
			(*jumps)++;
		else if (size == 5 && p[0] == 0xe9 &&
			 (unsigned long)p + 5 + *(const s32 *)(p + 1) == jump_entry_target(e))
			(*jumps)++;
		else if (!memcmp(p, size == 2 ? nop2 : nop5, size))
			(*nops)++;
	}
}

// Each site is a jump exactly when (key on) XOR (branch bit).
static int wrong_sites(struct static_key *key)
{
	int wrong = 0;
	for (struct jump_entry *e = __start___jump_table; e < __stop___jump_table; e++) {
		if (jump_entry_key(e) != key)
			continue;
		const u8 *p = (const u8 *)jump_entry_code(e);
		bool is_jump = p[0] == 0xeb || p[0] == 0xe9;
		wrong += is_jump != (static_key_enabled(key) ^ jump_entry_is_branch(e));
	}
	return wrong;
}

KTEST(static_keys, sites_follow_the_key)
{
	int jumps, nops, total;

	count_sites(&kt_key_false.key, &jumps, &nops, &total);
	KT_EXPECT_EQ(total, 2);
	KT_EXPECT_EQ(jumps + nops, 2);
	KT_EXPECT_EQ(kt_false_unlikely() + kt_false_likely(), 0);
	KT_EXPECT_EQ(kt_true_likely() + kt_true_unlikely(), 2);

	static_branch_enable(&kt_key_false);
	static_branch_disable(&kt_key_true);
	KT_EXPECT_EQ(kt_false_unlikely() + kt_false_likely(), 2);
	KT_EXPECT_EQ(kt_true_likely() + kt_true_unlikely(), 0);
	KT_EXPECT_EQ(wrong_sites(&kt_key_false.key) + wrong_sites(&kt_key_true.key), 0);
	count_sites(&kt_key_true.key, &jumps, &nops, &total);
	KT_EXPECT_EQ(jumps + nops, total);

	static_branch_disable(&kt_key_false);
	static_branch_enable(&kt_key_true);
	KT_EXPECT_EQ(kt_false_unlikely() + kt_false_likely(), 0);
	KT_EXPECT_EQ(kt_true_likely() + kt_true_unlikely(), 2);
	KT_EXPECT_EQ(wrong_sites(&kt_key_false.key) + wrong_sites(&kt_key_true.key), 0);
}

KTEST(static_keys, users_nest)
{
	struct static_key *key = &kt_key_false.key;

	KT_EXPECT(static_key_slow_inc(key));
	KT_EXPECT(static_key_slow_inc(key));
	KT_EXPECT_EQ(static_key_count(key), 2);
	static_key_slow_dec(key);
	KT_EXPECT_EQ(kt_false_unlikely(), 1);
	static_key_slow_dec(key);
	KT_EXPECT_EQ(kt_false_unlikely(), 0);
	KT_EXPECT_EQ(wrong_sites(key), 0);
	// Enabling an enabled key takes the fast path; the fast path refuses
	// a disabled one.
	KT_EXPECT(!static_key_fast_inc_not_disabled(key));
	KT_EXPECT_EQ(static_key_count(key), 0);
}

KTEST(static_keys, text_reserved_covers_each_site_byte)
{
	struct jump_entry *site = nullptr;
	for (struct jump_entry *e = __start___jump_table; e < __stop___jump_table; e++)
		if (jump_entry_key(e) == &kt_key_false.key && arch_jump_entry_size(e) == 5)
			site = e;
	KT_EXPECT(site);
	if (!site)
		return;
	u8 *code = (u8 *)jump_entry_code(site);
	KT_EXPECT_EQ(jump_label_text_reserved(code + 4, code + 10), 1);
	KT_EXPECT_EQ(jump_label_text_reserved(code - 10, code - 1), 0);
	KT_EXPECT_EQ(jump_label_text_reserved(code + 5, code + 6), 0);
}

// A deferred key: its last disable waits on the system workqueue, and a
// user arriving meanwhile keeps the sites as they are.
static struct static_key_deferred kt_dkey = {.key = STATIC_KEY_INIT_FALSE};

static noinline int kt_dkey_site(void)
{
	return arch_static_branch(&kt_dkey.key, false) ? 1 : 0;
}

KTEST(static_keys, deferred_key_disables_late)
{
	struct static_key *key = &kt_dkey.key;

	jump_label_rate_limit(&kt_dkey, 1000 * HZ);  // flushed below, never waited for

	// Not the last user: the decrement is immediate.
	static_key_slow_inc(key);
	static_key_slow_inc(key);
	static_key_slow_dec_deferred(&kt_dkey);
	KT_EXPECT_EQ(static_key_count(key), 1);
	KT_EXPECT(!delayed_work_pending(&kt_dkey.work));

	// The last user's decrement is queued; a new user before it runs
	// keeps the key enabled and its site a jump throughout.
	static_key_slow_dec_deferred(&kt_dkey);
	KT_EXPECT(delayed_work_pending(&kt_dkey.work));
	KT_EXPECT_EQ(static_key_count(key), 1);
	KT_EXPECT_EQ(kt_dkey_site(), 1);
	static_key_slow_inc(key);
	static_key_deferred_flush(&kt_dkey);
	KT_EXPECT_EQ(static_key_count(key), 1);
	KT_EXPECT_EQ(kt_dkey_site(), 1);

	// With nobody arriving, the queued decrement disables the key.
	static_key_slow_dec_deferred(&kt_dkey);
	KT_EXPECT_EQ(kt_dkey_site(), 1);
	static_key_deferred_flush(&kt_dkey);
	KT_EXPECT_EQ(static_key_count(key), 0);
	KT_EXPECT_EQ(kt_dkey_site(), 0);
	KT_EXPECT_EQ(wrong_sites(key), 0);
}

static noinline int kt_target_a(int x)
{
	return x + 1;
}

static noinline int kt_target_b(int x)
{
	return x * 10;
}

static noinline void kt_void_target(int *p)
{
	*p = 42;
}

DEFINE_STATIC_CALL(kt_call, kt_target_a);
DEFINE_STATIC_CALL_NULL(kt_void_call, kt_void_target);

KTEST(static_keys, static_call_retargets_its_trampoline)
{
	const u8 *tramp = (const u8 *)&STATIC_CALL_TRAMP(kt_call);

	KT_EXPECT_EQ(static_call(kt_call)(4), 5);
	static_call_update(kt_call, kt_target_b);
	KT_EXPECT_EQ(static_call(kt_call)(4), 40);
	KT_EXPECT_EQ(tramp[0], JMP32_INSN_OPCODE);
	KT_EXPECT_EQ((unsigned long)tramp + 5 + *(const s32 *)(tramp + 1), (unsigned long)kt_target_b);
	KT_EXPECT(static_call_query(kt_call) == (void *)kt_target_b);
	static_call_update(kt_call, kt_target_a);
	KT_EXPECT_EQ(static_call(kt_call)(4), 5);
}

KTEST(static_keys, null_static_call_returns_until_set)
{
	int v = 0;

	static_call_cond(kt_void_call)(&v);
	KT_EXPECT_EQ(v, 0);
	static_call_update(kt_void_call, kt_void_target);
	static_call_cond(kt_void_call)(&v);
	KT_EXPECT_EQ(v, 42);
	static_call_update(kt_void_call, (void (*)(int *))nullptr);
	v = 0;
	static_call_cond(kt_void_call)(&v);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(((const u8 *)&STATIC_CALL_TRAMP(kt_void_call))[0], RET_INSN_OPCODE);
}

// Every other CPU runs a site of a key in a loop while this one flips the
// key: a runner may meet the breakpoint of a rewrite in progress and must
// continue down one of the two branches, never trap for good.
static DEFINE_STATIC_KEY_FALSE(kt_race_key);

static noinline int kt_race_site(void)
{
	return static_branch_unlikely(&kt_race_key) ? 1 : 0;
}

struct kt_race_runner {
	struct task_struct *task;
	atomic_t started;
	atomic_t *stop;
	unsigned long taken, skipped;
};

static int kt_race_fn(void *data)
{
	struct kt_race_runner *r = (struct kt_race_runner *)data;

	atomic_set(&r->started, 1);
	while (!atomic_read(r->stop)) {
		if (kt_race_site())
			r->taken++;
		else
			r->skipped++;
	}
	while (!kthread_should_stop())
		schedule_timeout_uninterruptible(1);
	return 0;
}

KTEST(static_keys, key_flips_while_other_cpus_run_the_site)
{
	static struct kt_race_runner runners[NR_CPUS];
	static atomic_t stop;
	const unsigned int self = raw_smp_processor_id();
	unsigned int cpu, n = 0;

	atomic_set(&stop, 0);
	for_each_online_cpu(cpu) {
		if (cpu == self)
			continue;
		struct kt_race_runner *r = &runners[n];
		memset(r, 0, sizeof(*r));
		r->stop = &stop;
		r->task = kthread_create(kt_race_fn, r, "ktest-sk/%u", cpu);
		KT_EXPECT(!IS_ERR(r->task));
		if (IS_ERR(r->task))
			break;
		kthread_bind(r->task, cpu);
		wake_up_process(r->task);
		n++;
	}
	if (!n)
		return; // one CPU: nobody runs the site meanwhile
	for (unsigned int i = 0; i < n; i++)
		while (!atomic_read(&runners[i].started))
			schedule_timeout_uninterruptible(1);

	// Thousands of flips where the machine is fast; a slow emulator
	// stops after a few seconds with fewer.
	const unsigned long end = jiffies + 4 * HZ;
	int flips = 0;
	while (flips < 2000 && time_before(jiffies, end)) {
		static_branch_enable(&kt_race_key);
		static_branch_disable(&kt_race_key);
		flips++;
	}
	pr_info("static_keys: %d flips\n", flips);
	atomic_set(&stop, 1);

	unsigned long taken = 0, skipped = 0;
	for (unsigned int i = 0; i < n; i++) {
		kthread_stop(runners[i].task);
		taken += runners[i].taken;
		skipped += runners[i].skipped;
	}
	KT_EXPECT(taken > 0);
	KT_EXPECT(skipped > 0);
	KT_EXPECT_EQ(kt_race_site(), 0);
	KT_EXPECT_EQ(wrong_sites(&kt_race_key.key), 0);
}
