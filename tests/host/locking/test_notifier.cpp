// Notifier chains of every kind and the die chain.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "locking_support.h"

#include <orvek/kdebug.h>
#include <orvek/notifier.h>
#include <orvek/rwsem.h>

namespace {

// A block that records each call as "<name><action>" and returns its
// scripted result.
struct rec_block {
	struct notifier_block nb;
	const char *name;
	int result;
	std::vector<std::string> *log;
	std::function<void()> side;
};

int rec_call(struct notifier_block *nb, unsigned long action, void *data)
{
	(void)data;
	rec_block *b = reinterpret_cast<rec_block *>(nb);
	b->log->push_back(std::string(b->name) + std::to_string(action));
	if (b->side)
		b->side();
	return b->result;
}

rec_block block(const char *name, int prio, std::vector<std::string> *log, int result = NOTIFY_OK)
{
	rec_block b;
	b.nb = {rec_call, nullptr, prio};
	b.name = name;
	b.result = result;
	b.log = log;
	return b;
}

// The three chain kinds behind one interface.
struct chain_ops {
	const char *kind;
	int (*reg)(void *h, struct notifier_block *nb);
	int (*unreg)(void *h, struct notifier_block *nb);
	int (*call)(void *h, unsigned long action);
	int (*robust)(void *h, unsigned long up, unsigned long down);
	void *(*make)();
};

ATOMIC_NOTIFIER_HEAD(atomic_head);
BLOCKING_NOTIFIER_HEAD(blocking_head);
RAW_NOTIFIER_HEAD(raw_head);

const chain_ops kinds[] = {
	{"atomic",
	 [](void *h, struct notifier_block *nb) { return atomic_notifier_chain_register((atomic_notifier_head *)h, nb); },
	 [](void *h, struct notifier_block *nb) { return atomic_notifier_chain_unregister((atomic_notifier_head *)h, nb); },
	 [](void *h, unsigned long a) { return atomic_notifier_call_chain((atomic_notifier_head *)h, a, nullptr); },
	 nullptr,
	 []() -> void * {
		 ATOMIC_INIT_NOTIFIER_HEAD(&atomic_head);
		 return &atomic_head;
	 }},
	{"blocking",
	 [](void *h, struct notifier_block *nb) {
		 return blocking_notifier_chain_register((blocking_notifier_head *)h, nb);
	 },
	 [](void *h, struct notifier_block *nb) {
		 return blocking_notifier_chain_unregister((blocking_notifier_head *)h, nb);
	 },
	 [](void *h, unsigned long a) { return blocking_notifier_call_chain((blocking_notifier_head *)h, a, nullptr); },
	 [](void *h, unsigned long up, unsigned long down) {
		 return blocking_notifier_call_chain_robust((blocking_notifier_head *)h, up, down, nullptr);
	 },
	 []() -> void * {
		 BLOCKING_INIT_NOTIFIER_HEAD(&blocking_head);
		 return &blocking_head;
	 }},
	{"raw", [](void *h, struct notifier_block *nb) { return raw_notifier_chain_register((raw_notifier_head *)h, nb); },
	 [](void *h, struct notifier_block *nb) { return raw_notifier_chain_unregister((raw_notifier_head *)h, nb); },
	 [](void *h, unsigned long a) { return raw_notifier_call_chain((raw_notifier_head *)h, a, nullptr); },
	 [](void *h, unsigned long up, unsigned long down) {
		 return raw_notifier_call_chain_robust((raw_notifier_head *)h, up, down, nullptr);
	 },
	 []() -> void * {
		 RAW_INIT_NOTIFIER_HEAD(&raw_head);
		 return &raw_head;
	 }},
};

using strings = std::vector<std::string>;

} // namespace

TEST(Notifier, PriorityOrderStopAndEmptyChains)
{
	lt::set_cpu(0);
	for (const chain_ops &k : kinds) {
		SCOPED_TRACE(k.kind);
		void *h = k.make();
		EXPECT_EQ(k.call(h, 1), NOTIFY_DONE);

		strings log;
		rec_block p0 = block("p0-", 0, &log), p10a = block("p10a-", 10, &log), p10b = block("p10b-", 10, &log),
			  p5 = block("p5-", 5, &log);
		for (rec_block *b : {&p0, &p10a, &p10b, &p5})
			ASSERT_EQ(k.reg(h, &b->nb), 0);
		EXPECT_EQ(k.call(h, 7), NOTIFY_OK);
		EXPECT_EQ(log, (strings{"p10a-7", "p10b-7", "p5-7", "p0-7"}));

		log.clear();
		p10b.result = NOTIFY_STOP;
		EXPECT_EQ(k.call(h, 3), NOTIFY_STOP);
		EXPECT_EQ(log, (strings{"p10a-3", "p10b-3"}));

		EXPECT_EQ(k.unreg(h, &p10a.nb), 0);
		EXPECT_EQ(k.unreg(h, &p10a.nb), -ENOENT);
		for (rec_block *b : {&p0, &p10b, &p5})
			EXPECT_EQ(k.unreg(h, &b->nb), 0);
		EXPECT_EQ(k.call(h, 1), NOTIFY_DONE);
	}
}

TEST(Notifier, RobustWalkRollsBackOnlyAcceptors)
{
	static const struct {
		int veto_at;
		strings expect;
	} cases[] = {
		{1, {"a-1", "b-1", "a-2"}},
		{0, {"a-1"}},
		{-1, {"a-1", "b-1", "c-1"}},
	};
	for (const chain_ops &k : kinds) {
		if (!k.robust)
			continue;
		for (const auto &c : cases) {
			SCOPED_TRACE(testing::Message() << k.kind << " veto at " << c.veto_at);
			void *h = k.make();
			strings log;
			rec_block bs[3] = {block("a-", 3, &log), block("b-", 2, &log), block("c-", 1, &log)};
			for (int i = 0; i < 3; i++) {
				if (i == c.veto_at)
					bs[i].result = NOTIFY_BAD;
				ASSERT_EQ(k.reg(h, &bs[i].nb), 0);
			}
			EXPECT_EQ(k.robust(h, 1, 2), c.veto_at >= 0 ? NOTIFY_BAD : NOTIFY_OK);
			EXPECT_EQ(log, c.expect);
		}
	}
}

