// Test-only doubles of the services dynamic debug and the error-injection
// list use: the symbol table, the saved command line and the copy from
// user memory.
#pragma once

#include <string>

namespace dd_host {
// What the start-up code saved as the kernel command line (null: none).
void set_saved_command_line(const char *text);
// A user pointer whose copy faults.
extern const char *const faulting_user_ptr;
// A symbol of the stand-in symbol table: [addr, addr + size) is text.
void add_symbol(unsigned long addr, unsigned long size);
void clear_symbols();
} // namespace dd_host
