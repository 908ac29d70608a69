// User-return notifiers: the thread flag follows the list, and a notifier
// may unregister itself while the list is walked.
#include <gtest/gtest.h>

#include <string>

#include "wait_support.h"

#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/user-return-notifier.h>

namespace {

struct note {
	struct user_return_notifier urn;
	char name;
	std::string *log;
	bool once;
};

void note_fire(struct user_return_notifier *urn)
{
	note *n = container_of(urn, note, urn);
	*n->log += n->name;
	if (n->once)
		user_return_notifier_unregister(urn);
}

bool notify_flag()
{
	return current->thread_info.flags & _TIF_USER_RETURN_NOTIFIERS;
}

TEST(UserReturnNotifier, FlagFollowsTheListAndSelfUnregisterIsSafe)
{
	std::string log;
	note a{{note_fire, {}}, 'A', &log, false}, b{{note_fire, {}}, 'B', &log, true};

	preempt_disable();
	user_return_notifier_register(&a.urn);
	user_return_notifier_register(&b.urn);
	EXPECT_TRUE(notify_flag());
	preempt_enable();

	fire_user_return_notifiers();
	EXPECT_EQ(log, "BA");
	// B left the list from inside its callback; A is still there.
	EXPECT_TRUE(notify_flag());
	fire_user_return_notifiers();
	EXPECT_EQ(log, "BAA");

	preempt_disable();
	user_return_notifier_register(&b.urn);
	b.once = false;
	user_return_notifier_unregister(&a.urn);
	EXPECT_TRUE(notify_flag());
	user_return_notifier_unregister(&b.urn);
	EXPECT_FALSE(notify_flag());
	preempt_enable();
	EXPECT_EQ(preempt_count(), 0);
}

} // namespace
