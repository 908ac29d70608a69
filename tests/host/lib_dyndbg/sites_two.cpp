// Sites of a file built with DEBUG (they start switched on), with a class
// map and a site in one of its classes.
#define DEBUG
#include <orvek/dynamic_debug.h>
#include <orvek/printk.h>

DECLARE_DYNDBG_CLASSMAP(two_classes, DD_CLASS_TYPE_DISJOINT_BITS, 0, "TWO_A", "TWO_B");

extern "C" void sites_two_a(void)
{
	dynamic_pr_debug("two a\n");
}

extern "C" void sites_two_cls(void)
{
	dynamic_pr_debug_cls(1, "two class B\n");
}
