// TAP version 14 for the user test programs: a plan, one "ok"/"not ok"
// line per case, and an exit status that says whether every case passed.
#pragma once

#include <stdarg.h>
#include <stdio.h>

static int tap_count, tap_failures;

static inline void tap_plan(int n)
{
	printf("TAP version 14\n1..%d\n", n);
	fflush(stdout);
}

__attribute__((format(printf, 2, 3))) static inline int tap_ok(int ok, const char *fmt, ...)
{
	va_list ap;

	printf("%s %d - ", ok ? "ok" : "not ok", ++tap_count);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
	fflush(stdout);
	if (!ok)
		tap_failures++;
	return ok;
}

// A diagnostic line, shown with the report.
__attribute__((format(printf, 1, 2))) static inline void tap_diag(const char *fmt, ...)
{
	va_list ap;

	printf("# ");
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
	fflush(stdout);
}

static inline int tap_done(void)
{
	return tap_failures ? 1 : 0;
}
