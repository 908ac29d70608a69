// The kernel image's own exception table.
#include <orvek/extable.h>
#include <orvek/init.h>

static bool main_extable_sorted;

// The linker collects entries in link order; they are sorted once at boot,
// before anything can fault through them.
extern "C" void sort_main_extable(void)
{
	if (main_extable_sorted)
		return;
	sort_extable(__start___ex_table, __stop___ex_table);
	main_extable_sorted = true;
}

extern "C" const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	if (!main_extable_sorted)
		sort_main_extable();
	return search_extable(__start___ex_table, __stop___ex_table - __start___ex_table, addr);
}
