#ifndef _ORVEK_LINEAR_RANGE_H
#define _ORVEK_LINEAR_RANGE_H

#include <orvek/types.h>
#include <orvek/compiler.h>

__BEGIN_DECLS

/*
 * Selectors min_sel..max_sel (inclusive) map to min, min + step, ...
 * All arithmetic is unsigned 32-bit; a range is valid only when its
 * maximum value does not wrap.
 */
struct linear_range {
	unsigned int min;
	unsigned int min_sel;
	unsigned int max_sel;
	unsigned int step;
};

#define LINEAR_RANGE(_min, _min_sel, _max_sel, _step) \
	{ .min = (_min), .min_sel = (_min_sel), .max_sel = (_max_sel), .step = (_step) }

unsigned int linear_range_values_in_range(const struct linear_range *r);
unsigned int linear_range_values_in_range_array(const struct linear_range *r, int ranges);
unsigned int linear_range_get_max_value(const struct linear_range *r);
int linear_range_get_value(const struct linear_range *r, unsigned int selector, unsigned int *val);
int linear_range_get_value_array(const struct linear_range *r, int ranges,
				 unsigned int selector, unsigned int *val);
int linear_range_get_selector_low(const struct linear_range *r, unsigned int val,
				  unsigned int *selector, bool *found);
int linear_range_get_selector_high(const struct linear_range *r, unsigned int val,
				   unsigned int *selector, bool *found);
int linear_range_get_selector_low_array(const struct linear_range *r, int ranges,
					unsigned int val, unsigned int *selector, bool *found);
void linear_range_get_selector_within(const struct linear_range *r, unsigned int val,
				      unsigned int *selector);

__END_DECLS

#endif
