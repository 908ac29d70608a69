// Uevents: the variable buffer's limits, MODALIAS removal, the message
// payload, sequence numbers, and the parser of synthetic events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_support.h"
#include "kobject_test.h"

#include <orvek/errno.h>
#include <orvek/kobject.h>
#include <orvek/slab.h>

namespace {

std::vector<std::string> vars(const struct kobj_uevent_env *env)
{
	std::vector<std::string> v;
	for (int i = 0; i < env->envp_idx; i++)
		v.push_back(env->envp[i]);
	return v;
}

TEST(Uevent, AtMost64VariablesIn2048Bytes)
{
	struct kobj_uevent_env *env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	host::printk_clear();
	for (int i = 0; i < UEVENT_NUM_ENVP; i++)
		ASSERT_EQ(add_uevent_var(env, "V%d=%d", i, i), 0);
	EXPECT_EQ(add_uevent_var(env, "ONE=MORE"), -ENOMEM);
	EXPECT_NE(host::printk_log().find("add_uevent_var: too many keys"), std::string::npos);
	EXPECT_EQ(env->envp_idx, UEVENT_NUM_ENVP);

	memset(env, 0, sizeof(*env));
	std::string big(2046, 'x');
	// 2046 bytes and their NUL fill the buffer but for one byte: a
	// second variable of one character and its NUL no longer fits.
	ASSERT_EQ(add_uevent_var(env, "%s", big.c_str()), 0);
	EXPECT_EQ(env->buflen, 2047);
	EXPECT_EQ(add_uevent_var(env, "y"), -ENOMEM);
	EXPECT_NE(host::printk_log().find("add_uevent_var: buffer size too small"), std::string::npos);
	EXPECT_EQ(add_uevent_var(env, "%s", ""), 0);
	EXPECT_EQ(env->buflen, 2048);
	kfree(env);
}

TEST(Uevent, ModaliasVariablesAreRemoved)
{
	struct kobj_uevent_env *env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	add_uevent_var(env, "ACTION=unbind");
	add_uevent_var(env, "MODALIAS=platform:a");
	add_uevent_var(env, "MODALIAS=platform:b");
	add_uevent_var(env, "DRIVER=x");
	add_uevent_var(env, "MODALIAS=last");
	zap_modalias_env(env);
	EXPECT_EQ(vars(env), (std::vector<std::string>{"ACTION=unbind", "DRIVER=x"}));
	EXPECT_EQ(env->buflen, (int)(strlen("ACTION=unbind") + strlen("DRIVER=x") + 2));
	EXPECT_EQ(add_uevent_var(env, "SEQNUM=1"), 0);
	EXPECT_EQ(vars(env).back(), "SEQNUM=1");
	kfree(env);
}

TEST(Uevent, PayloadIsHeaderThenVariables)
{
	struct kobj_uevent_env *env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	add_uevent_var(env, "ACTION=add");
	add_uevent_var(env, "DEVPATH=/a/b");
	add_uevent_var(env, "SUBSYSTEM=k");
	add_uevent_var(env, "SEQNUM=7");
	char buf[128];
	static const char want[] = "add@/a/b\0ACTION=add\0DEVPATH=/a/b\0SUBSYSTEM=k\0SEQNUM=7";
	int n = uevent_build_payload(env, "add", "/a/b", buf, sizeof(buf));
	ASSERT_EQ(n, (int)sizeof(want));
	EXPECT_EQ(memcmp(buf, want, sizeof(want)), 0);
	EXPECT_EQ(uevent_build_payload(env, "add", "/a/b", buf, sizeof(want) - 1), -ENOBUFS);
	kfree(env);
}

std::vector<std::vector<std::string>> sent;

int record(const struct kobject *kobj, struct kobj_uevent_env *env)
{
	(void)kobj;
	sent.push_back(vars(env));
	return 0;
}

int add_modalias(const struct kobject *kobj, struct kobj_uevent_env *env)
{
	(void)kobj;
	return add_uevent_var(env, "MODALIAS=x");
}

const struct kset_uevent_ops record_ops = {nullptr, nullptr, record};

void noop_release(struct kobject *kobj)
{
	(void)kobj;
}
const struct kobj_type plain_type = {noop_release, &kobj_sysfs_ops, nullptr, nullptr, nullptr, nullptr};

class UeventSend : public ::testing::Test {
protected:
	struct kset *k = nullptr;
	struct kobject a = {}, b = {};

