// Parsers for boot-option and parameter text: integers and integer lists
// with ranges, sizes with binary suffixes, comma-separated flags, the
// splitting of a parameter line into name/value pairs, and argument
// vectors. Only argv_split allocates.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/types.h>

__BEGIN_DECLS

// One integer at *str, advancing *str: 0 no number, 1 a number ending the
// list, 2 a number and a consumed ',', 3 a number followed by '-' (a range).
int get_option(char **str, int *pint);
// Integers and ranges into ints[1..nints-1], their count into ints[0]
// (nints 0 only counts); returns the first byte not consumed.
char *get_options(const char *str, int nints, int *ints);
// A number with automatic base and an optional K/M/G/T/P/E suffix.
unsigned long long memparse(const char *ptr, char **retptr);
// True when option is one of the comma-separated elements of str.
bool parse_option_str(const char *str, const char *option);
// Splits the next "name" or "name=value" off args in place, removing
// double quotes; returns the start of the following parameter.
char *next_arg(char *args, char **param, char **val);

// A null-terminated vector of the white-space separated words of a copy of
// str, or null when an allocation fails. Free it with argv_free.
char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);

__END_DECLS
