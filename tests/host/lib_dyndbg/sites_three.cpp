// A site of module "sites_one" linked behind another module's sites, so
// that the built-in array holds that name in two separate runs.
#define KBUILD_MODNAME "sites_one"
#include <orvek/dynamic_debug.h>
#include <orvek/printk.h>

extern "C" void sites_three_a(void)
{
	dynamic_pr_debug("three a\n");
}