	void SetUp() override
	{
		kotest::reset_dirs();
		sent.clear();
		k = kset_create_and_add("k", &record_ops, nullptr);
		ASSERT_NE(k, nullptr);
		kobject_init(&a, &plain_type);
		ASSERT_EQ(kobject_add(&a, nullptr, "a"), 0);
		b.kset = k;
		kobject_init(&b, &plain_type);
		ASSERT_EQ(kobject_add(&b, &a, "b"), 0);
	}
	void TearDown() override
	{
		kobject_del(&b);
		kobject_put(&b);
		kobject_put(&a);
		kset_unregister(k);
	}
};

// Every event takes the next number, even with nobody listening; a
// suppressed one takes none.
TEST_F(UeventSend, VariablesInOrderAndSequenceNumbers)
{
	u64 before = uevent_seqnum;
	ASSERT_EQ(kobject_uevent(&b, KOBJ_ADD), 0);
	EXPECT_EQ(uevent_seqnum, before + 1);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0], (std::vector<std::string>{"ACTION=add", "DEVPATH=/a/b", "SUBSYSTEM=k"}));
	b.uevent_suppress = 1;
	EXPECT_EQ(kobject_uevent(&b, KOBJ_CHANGE), 0);
	EXPECT_EQ(uevent_seqnum, before + 1);
	b.uevent_suppress = 0;
	// Without a kset anywhere up the tree nothing is sent.
	EXPECT_EQ(kobject_uevent(&a, KOBJ_CHANGE), -EINVAL);
	EXPECT_EQ(uevent_seqnum, before + 1);
}

struct SynthCase {
	const char *input;
	int result;
	std::vector<std::string> extra; // after ACTION, DEVPATH, SUBSYSTEM
	const char *action;
};

TEST_F(UeventSend, SyntheticEventsParse)
{
	const char *uuid = "12345678-1234-1234-1234-123456789abc";
	std::string with_args = std::string("add ") + uuid + " A=1 B=2";
	std::string uuid_only = std::string("remove ") + uuid + "\n";
	std::string empty_value = std::string("add ") + uuid + " A=";
	std::string underscore = std::string("add ") + uuid + " A_B=1";
	std::string trailing_space = std::string("add ") + uuid + " ";
	std::string bad_uuid = "add 12345678-1234-1234-1234-123456789abX";
	const SynthCase cases[] = {
		{"change", 0, {"SYNTH_UUID=0"}, "change"},
		{"change\n", 0, {"SYNTH_UUID=0"}, "change"},
		{with_args.c_str(), 0, {std::string("SYNTH_UUID=") + uuid, "SYNTH_ARG_A=1", "SYNTH_ARG_B=2"}, "add"},
		{uuid_only.c_str(), 0, {std::string("SYNTH_UUID=") + uuid}, "remove"},
		{"ad", -EINVAL, {}, nullptr},
		{"", -EINVAL, {}, nullptr},
		{"add ", -EINVAL, {}, nullptr},
		{empty_value.c_str(), -EINVAL, {}, nullptr},
		{underscore.c_str(), -EINVAL, {}, nullptr},
		{trailing_space.c_str(), -EINVAL, {}, nullptr},
		{bad_uuid.c_str(), -EINVAL, {}, nullptr},
	};
	for (const SynthCase &c : cases) {
		sent.clear();
		host::printk_clear();
		EXPECT_EQ(kobject_synth_uevent(&b, c.input, strlen(c.input)), c.result) << c.input;
		if (c.result) {
			EXPECT_TRUE(sent.empty()) << c.input;
			EXPECT_NE(host::printk_log().find("synth uevent: /a/b: "), std::string::npos) << c.input;
			continue;
		}
		ASSERT_EQ(sent.size(), 1u) << c.input;
		std::vector<std::string> want = {std::string("ACTION=") + c.action, "DEVPATH=/a/b", "SUBSYSTEM=k"};
		want.insert(want.end(), c.extra.begin(), c.extra.end());
		EXPECT_EQ(sent[0], want) << c.input;
	}
	host::printk_clear();
	kobject_synth_uevent(&b, "ad", 2);
	EXPECT_NE(host::printk_log().find("unknown uevent action string"), std::string::npos);
	kobject_synth_uevent(&b, underscore.c_str(), underscore.size());
	EXPECT_NE(host::printk_log().find("incorrect uevent action arguments"), std::string::npos);
}

// An argument list that would fill every variable slot has no room for
// the terminating NULL: it is refused, not read past its end.
TEST_F(UeventSend, SyntheticEventWithTooManyArgumentsIsRefused)
{
	std::string in = "add 12345678-1234-1234-1234-123456789abc";
	for (int i = 0; i < UEVENT_NUM_ENVP - 1; i++)
		in += " K" + std::to_string(i) + "=" + std::to_string(i);
	sent.clear();
	EXPECT_EQ(kobject_synth_uevent(&b, in.c_str(), in.size()), -EINVAL);
	EXPECT_TRUE(sent.empty());
}

} // namespace