TEST(Notifier, DuplicatesUniquePrioritiesAndGracePeriods)
{
	strings log;
	void *h = kinds[0].make();
	rec_block a = block("a", 5, &log), b = block("b", 5, &log), never = block("n", 1, &log);

	lt::log_clear();
	ASSERT_EQ(atomic_notifier_chain_register(&atomic_head, &a.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_register(&atomic_head, &a.nb), -EEXIST);
	EXPECT_NE(lt::log().find("already registered"), std::string::npos);
	EXPECT_EQ(a.nb.next, nullptr);

	lt::log_clear();
	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&atomic_head, &b.nb), -EBUSY);
	EXPECT_EQ(lt::log(), "");
	EXPECT_EQ(atomic_notifier_call_chain(&atomic_head, 0, nullptr), NOTIFY_OK);
	EXPECT_EQ(log, (strings{"a0"}));

	unsigned long gp = lt::grace_periods_waited();
	EXPECT_EQ(atomic_notifier_chain_unregister(&atomic_head, &never.nb), -ENOENT);
	EXPECT_EQ(lt::grace_periods_waited(), gp + 1);
	EXPECT_EQ(atomic_notifier_chain_unregister(&atomic_head, &a.nb), 0);
	EXPECT_TRUE(atomic_notifier_call_chain_is_empty(&atomic_head));
	(void)h;

	BLOCKING_INIT_NOTIFIER_HEAD(&blocking_head);
	rec_block c = block("c", 5, &log);
	EXPECT_EQ(blocking_notifier_chain_register_unique_prio(&blocking_head, &c.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_register_unique_prio(&blocking_head, &b.nb), -EBUSY);
	EXPECT_EQ(blocking_notifier_chain_unregister(&blocking_head, &c.nb), 0);
}

// An empty blocking chain is answered without its semaphore, even while a
// writer holds it.
TEST(Notifier, EmptyBlockingChainSkipsTheSemaphore)
{
	lt::set_cpu(0);
	BLOCKING_INIT_NOTIFIER_HEAD(&blocking_head);
	down_write(&blocking_head.rwsem);
	EXPECT_EQ(blocking_notifier_call_chain(&blocking_head, 1, nullptr), NOTIFY_DONE);
	EXPECT_EQ(blocking_notifier_call_chain_robust(&blocking_head, 1, 2, nullptr), NOTIFY_DONE);
	up_write(&blocking_head.rwsem);
}

// A raw-chain callback unlinking itself or later blocks: the block right
// after the running one was fetched already and runs; one further on that
// is gone by then does not.
TEST(Notifier, RawCallbackUnregistersDuringTheWalk)
{
	strings log;
	RAW_INIT_NOTIFIER_HEAD(&raw_head);
	rec_block a = block("a", 4, &log), b = block("b", 3, &log), c = block("c", 2, &log), d = block("d", 1, &log);
	a.side = [&] {
		raw_notifier_chain_unregister(&raw_head, &a.nb);
		raw_notifier_chain_unregister(&raw_head, &c.nb);
	};
	for (rec_block *x : {&a, &b, &c, &d})
		ASSERT_EQ(raw_notifier_chain_register(&raw_head, &x->nb), 0);
	EXPECT_EQ(raw_notifier_call_chain(&raw_head, 9, nullptr), NOTIFY_OK);
	EXPECT_EQ(log, (strings{"a9", "b9", "d9"}));
	log.clear();
	EXPECT_EQ(raw_notifier_call_chain(&raw_head, 1, nullptr), NOTIFY_OK);
	EXPECT_EQ(log, (strings{"b1", "d1"}));
}

TEST(Notifier, NotifyDiePassesItsArguments)
{
	static struct die_args seen;
	static unsigned long seen_action;
	struct notifier_block nb = {[](struct notifier_block *, unsigned long action, void *data) {
					    seen = *(struct die_args *)data;
					    seen_action = action;
					    return NOTIFY_STOP;
				    },
				    nullptr, 0};
	struct pt_regs *regs = reinterpret_cast<struct pt_regs *>(0x1000);
	ASSERT_EQ(register_die_notifier(&nb), 0);
	EXPECT_EQ(notify_die(DIE_GPF, "general protection", regs, 0x1234, 13, 11), NOTIFY_STOP);
	EXPECT_EQ(seen_action, (unsigned long)DIE_GPF);
	EXPECT_STREQ(seen.str, "general protection");
	EXPECT_EQ(seen.regs, regs);
	EXPECT_EQ(seen.err, 0x1234);
	EXPECT_EQ(seen.trapnr, 13);
	EXPECT_EQ(seen.signr, 11);
	EXPECT_EQ(unregister_die_notifier(&nb), 0);
	EXPECT_EQ(notify_die(DIE_OOPS, "oops", regs, 0, 0, 0), NOTIFY_DONE);
}

TEST(Notifier, ErrnoEncoding)
{
	for (int err : {0, -1, -12, -22})
		EXPECT_EQ(notifier_to_errno(notifier_from_errno(err)), err);
	EXPECT_EQ(notifier_to_errno(NOTIFY_BAD), -1);
	EXPECT_EQ(notifier_to_errno(NOTIFY_STOP), 0);
}
