// Parsing swept over every allocation failure point: a failed set-up
// reports -ENOMEM with its message, holds no memory and leaves no tree,
// and the next text parses as it would have on a fresh start.
#include <gtest/gtest.h>

#include <string>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/bootconfig.h>
#include <orvek/errno.h>

namespace {

struct outcome {
	int ret, pos, nodes;
	std::string msg, cmdline;
};

outcome parse(const std::string &text)
{
	outcome o{};
	const char *msg = nullptr;
	o.ret = xbc_init(text.data(), text.size(), &msg, &o.pos);
	o.msg = msg ? msg : "";
	if (xbc_get_info(&o.nodes, nullptr))
		o.nodes = -1;
	char buf[256];
	struct xbc_node *kernel = xbc_find_node("kernel");
	if (kernel && xbc_snprint_cmdline(buf, sizeof(buf), kernel) >= 0)
		o.cmdline = buf;
	return o;
}

TEST(BootconfigSweep, InitAfterAFailedInit)
{
	const char *const texts[] = {
		"kernel { foo = 1\n bar = \"x y\" }\nkernel.arr = 1, 2\ninit.console = ttyS0",
		"a { b { c = 1 } d = 2 }\na.b.c := 5",
		"kernel.x = 1 }", // a parse error
	};
	for (const char *text : texts) {
		const outcome clean = parse(text);
		_xbc_exit(true);
		ASSERT_EQ(host::memblock_live_blocks(), 0u);
		const unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			host::fail_allocs_after(n);
			outcome o = parse(text);
			host::stop_failing_allocs();
			if (o.ret == -ENOMEM) {
				EXPECT_TRUE(o.msg == "Failed to allocate bootconfig data" ||
					    o.msg == "Failed to allocate bootconfig nodes")
					<< o.msg;
				EXPECT_EQ(o.pos, -1);
				EXPECT_EQ(o.nodes, -1) << "no tree after a failed set-up";
				EXPECT_EQ(xbc_root_node(), nullptr);
				EXPECT_EQ(host::memblock_live_blocks(), 0u) << "n=" << n;
				o = parse(text);
			}
			EXPECT_EQ(o.ret, clean.ret) << text << " n=" << n;
			EXPECT_EQ(o.pos, clean.pos) << text << " n=" << n;
			EXPECT_EQ(o.nodes, clean.nodes) << text << " n=" << n;
			EXPECT_EQ(o.msg, clean.msg) << text << " n=" << n;
			EXPECT_EQ(o.cmdline, clean.cmdline) << text << " n=" << n;
			_xbc_exit(true);
			EXPECT_EQ(host::memblock_live_blocks(), 0u) << "n=" << n;
			return !::testing::Test::HasFailure();
		});
		EXPECT_EQ(failures, 2UL) << "the text, then the nodes";
	}
}

} // namespace
