// Doubles of the symbol table, the saved command line and the copy from
// user memory for the dynamic-debug and error-injection tests.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "kallsyms_double.h"

#include <orvek/dynamic_debug.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/error-injection.h>
#include <orvek/slab.h>

const char *const dd_host::faulting_user_ptr = reinterpret_cast<const char *>(0x10);

namespace {
std::string saved;
std::map<unsigned long, unsigned long> symbols;
} // namespace

extern "C" {
char *saved_command_line;

// User memory is the host's, but for the one pointer that faults.
unsigned long _copy_from_user(void *to, const void *from, unsigned long n)
{
	if (from == dd_host::faulting_user_ptr) {
		memset(to, 0, n);
		return n;
	}
	memcpy(to, from, n);
	return 0;
}

int kernel_text_address(unsigned long addr)
{
	auto it = symbols.upper_bound(addr);
	return it != symbols.begin() && addr < std::prev(it)->first + std::prev(it)->second;
}

int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *size, unsigned long *offset)
{
	if (!kernel_text_address(addr))
		return 0;
	auto it = std::prev(symbols.upper_bound(addr));
	*size = it->second;
	*offset = addr - it->first;
	return 1;
}
}

void dd_host::set_saved_command_line(const char *text)
{
	if (!text) {
		saved_command_line = nullptr;
		return;
	}
	saved = text;
	saved_command_line = saved.data();
}

void dd_host::add_symbol(unsigned long addr, unsigned long size)
{
	symbols[addr] = size;
}

void dd_host::clear_symbols()
{
	symbols.clear();
}
