// In-kernel test suites. A case is registered with KTEST(suite, name) and
// placed in the ".ktest_cases" section; the runner (kernel/ktest.cpp) runs
// the suites named by "ktest=" on the command line and reports TAP
// version 14 on the console: one subtest per suite, ok/not ok per case.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct ktest {
	const char *suite;
	const char *name;
	int failures;
};

struct ktest_case {
	const char *suite;
	const char *name;
	void (*run)(struct ktest *t);
};

__BEGIN_DECLS
void ktest_fail(struct ktest *t, const char *file, int line, const char *fmt, ...) __printf(4, 5);
// Runs every suite named in the comma-separated list; "all" runs all of
// them. Returns the number of failed cases.
int ktest_run_suites(const char *list);
__END_DECLS

#define KTEST(suite, name)                                                               \
	static void ktest_##suite##_##name([[maybe_unused]] struct ktest *t);                               \
	static const struct ktest_case ktest_case_##suite##_##name                         \
		__attribute__((used, section(".ktest_cases"), aligned(8))) = {             \
			#suite, #name, ktest_##suite##_##name};                            \
	static void ktest_##suite##_##name([[maybe_unused]] struct ktest *t)

#define KT_EXPECT(cond)                                                           \
	do {                                                                      \
		if (!(cond))                                                      \
			ktest_fail(t, __FILE__, __LINE__, "expected %s", #cond);  \
	} while (0)

#define KT_EXPECT_EQ(a, b)                                                                    \
	do {                                                                                  \
		long long __a = (long long)(a), __b = (long long)(b);                       \
		if (__a != __b)                                                               \
			ktest_fail(t, __FILE__, __LINE__, "%s == %s: %lld != %lld", #a, #b,   \
				   __a, __b);                                                 \
	} while (0)

#define KT_EXPECT_STREQ(a, b)                                                              \
	do {                                                                               \
		const char *__a = (a), *__b = (b);                                         \
		if (!__a || !__b || __builtin_strcmp(__a, __b) != 0)                       \
			ktest_fail(t, __FILE__, __LINE__, "%s == %s: \"%s\" != \"%s\"", #a, #b, \
				   __a ? __a : "(null)", __b ? __b : "(null)");            \
	} while (0)
