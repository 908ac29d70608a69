// Saved call traces: arrays of return addresses, and their printing.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// Stores up to size return addresses of the current call chain, skipping
// the innermost skipnr; returns how many were stored.
unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr);
// The number of leading entries to keep: up to and including the first
// return address in the interrupt-entry or softirq-entry code, or nr_entries
// when there is none.
unsigned int filter_irq_stacks(unsigned long *entries, unsigned int nr_entries);
// One line per entry, "%*c%pS\n" indented by 1 + spaces, at the default level.
void stack_trace_print(const unsigned long *trace, unsigned int nr_entries, int spaces);
// The same lines into buf; returns the number of characters written.
int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries,
			int spaces);
__END_DECLS
