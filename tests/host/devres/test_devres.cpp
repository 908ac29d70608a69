// Managed resources: release order and groups checked against a model
// over random sequences, and devm_krealloc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host_support.h"

#include <orvek/device.h>
#include <orvek/devres.h>
#include <orvek/errno.h>
#include <orvek/slab.h>

#include "../../../drivers/base/base.h"

extern "C" char __start_rodata[];

namespace {

std::vector<int> released;

void record_release(struct device *dev, void *res)
{
	(void)dev;
	released.push_back(*(int *)res);
}

struct Dev {
	struct device dev = {};
	Dev()
	{
		spin_lock_init(&dev.devres_lock);
		INIT_LIST_HEAD(&dev.devres_head);
	}
	~Dev() { devres_release_all(&dev); }
};

void add(struct device *dev, int id)
{
	int *p = (int *)devres_alloc_node(record_release, sizeof(int), GFP_KERNEL, -1);
	ASSERT_NE(p, nullptr);
	*p = id;
	devres_add(dev, p);
}

// The model: the list of nodes as the device holds them, oldest first.
struct Node {
	enum { RES, OPEN, CLOSE } kind;
	int id;
};

bool group_open_in(const std::vector<Node> &l, int g)
{
	for (const Node &n : l)
		if (n.kind == Node::CLOSE && n.id == g)
			return false;
	return true;
}

// Releases [first, end): ordinary resources go newest first; a group goes
// when both its markers are inside, or its opening one is and it is open.
std::vector<int> model_release(std::vector<Node> &l, size_t first, size_t end)
{
	std::vector<int> out;
	std::vector<Node> kept(l.begin(), l.begin() + first);
	std::vector<Node> range(l.begin() + first, l.begin() + end);
	for (const Node &n : range)
		if (n.kind == Node::RES)
			out.push_back(n.id);
	std::reverse(out.begin(), out.end());
	for (const Node &n : range) {
		if (n.kind == Node::RES)
			continue;
		int seen = 0;
		for (const Node &m : range)
			if (m.kind != Node::RES && m.id == n.id)
				seen++;
		bool open = group_open_in(l, n.id);
		if (seen + (open ? 1 : 0) < 2)
			kept.push_back(n);
	}
	kept.insert(kept.end(), l.begin() + end, l.end());
	l = kept;
	return out;
}

TEST(Devres, ReleaseAllIsNewestFirst)
{
	Dev d;
	released.clear();
	add(&d.dev, 1);
	add(&d.dev, 2);
	add(&d.dev, 3);
	EXPECT_EQ(devres_release_all(&d.dev), 3);
	EXPECT_EQ(released, (std::vector<int>{3, 2, 1}));
	EXPECT_EQ(devres_release_all(&d.dev), 0);
}

TEST(Devres, RandomSequencesMatchTheModel)
{
	std::mt19937 rng(1234);
	for (int round = 0; round < 200; round++) {
		Dev d;
		std::vector<Node> model;
		std::vector<int> groups; // ids of groups opened, as handed out
		int next = 1;
		released.clear();
		for (int step = 0; step < 30; step++) {
			int op = rng() % 10;
			if (op < 5) {
				add(&d.dev, next);
				model.push_back({Node::RES, next++});
			} else if (op < 7) {
				int gid = next++;
				void *id = devres_open_group(&d.dev, (void *)(long)gid, GFP_KERNEL);
				ASSERT_EQ(id, (void *)(long)gid);
				model.push_back({Node::OPEN, gid});
				groups.push_back(gid);
			} else if (op < 8 && !groups.empty()) {
				int gid = groups[rng() % groups.size()];
				bool present = false;
				for (const Node &n : model)
					present |= n.kind == Node::OPEN && n.id == gid;
				if (!present || !group_open_in(model, gid))
					continue;
				devres_close_group(&d.dev, (void *)(long)gid);
				model.push_back({Node::CLOSE, gid});
			} else if (!groups.empty()) {
				int gid = groups[rng() % groups.size()];
				size_t first = model.size();
				for (size_t i = 0; i < model.size(); i++)
					if (model[i].kind == Node::OPEN && model[i].id == gid)
						first = i;
				if (first == model.size())
					continue;
				size_t end = model.size();
				for (size_t i = first; i < model.size(); i++)
					if (model[i].kind == Node::CLOSE && model[i].id == gid)
						end = i + 1;
				if (op == 8) {
					devres_remove_group(&d.dev, (void *)(long)gid);
					std::vector<Node> kept;
					for (const Node &n : model)
						if (n.kind == Node::RES || n.id != gid)
							kept.push_back(n);
					model = kept;
				} else {
					released.clear();
					int cnt = devres_release_group(&d.dev, (void *)(long)gid);
					std::vector<int> want = model_release(model, first, end);
					ASSERT_EQ(released, want) << "round " << round;
					ASSERT_EQ(cnt, (int)want.size());
				}
			}
		}
		released.clear();
		std::vector<int> want = model_release(model, 0, model.size());
		devres_release_all(&d.dev);
		ASSERT_EQ(released, want) << "round " << round;
	}
}

TEST(Devres, GetKeepsTheFirstOfAKind)
{
	Dev d;
	int *a = (int *)devres_alloc_node(record_release, sizeof(int), GFP_KERNEL, -1);
	int *b = (int *)devres_alloc_node(record_release, sizeof(int), GFP_KERNEL, -1);
	EXPECT_EQ(devres_get(&d.dev, a, nullptr, nullptr), a);
	EXPECT_EQ(devres_get(&d.dev, b, nullptr, nullptr), a);
	EXPECT_EQ(devres_find(&d.dev, record_release, nullptr, nullptr), a);
	EXPECT_EQ(devres_destroy(&d.dev, record_release, nullptr, nullptr), 0);
	EXPECT_EQ(devres_destroy(&d.dev, record_release, nullptr, nullptr), -ENOENT);
	EXPECT_EQ(devres_release_group(&d.dev, (void *)1), 0);
}

int action_calls;
void action(void *data)
{
	(void)data;
	action_calls++;
}

TEST(Devres, ManagedMemoryAndActions)
{
	Dev d;
	EXPECT_EQ(devm_kmalloc(&d.dev, 0, GFP_KERNEL), ZERO_SIZE_PTR);
	EXPECT_TRUE(list_empty(&d.dev.devres_head));
	devm_kfree(&d.dev, ZERO_SIZE_PTR);
	EXPECT_EQ(devm_kstrdup_const(&d.dev, __start_rodata, GFP_KERNEL), __start_rodata);
	devm_kfree(&d.dev, __start_rodata);
	char *s = devm_kasprintf(&d.dev, GFP_KERNEL, "%s-%d", "dev", 7);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "dev-7");
	devm_kfree(&d.dev, s);
	EXPECT_TRUE(list_empty(&d.dev.devres_head));

