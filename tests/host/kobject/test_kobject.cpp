// Kobjects: naming, paths, placement in ksets, release and its "remove"
// event, renaming and moving, the namespace-type registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "kobject_test.h"

#include <orvek/errno.h>
#include <orvek/kobject.h>
#include <orvek/slab.h>
#include <orvek/sysfs.h>

namespace {

std::vector<std::string> actions;
std::vector<std::vector<std::string>> envs;

int record_uevent(const struct kobject *kobj, struct kobj_uevent_env *env)
{
	(void)kobj;
	std::vector<std::string> e;
	for (int i = 0; i < env->envp_idx; i++)
		e.push_back(env->envp[i]);
	actions.push_back(e[0].substr(7));
	envs.push_back(e);
	return 0;
}

const struct kset_uevent_ops record_ops = {nullptr, nullptr, record_uevent};

int released;

void count_release(struct kobject *kobj)
{
	(void)kobj;
	released++;
}

const struct kobj_type plain_type = {count_release, &kobj_sysfs_ops, nullptr, nullptr, nullptr, nullptr};

class Kobject : public ::testing::Test {
protected:
	void SetUp() override
	{
		kotest::reset_dirs();
		actions.clear();
		envs.clear();
		released = 0;
		host::printk_clear();
	}
};

TEST_F(Kobject, SlashInANameBecomesBang)
{
	struct kobject k = {};
	kobject_init(&k, &plain_type);
	ASSERT_EQ(kobject_set_name(&k, "%s", "a/b"), 0);
	EXPECT_STREQ(kobject_name(&k), "a!b");
	ASSERT_EQ(kobject_add(&k, nullptr, nullptr), 0);
	EXPECT_TRUE(kotest::dir_exists("a!b"));
	kobject_put(&k);
	EXPECT_EQ(released, 1);
	EXPECT_FALSE(kotest::dir_exists("a!b"));
}

TEST_F(Kobject, PathFromTheTopAncestor)
{
	struct kobject *a = kobject_create_and_add("a", nullptr);
	struct kobject *b = kobject_create_and_add("b", a);
	struct kobject *c = kobject_create_and_add("c", b);
	ASSERT_TRUE(a && b && c);
	char *path = kobject_get_path(c, GFP_KERNEL);
	ASSERT_NE(path, nullptr);
	EXPECT_STREQ(path, "/a/b/c");
	// The buffer is exactly 7 bytes: the address sanitizer checks every
	// byte written into it.
	kfree(path);
	EXPECT_TRUE(kotest::dir_exists("a/b/c"));
	kobject_put(c);
	kobject_put(b);
	kobject_put(a);
	EXPECT_FALSE(kotest::dir_exists("a"));
}

TEST_F(Kobject, SameNameTwiceIsRefusedAndUndone)
{
	struct kobject *a = kobject_create_and_add("dup", nullptr);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(kobject_create_and_add("dup", nullptr), nullptr);
	EXPECT_NE(host::printk_log().find("kobject_add_internal failed for dup with -EEXIST"), std::string::npos);
	kobject_put(a);
	struct kobject empty = {};
	kobject_init(&empty, &plain_type);
	EXPECT_EQ(kobject_add(&empty, nullptr, "%s", ""), -EINVAL);
	kobject_put(&empty);
}

// Without a parent a kset member lives in the kset's directory. Its last
// put sends the "remove" its "add" promised, before the type's release;
// one deleted first sends nothing more.
TEST_F(Kobject, KsetMembersAndTheirRemoveEvent)
{
	struct kset *k = kset_create_and_add("k", &record_ops, nullptr);
	ASSERT_NE(k, nullptr);
	struct kobject x = {}, y = {};
	x.kset = k;
	y.kset = k;
	ASSERT_EQ(kobject_init_and_add(&x, &plain_type, nullptr, "x"), 0);
	ASSERT_EQ(kobject_init_and_add(&y, &plain_type, nullptr, "y"), 0);
	EXPECT_TRUE(kotest::dir_exists("k/x"));
	EXPECT_EQ(x.parent, &k->kobj);
	struct kobject *found = kset_find_obj(k, "y");
	EXPECT_EQ(found, &y);
	kobject_put(found);

	ASSERT_EQ(kobject_uevent(&x, KOBJ_ADD), 0);
	ASSERT_EQ(kobject_uevent(&y, KOBJ_ADD), 0);
	kobject_put(&x);
	EXPECT_EQ(released, 1);
	kobject_del(&y);
	kobject_put(&y);
	EXPECT_EQ(released, 2);
	EXPECT_EQ(actions, (std::vector<std::string>{"add", "add", "remove", "remove"}));
	kset_unregister(k);
}

TEST_F(Kobject, RenameAndMoveSendMoveWithTheOldPath)
{
	struct kset *k = kset_create_and_add("k", &record_ops, nullptr);
	struct kobject *p = kobject_create_and_add("p", nullptr);
	ASSERT_TRUE(k && p);
	struct kobject x = {};
	x.kset = k;
	ASSERT_EQ(kobject_init_and_add(&x, &plain_type, p, "old"), 0);
	ASSERT_EQ(kobject_rename(&x, "new"), 0);
	EXPECT_STREQ(kobject_name(&x), "new");
	EXPECT_TRUE(kotest::dir_exists("p/new"));
	ASSERT_EQ(envs.size(), 1u);
	EXPECT_EQ(envs[0][0], "ACTION=move");
	EXPECT_EQ(envs[0][1], "DEVPATH=/p/new");
	EXPECT_EQ(envs[0][3], "DEVPATH_OLD=/p/old");

	// A failed rename changes nothing.
	struct kobject *clash = kobject_create_and_add("taken", p);
	EXPECT_EQ(kobject_rename(&x, "taken"), -EEXIST);
	EXPECT_STREQ(kobject_name(&x), "new");

	// With no new parent a kset member moves under its kset.
	ASSERT_EQ(kobject_move(&x, nullptr), 0);
	EXPECT_EQ(x.parent, &k->kobj);
	EXPECT_TRUE(kotest::dir_exists("k/new"));
	EXPECT_EQ(envs.back()[3], "DEVPATH_OLD=/p/new");

	kobject_put(clash);
	kobject_put(&x);
	kobject_put(p);
	kset_unregister(k);
}

TEST_F(Kobject, NamespaceTypesRegisterOnce)
{
	static const struct kobj_ns_type_operations net = {KOBJ_NS_TYPE_NET, nullptr, nullptr, nullptr, nullptr, nullptr};
	static const struct kobj_ns_type_operations none = {KOBJ_NS_TYPE_NONE, nullptr, nullptr, nullptr, nullptr,
							     nullptr};
	static const struct kobj_ns_type_operations many = {KOBJ_NS_TYPES, nullptr, nullptr, nullptr, nullptr, nullptr};
	EXPECT_EQ(kobj_ns_type_register(&none), -EINVAL);
	EXPECT_EQ(kobj_ns_type_register(&many), -EINVAL);
	EXPECT_EQ(kobj_ns_type_registered(KOBJ_NS_TYPE_NET), 0);
	EXPECT_EQ(kobj_ns_type_register(&net), 0);
	EXPECT_EQ(kobj_ns_type_register(&net), -EBUSY);
	EXPECT_EQ(kobj_ns_type_registered(KOBJ_NS_TYPE_NET), 1);
}

TEST_F(Kobject, AttributeWithoutShowOrStoreIsAnIoError)
{
	struct kobj_attribute attr = {{"a", 0644}, nullptr, nullptr};
	struct kobject k = {};
	char buf[8];
	EXPECT_EQ(kobj_sysfs_ops.show(&k, &attr.attr, buf), -EIO);
	EXPECT_EQ(kobj_sysfs_ops.store(&k, &attr.attr, "1", 1), -EIO);
}

} // namespace
