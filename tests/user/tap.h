// TAP version 14 for the user test programs: a plan, one "ok"/"not ok"
// line per case, and an exit status that says whether every case passed.
// Lines go out with plain write(2), one line per call, so that output of
// forked children never interleaves inside a line.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int tap_count, tap_failures;

static inline void tap_write_line(const char *prefix, const char *fmt, va_list ap)
{
	char line[512];
	int n = snprintf(line, sizeof(line), "%s", prefix);

	n += vsnprintf(line + n, sizeof(line) - (size_t)n - 1, fmt, ap);
	if (n > (int)sizeof(line) - 2)
		n = (int)sizeof(line) - 2;
	line[n++] = '\n';
	(void)!write(1, line, (size_t)n);
}

static inline void tap_plan(int n)
{
	char line[64];
	int len = snprintf(line, sizeof(line), "TAP version 14\n1..%d\n", n);

	(void)!write(1, line, (size_t)len);
}

__attribute__((format(printf, 2, 3))) static inline int tap_ok(int ok, const char *fmt, ...)
{
	char prefix[32];
	va_list ap;

	snprintf(prefix, sizeof(prefix), "%s %d - ", ok ? "ok" : "not ok", ++tap_count);
	va_start(ap, fmt);
	tap_write_line(prefix, fmt, ap);
	va_end(ap);
	if (!ok)
		tap_failures++;
	return ok;
}

// A diagnostic line, shown with the report.
__attribute__((format(printf, 1, 2))) static inline void tap_diag(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	tap_write_line("# ", fmt, ap);
	va_end(ap);
}

static inline int tap_done(void)
{
	return tap_failures ? 1 : 0;
}
