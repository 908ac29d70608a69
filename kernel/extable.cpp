// The kernel image's exception table and the kernel's text ranges.
#include <orvek/extable.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <arch/fixmap.h>
#include <arch/pgtable.h>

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
	const struct exception_table_entry *e = search_kernel_exception_table(addr);

	// BPF programs' tables would come next; no BPF program exists.
	return e ? e : search_module_extables(addr);
}

extern "C" const struct exception_table_entry *search_kernel_exception_table(unsigned long addr)
{
	if (!main_extable_sorted)
		sort_main_extable();
	return search_extable(__start___ex_table, __stop___ex_table - __start___ex_table, addr);
}

// No module is loaded until the module loader exists, so no module table
// holds an entry.
extern "C" const struct exception_table_entry *search_module_extables(unsigned long)
{
	return nullptr;
}

extern "C" char _stext[], _etext[], _sinittext[], _einittext[];

static bool in_image_text(unsigned long addr)
{
	if (addr >= (unsigned long)_stext && addr < (unsigned long)_etext)
		return true;
	return addr >= VSYSCALL_ADDR && addr < VSYSCALL_ADDR + PAGE_SIZE;
}

static bool in_init_text(unsigned long addr)
{
	return addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext;
}

// Init text counts until the kernel starts freeing it.
extern "C" int core_kernel_text(unsigned long addr)
{
	if (in_image_text(addr))
		return 1;
	return in_init_text(addr) && system_state < SYSTEM_FREEING_INITMEM;
}

// Module text, tracer trampolines, probe slots and BPF programs would be
// text too; none of them exists in this kernel yet.
extern "C" int kernel_text_address(unsigned long addr)
{
	return core_kernel_text(addr);
}

// Also init text after it is gone, so that saved traces still resolve.
extern "C" int __kernel_text_address(unsigned long addr)
{
	return kernel_text_address(addr) || in_init_text(addr);
}

extern "C" int func_ptr_is_kernel_text(void *ptr)
{
	return core_kernel_text((unsigned long)ptr);
}
