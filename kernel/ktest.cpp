// Runner of the in-kernel test suites. Output is TAP version 14: one
// subtest per suite with a plan and an ok/not ok line per case, then an
// ok/not ok line for the suite itself.
#include <orvek/ktest.h>
#include <orvek/printk.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

extern "C" const struct ktest_case __ktest_cases_start[], __ktest_cases_end[];

extern "C" void ktest_fail(struct ktest *t, const char *file, int line, const char *fmt, ...)
{
	char msg[256];
	va_list args;
	va_start(args, fmt);
	vscnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk(KERN_INFO "    # %s:%d: %s\n", file, line, msg);
	t->failures++;
}

// Whether suite appears as a whole word in the comma-separated list.
static bool suite_listed(const char *list, const char *suite)
{
	size_t n = strlen(suite);
	for (const char *p = list; *p;) {
		const char *end = strchrnul(p, ',');
		if ((size_t)(end - p) == n && strncmp(p, suite, n) == 0)
			return true;
		if ((size_t)(end - p) == 3 && strncmp(p, "all", 3) == 0)
			return true;
		p = *end ? end + 1 : end;
	}
	return false;
}

static int count_cases(const char *suite)
{
	int n = 0;
	for (const struct ktest_case *c = __ktest_cases_start; c < __ktest_cases_end; c++)
		n += strcmp(c->suite, suite) == 0;
	return n;
}

static bool seen_before(const struct ktest_case *c)
{
	for (const struct ktest_case *p = __ktest_cases_start; p < c; p++)
		if (strcmp(p->suite, c->suite) == 0)
			return true;
	return false;
}

extern "C" int ktest_run_suites(const char *list)
{
	int nsuites = 0;
	for (const struct ktest_case *c = __ktest_cases_start; c < __ktest_cases_end; c++)
		if (!seen_before(c) && suite_listed(list, c->suite))
			nsuites++;

	printk(KERN_INFO "TAP version 14\n");
	printk(KERN_INFO "1..%d\n", nsuites);
	int suite_no = 0, failed_cases = 0;
	for (const struct ktest_case *s = __ktest_cases_start; s < __ktest_cases_end; s++) {
		if (seen_before(s) || !suite_listed(list, s->suite))
			continue;
		suite_no++;
		printk(KERN_INFO "    # Subtest: %s\n", s->suite);
		printk(KERN_INFO "    1..%d\n", count_cases(s->suite));
		int case_no = 0, suite_failed = 0;
		for (const struct ktest_case *c = s; c < __ktest_cases_end; c++) {
			if (strcmp(c->suite, s->suite) != 0)
				continue;
			struct ktest t = {c->suite, c->name, 0};
			c->run(&t);
			case_no++;
			printk(KERN_INFO "    %s %d - %s\n", t.failures ? "not ok" : "ok", case_no, c->name);
			if (t.failures)
				suite_failed++;
		}
		printk(KERN_INFO "%s %d - %s\n", suite_failed ? "not ok" : "ok", suite_no, s->suite);
		failed_cases += suite_failed;
	}
	return failed_cases;
}
