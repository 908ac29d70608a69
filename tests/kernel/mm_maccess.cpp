// Non-faulting reads and writes of kernel memory.
#include <orvek/errno.h>
#include <orvek/ktest.h>
#include <orvek/maccess.h>
#include <orvek/string.h>

// The hole between the vmalloc range and the page-structure map: nothing
// ever maps it (the start of the vmalloc range holds the interrupt
// stacks' mappings).
static const void *const unmapped = (const void *)0xffffe90000000000UL;

KTEST(mm_maccess, copy_from_kernel_results)
{
	static const char src[32] = "0123456789abcdefghijklmnopqrstu";
	char dst[32];
	const struct {
		const void *src;
		long ret;
	} cases[] = {
		{src, 0},
		{unmapped, -EFAULT},
		{(const void *)0x400000UL, -ERANGE},		// user half
		{(const void *)0xffffffffff600000UL, -ERANGE}, // vsyscall page
		{(const void *)0x0000800000000000UL, -ERANGE},	// non-canonical
	};
	for (const auto &c : cases) {
		memset(dst, 0x77, sizeof(dst));
		KT_EXPECT_EQ(copy_from_kernel_nofault(dst, c.src, 13), c.ret);
		if (c.ret == -ERANGE)
			KT_EXPECT_EQ(dst[0], 0x77);
	}
}

KTEST(mm_maccess, thirteen_bytes_move_as_8_4_1)
{
	static const char src[16] = "ABCDEFGHIJKLMNO";
	char dst[16];
	memset(dst, '.', sizeof(dst));
	KT_EXPECT_EQ(copy_from_kernel_nofault(dst, src, 13), 0);
	KT_EXPECT(memcmp(dst, src, 13) == 0);
	KT_EXPECT_EQ(dst[13], '.');
	for (size_t n = 0; n <= 15; n++) {
		memset(dst, '.', sizeof(dst));
		KT_EXPECT_EQ(copy_from_kernel_nofault(dst, src + 1, n), 0);
		KT_EXPECT(memcmp(dst, src + 1, n) == 0);
		KT_EXPECT_EQ(dst[n], '.');
	}
}

KTEST(mm_maccess, copy_to_kernel_faults_on_unmapped)
{
	char buf[8] = "1234567";
	KT_EXPECT_EQ(copy_to_kernel_nofault((void *)unmapped, buf, 8), -EFAULT);
	char dst[8] = {};
	KT_EXPECT_EQ(copy_to_kernel_nofault(dst, buf, 8), 0);
	KT_EXPECT(memcmp(dst, buf, 8) == 0);
}

KTEST(mm_maccess, string_cut_and_terminate)
{
	static const char str[] = "hello";
	char dst[8];
	memset(dst, 'x', sizeof(dst));
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(dst, str, 8), 6);
	KT_EXPECT(strcmp(dst, "hello") == 0);
	memset(dst, 'x', sizeof(dst));
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(dst, str, 3), 3);
	KT_EXPECT(strcmp(dst, "he") == 0);
	memset(dst, 'x', sizeof(dst));
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(dst, str, 1), 1);
	KT_EXPECT_EQ(dst[0], '\0');
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(dst, str, 0), 0);
	memset(dst, 'x', sizeof(dst));
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(dst, (const void *)0x1000UL, 4), -ERANGE);
	KT_EXPECT_EQ(dst[0], 'x');
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(dst, unmapped, 4), -EFAULT);
	KT_EXPECT_EQ(dst[0], '\0');
}
