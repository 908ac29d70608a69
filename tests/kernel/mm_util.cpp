// Memory utilities on the machine: the kmalloc/vmalloc split of
// kvmalloc_node, kvrealloc, constant strings, the overcommit policies.
#include <orvek/errno.h>
#include <orvek/ktest.h>
#include <orvek/mman.h>
#include <orvek/mmzone.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/vmalloc.h>


KTEST(mm_util, kvmalloc_split_and_realloc)
{
	void *small = kvmalloc_node(4096, GFP_KERNEL, -1);
	KT_EXPECT(small && !is_vmalloc_addr(small));
	// No direct reclaim: nothing but kmalloc is tried.
	void *atomic = kvmalloc_node(1UL << 24, GFP_NOWAIT | __GFP_NOWARN, -1);
	KT_EXPECT(atomic == nullptr || !is_vmalloc_addr(atomic));
	kvfree(atomic);

	auto *p = static_cast<char *>(kvrealloc(small, 4096, 4096, GFP_KERNEL));
	KT_EXPECT(p == small);
	memset(p, 7, 4096);
	auto *q = static_cast<char *>(kvrealloc(p, 4096, 4097, GFP_KERNEL));
	KT_EXPECT(q != nullptr && q != p);
	KT_EXPECT(q && q[4095] == 7);
	kvfree(q);
	kvfree(nullptr);
}

KTEST(mm_util, constant_strings)
{
	static const char literal[] = "rodata";
	const char *c = kstrdup_const(literal, GFP_KERNEL);
	KT_EXPECT(c == literal);
	kfree_const(c);
	char buf[] = "stack";
	const char *d = kstrdup_const(buf, GFP_KERNEL);
	KT_EXPECT(d != buf && d && !strcmp(d, "stack"));
	kfree_const(d);
	char *n = kstrndup("abcdef", 3, GFP_KERNEL);
	KT_EXPECT_STREQ(n, "abc");
	kfree(n);
}

KTEST(mm_util, overcommit_policies)
{
	// The address-space start-up initialises the counter; until it is
	// built the suite does.
	if (!vm_committed_as.counters)
		KT_EXPECT_EQ(percpu_counter_init(&vm_committed_as, 0, GFP_KERNEL), 0);
	const int saved = sysctl_overcommit_memory;
	const long too_many = (long)totalram_pages() + 1;
	const struct {
		int policy;
		long pages;
		int want;
	} cases[] = {
		{0, 16, 0}, {0, too_many, -ENOMEM}, {1, too_many, 0}, {2, too_many, -ENOMEM}, {2, 1, 0},
	};
	for (const auto &c : cases) {
		sysctl_overcommit_memory = c.policy;
		int ret = __vm_enough_memory(nullptr, c.pages, 1);
		KT_EXPECT_EQ(ret, c.want);
		if (!ret)
			__vm_enough_memory(nullptr, -c.pages, 1);
	}
	sysctl_overcommit_memory = saved;
}
