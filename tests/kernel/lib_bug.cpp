// Warning sites, the bug table and the kernel's build ID, in the booted
// kernel. The boot test that runs this suite checks the printed reports.
#include <orvek/bug.h>
#include <orvek/buildid.h>
#include <orvek/ktest.h>
#include <orvek/panic.h>
#include <orvek/printk.h>

static noinline bool fire_warn_on(int x)
{
	return WARN_ON(x == 1);
}

static noinline int fire_warn_once(void)
{
	return WARN_ON_ONCE(1);
}

KTEST(lib_bug, warn_on_reports_and_resumes)
{
	// The trap is taken, reported, and execution continues behind it.
	KT_EXPECT(fire_warn_on(1));
	KT_EXPECT(!fire_warn_on(0));
	KT_EXPECT(test_taint(TAINT_WARN));
}

KTEST(lib_bug, warn_once_marks_its_site)
{
	KT_EXPECT(fire_warn_once());
	KT_EXPECT(fire_warn_once());
	int done = 0;
	for (struct bug_entry *b = __start___bug_table; b < __stop___bug_table; b++)
		done += !!(b->flags & BUGFLAG_DONE);
	KT_EXPECT_EQ(done, 1);
	generic_bug_clear_once();
	for (struct bug_entry *b = __start___bug_table; b < __stop___bug_table; b++)
		KT_EXPECT(!(b->flags & BUGFLAG_DONE));
}

KTEST(lib_bug, build_id_read_from_notes)
{
	char hex[2 * BUILD_ID_SIZE_MAX + 1];
	for (int i = 0; i < BUILD_ID_SIZE_MAX; i++) {
		hex[2 * i] = "0123456789abcdef"[vmorvek_build_id[i] >> 4];
		hex[2 * i + 1] = "0123456789abcdef"[vmorvek_build_id[i] & 15];
	}
	hex[2 * BUILD_ID_SIZE_MAX] = 0;
	printk(KERN_INFO "vmorvek build ID: %s\n", hex);
	int nonzero = 0;
	for (int i = 0; i < BUILD_ID_SIZE_MAX; i++)
		nonzero += vmorvek_build_id[i] != 0;
	KT_EXPECT(nonzero > 0);
}