	action_calls = 0;
	ASSERT_EQ(devm_add_action(&d.dev, action, nullptr), 0);
	devm_remove_action(&d.dev, action, nullptr);
	EXPECT_EQ(action_calls, 0);
	ASSERT_EQ(devm_add_action(&d.dev, action, nullptr), 0);
	devm_release_action(&d.dev, action, nullptr);
	EXPECT_EQ(action_calls, 1);
	ASSERT_EQ(devm_add_action(&d.dev, action, nullptr), 0);
	devres_release_all(&d.dev);
	EXPECT_EQ(action_calls, 2);
}

// Growing keeps the data and the resource's place in the release order;
// a size that still fits returns the same block.
TEST(Devres, KreallocKeepsPlaceAndContents)
{
	Dev d;
	released.clear();
	add(&d.dev, 1);
	void *g = devres_open_group(&d.dev, nullptr, GFP_KERNEL);
	char *p = (char *)devm_kmalloc(&d.dev, 8, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	memcpy(p, "abcdefg", 8);
	devres_close_group(&d.dev, g);
	add(&d.dev, 3);
	EXPECT_EQ(devm_krealloc(&d.dev, p, 4, GFP_KERNEL), p);
	char *q = (char *)devm_krealloc(&d.dev, p, 4096, GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	EXPECT_STREQ(q, "abcdefg");
	// Still inside the group: releasing the group frees it, and the
	// device no longer knows the pointer.
	EXPECT_EQ(devres_release_group(&d.dev, g), 1);
	host::printk_clear();
	devm_kfree(&d.dev, q);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);

	char *r = (char *)devm_krealloc(&d.dev, nullptr, 16, GFP_KERNEL);
	ASSERT_NE(r, nullptr);
	Dev other;
	host::printk_clear();
	EXPECT_EQ(devm_krealloc(&other.dev, r, 8192, GFP_KERNEL), nullptr);
	EXPECT_NE(host::printk_log().find("Memory chunk not managed or managed by a different device."),
		  std::string::npos);
	EXPECT_EQ(devm_krealloc(&d.dev, r, 0, GFP_KERNEL), ZERO_SIZE_PTR);
	devres_release_all(&d.dev);
	EXPECT_EQ(released, (std::vector<int>{3, 1}));
}

} // namespace
