// Saved call traces in the booted kernel: frames of a known call chain,
// the limits of a save, and the printing into a bounded buffer.
#include <orvek/kallsyms.h>
#include <orvek/ktest.h>
#include <orvek/stacktrace.h>
#include <orvek/string.h>

extern "C" const char __irqentry_text_start[], __irqentry_text_end[];
extern "C" const char __softirqentry_text_start[], __softirqentry_text_end[];

static unsigned long kt_trace[16];
static unsigned int kt_len;

static noinline int kt_chain_c(unsigned int size, unsigned int skip)
{
	kt_len = stack_trace_save(kt_trace, size, skip);
	barrier();
	return (int)kt_len;
}

static noinline int kt_chain_b(unsigned int size, unsigned int skip)
{
	int r = kt_chain_c(size, skip);
	barrier();
	return r + 1;
}

static noinline int kt_chain_a(unsigned int size, unsigned int skip)
{
	int r = kt_chain_b(size, skip);
	barrier();
	return r + 1;
}

// The function a return address returns into.
static bool returns_into(unsigned long addr, const char *name)
{
	char sym[KSYM_NAME_LEN];

	return !lookup_symbol_name(addr - 1, sym) && !strcmp(sym, name);
}

KTEST(stacktrace, save_reports_the_call_chain_innermost_first)
{
	kt_chain_a(16, 0);
	KT_EXPECT(kt_len >= 3);
	KT_EXPECT(returns_into(kt_trace[0], "kt_chain_c"));
	KT_EXPECT(returns_into(kt_trace[1], "kt_chain_b"));
	KT_EXPECT(returns_into(kt_trace[2], "kt_chain_a"));

	kt_chain_a(16, 1);
	KT_EXPECT(returns_into(kt_trace[0], "kt_chain_b"));
}

KTEST(stacktrace, limits_of_a_save)
{
	struct {
		unsigned int size, skip, want;
	} cases[] = {
		{0, 0, 0},	// nothing stored
		{2, 0, 2},	// a full array stops the walk
		{16, 1000, 0},	// more to skip than there are frames
	};
	for (auto &c : cases) {
		memset(kt_trace, 0, sizeof(kt_trace));
		kt_chain_a(c.size, c.skip);
		KT_EXPECT_EQ(kt_len, c.want);
		KT_EXPECT_EQ(kt_trace[c.want], 0UL);
	}
}

KTEST(stacktrace, snprint_reports_what_the_lines_needed)
{
	unsigned long entries[2] = {(unsigned long)kt_chain_a, (unsigned long)kt_chain_b};
	char full[256], cut[64];
	int need = stack_trace_snprint(full, sizeof(full), entries, 2, 2);
	int first = (int)(strchr(full, '\n') - full) + 1;

	KT_EXPECT_EQ(need, (int)strlen(full));
	KT_EXPECT_EQ(strncmp(full, "   kt_chain_a+0x0/", 18), 0);
	// Room for one and a half lines: the total still counts both.
	size_t room = first + (need - first) / 2;
	KT_EXPECT(room < sizeof(cut));
	KT_EXPECT_EQ(stack_trace_snprint(cut, room, entries, 2, 2), need);
	KT_EXPECT_EQ(strlen(cut), room - 1);
	KT_EXPECT_EQ(strncmp(cut, full, room - 1), 0);
	KT_EXPECT_EQ(stack_trace_snprint(cut, 0, entries, 2, 2), 0);
}

KTEST(stacktrace, filter_irq_stacks_cuts_after_the_entry_frame)
{
	unsigned long trace[5] = {(unsigned long)kt_chain_a, (unsigned long)kt_chain_b,
				  (unsigned long)__irqentry_text_start, (unsigned long)kt_chain_c,
				  (unsigned long)__softirqentry_text_start};

	KT_EXPECT((unsigned long)__irqentry_text_start < (unsigned long)__irqentry_text_end);
	KT_EXPECT((unsigned long)__softirqentry_text_start < (unsigned long)__softirqentry_text_end);
	KT_EXPECT_EQ(filter_irq_stacks(trace, 5), 3u);
	// Softirq entry text counts too; the end of a range is outside it.
	trace[2] = (unsigned long)__softirqentry_text_end;
	KT_EXPECT_EQ(filter_irq_stacks(trace, 4), 4u);
	KT_EXPECT_EQ(filter_irq_stacks(trace, 5), 5u);
	KT_EXPECT_EQ(filter_irq_stacks(trace, 2), 2u);
}
