// Debug print sites of a built-in source file (module "sites_one"), for
// the start-up test.
#include <orvek/dynamic_debug.h>
#include <orvek/printk.h>

extern "C" void sites_one_a(int v)
{
	dynamic_pr_debug("one a %d\n", v);
}

extern "C" void sites_one_b(void)
{
	dynamic_pr_debug("one b\n");
}
