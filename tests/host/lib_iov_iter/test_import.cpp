// Importing user vectors (native and 32-bit layouts, the error table, the
// segment and total limits) and extracting page references from
// iterators.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_support.h"
#include "pages_double.h"

#include "kernel_names.h"

#include <orvek/bvec.h>
#include <orvek/compat.h>
#include <orvek/errno.h>
#include <orvek/slab.h>
#include <orvek/uio.h>

namespace {

class ImportTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		pages_double::user_reset();
		pages_double::set_compat(false);
		pages_double::gup_force_result(pages_double::kGupNormal);
		host::printk_clear();
		pages_before = pages_double::pages_in_use();
	}
	void TearDown() override
	{
		pages_double::user_reset();
		pages_double::set_compat(false);
		pages_double::gup_force_result(pages_double::kGupNormal);
		EXPECT_EQ(pages_double::pages_in_use(), pages_before) << "pages leaked";
	}
	size_t pages_before = 0;
};

// A user-visible array of native segments.
struct native_vec {
	std::vector<struct iovec> v;
	native_vec(std::initializer_list<std::pair<uintptr_t, size_t>> segs)
		: native_vec(std::vector<std::pair<uintptr_t, size_t>>(segs))
	{
	}
	explicit native_vec(const std::vector<std::pair<uintptr_t, size_t>> &segs)
	{
		for (auto [base, len] : segs)
			v.push_back({(void *)base, len});
		pages_double::user_map(v.data(), v.size() * sizeof(struct iovec));
	}
};

struct compat_vec {
	std::vector<struct compat_iovec> v;
	compat_vec(std::initializer_list<std::pair<u32, u32>> segs)
	{
		for (auto [base, len] : segs)
			v.push_back({base, len});
		pages_double::user_map(v.data(), v.size() * sizeof(struct compat_iovec));
	}
};

TEST_F(ImportTest, NoSegments)
{
	struct iovec fast[UIO_FASTIOV];
	struct iovec *iovp = fast;
	struct iov_iter it;

	EXPECT_EQ(import_iovec(READ, nullptr, 0, UIO_FASTIOV, &iovp, &it), 0);
	EXPECT_EQ(iovp, nullptr);
	EXPECT_EQ(it.count, 0u);
	EXPECT_EQ(it.nr_segs, 0u);
}

TEST_F(ImportTest, FastArrayUpToTheFastCountAllocatedBeyond)
{
	std::vector<std::pair<uintptr_t, size_t>> segs;
	for (int k = 0; k < 9; k++)
		segs.emplace_back(0x100000 + k * 0x1000, 0x10 * (k + 1));
	native_vec eight(std::vector<std::pair<uintptr_t, size_t>>(segs.begin(), segs.begin() + 8));
	struct iovec fast[UIO_FASTIOV];
	struct iovec *iovp = fast;
	struct iov_iter it;

	EXPECT_EQ(import_iovec(WRITE, eight.v.data(), 8, UIO_FASTIOV, &iovp, &it), 0x10 * 36);
	EXPECT_EQ(iovp, nullptr);
	EXPECT_EQ(it.iov, fast);
	EXPECT_EQ(it.nr_segs, 8u);
	EXPECT_TRUE(it.data_source && iter_is_iovec(&it));
	EXPECT_EQ(fast[7].iov_base, (void *)0x107000);

	pages_double::user_reset();
	native_vec nine(segs);
	iovp = fast;
	EXPECT_EQ(import_iovec(READ, nine.v.data(), 9, UIO_FASTIOV, &iovp, &it), 0x10 * 45);
	ASSERT_NE(iovp, nullptr);
	EXPECT_NE(iovp, fast);
	EXPECT_EQ(it.iov, iovp);
	EXPECT_EQ(iovp[8].iov_len, 0x90u);
	kfree(iovp);
}

// The error table: each case's result, and the pointer at iovp is NULL.
TEST_F(ImportTest, ErrorTable)
{
	struct iovec big[UIO_MAXIOV + 1] = {};

	struct {
		const char *name;
		std::vector<std::pair<uintptr_t, size_t>> segs;
		unsigned int nr_segs; // 0: segs.size()
		bool fault;	      // the array itself is not readable
		int fail_alloc;	      // n-th allocation fails
		long expect;
	} cases[] = {
		{"1024 segments", {}, UIO_MAXIOV, false, 0, 0},
		{"1025 segments", {}, UIO_MAXIOV + 1, false, 0, -EINVAL},
		{"negative length", {{0x1000, 10}, {0x2000, 0x8000000000000000ul}}, 0, false, 0, -EINVAL},
		{"length with every bit", {{0x1000, ~0ul}}, 0, false, 0, -EINVAL},
		{"range past the user limit", {{0x1000, 10}, {0x7ffffffff000ul - 5, 10}}, 0, false, 0, -EFAULT},
		{"base past the user limit", {{0x7ffffffff001ul, 0}}, 0, false, 0, -EFAULT},
		{"length past the user limit", {{0, 0x7ffffffff001ul}}, 0, false, 0, -EFAULT},
		{"array not readable", {{0x1000, 10}}, 0, true, 0, -EFAULT},
		{"array allocation fails", {{0x1000, 1}, {0x1000, 1}, {0x1000, 1}}, 0, false, 1, -ENOMEM},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		pages_double::user_reset();
		std::vector<struct iovec> arr;
		for (auto [base, len] : c.segs)
			arr.push_back({(void *)base, len});
		unsigned int nr = c.nr_segs ? c.nr_segs : (unsigned int)arr.size();
		struct iovec *uvec = arr.empty() ? big : arr.data();
		if (!c.fault)
			pages_double::user_map(uvec, nr * sizeof(struct iovec));
		struct iovec fast[2];
		struct iovec *iovp = fast;
		struct iov_iter it;
		if (c.fail_alloc)
			host::kmalloc_fail_nth(c.fail_alloc);
		ssize_t ret = import_iovec(READ, uvec, nr, 2, &iovp, &it);
		host::kmalloc_fail_nth(0);
		EXPECT_EQ(ret, c.expect);
		if (ret < 0) {
			EXPECT_EQ(iovp, nullptr);
		} else {
			kfree(iovp);
		}
	}
}

TEST_F(ImportTest, PartlyFaultingArray)
{
	native_vec v({{0x1000, 1}, {0x2000, 2}, {0x3000, 3}});
	pages_double::user_hole(&v.v[2].iov_len, 1);
	struct iovec fast[1];
	struct iovec *iovp = fast;
	struct iov_iter it;

	EXPECT_EQ(import_iovec(READ, v.v.data(), 3, 1, &iovp, &it), -EFAULT);
	EXPECT_EQ(iovp, nullptr);
}

TEST_F(ImportTest, TotalIsClampedToTheLargestTransfer)
{
	native_vec v({{0x10000000, 0x7fff0000}, {0x90000000, 0x20000}, {0xa0000000, 0x10}});
	struct iovec fast[4];
	struct iovec *iovp = fast;
	struct iov_iter it;

	EXPECT_EQ(import_iovec(READ, v.v.data(), 3, 4, &iovp, &it), 0x7ffff000);
	EXPECT_EQ(fast[0].iov_len, 0x7fff0000u);
	EXPECT_EQ(fast[1].iov_len, 0xf000u);
	EXPECT_EQ(fast[2].iov_len, 0u);
	EXPECT_EQ(it.count, 0x7ffff000u);
}

TEST_F(ImportTest, CompatLayout)
{
	compat_vec v({{0x1000, 0x10}, {0xfffff000u, 0x20}, {0x3000, 0}});
	struct iovec fast[4];
	struct iovec *iovp = fast;
	struct iov_iter it;

	pages_double::set_compat(true);
	EXPECT_EQ(import_iovec(WRITE, (const struct iovec *)v.v.data(), 3, 4, &iovp, &it), 0x30);
	EXPECT_EQ(fast[1].iov_base, (void *)0xfffff000ul);
	EXPECT_EQ(fast[1].iov_len, 0x20u);
	EXPECT_EQ(iovp, nullptr);

	compat_vec neg({{0x1000, 0x10}, {0x2000, 0x80000000u}});
	iovp = fast;
	EXPECT_EQ(import_iovec(WRITE, (const struct iovec *)neg.v.data(), 2, 4, &iovp, &it), -EINVAL);

	// The 32-bit array is checked as a whole and read field by field.
	pages_double::user_hole(&v.v[2].iov_base, 1);
	iovp = fast;
	EXPECT_EQ(import_iovec(WRITE, (const struct iovec *)v.v.data(), 3, 4, &iovp, &it), -EFAULT);
	iovp = fast;
	EXPECT_EQ(__import_iovec(WRITE, (const struct iovec *)(0x7ffffffff000ul - 16), 3, 4, &iovp, &it, true),
		  -EFAULT);

	// An allocated array is freed on the error path (LeakSanitizer).
	iovp = fast;
	EXPECT_EQ(import_iovec(WRITE, (const struct iovec *)neg.v.data(), 2, 1, &iovp, &it), -EINVAL);
}

TEST_F(ImportTest, SingleRange)
{
	struct iovec iov;
	struct iov_iter it;

	EXPECT_EQ(import_single_range(READ, (void *)0x10000, 0xffffffff, &iov, &it), 0);
	EXPECT_EQ(it.count, 0x7ffff000u);
	EXPECT_EQ(iov.iov_len, 0x7ffff000u);
	EXPECT_EQ(it.iov, &iov);
	EXPECT_EQ(import_single_range(READ, (void *)(0x7ffffffff000ul - 10), 11, &iov, &it), -EFAULT);
	EXPECT_EQ(import_single_range(WRITE, (void *)(0x7ffffffff000ul - 10), 10, &iov, &it), 0);
	EXPECT_TRUE(it.data_source);
}

// ---------------------------------------------------------------------------
// Page extraction.

TEST_F(ImportTest, UserPagesFromTheFirstNonEmptySegment)
{
	struct page *block = alloc_pages(GFP_KERNEL, 2);
	char *mem = (char *)page_address(block);
	pages_double::user_map(mem, 4 * 4096);
	struct iovec iov[] = {{mem, 50}, {mem, 0}, {mem + 100, 8192}, {mem + 9000, 100}};
	struct iov_iter it;
	struct page *pages[8];
	size_t start = 0;

	iov_iter_init(&it, READ, iov, 4, 8342);
	iov_iter_advance(&it, 50);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 100000, 8, &start), 8192);
	EXPECT_EQ(start, 100u);
	EXPECT_EQ(pages[0], block);
	EXPECT_EQ(pages[2], block + 2);
	EXPECT_EQ(pages_double::page_refs(block), 1 + 3);
	EXPECT_EQ(pages_double::last_gup_flags(), (unsigned int)FOLL_WRITE);
	EXPECT_EQ(it.count, 100u);
	EXPECT_EQ(it.iov, &iov[3]);
	for (int k = 0; k < 3; k++)
		put_page(pages[k]);

	// The page limit cuts the bytes covered.
	iov_iter_init(&it, WRITE, iov + 2, 1, 8192);
	it.nofault = true;
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 100000, 2, &start), 8192 - 100);
	EXPECT_EQ(pages_double::last_gup_flags(), (unsigned int)FOLL_NOFAULT);
	EXPECT_EQ(it.count, 100u);
	put_page(pages[0]);
	put_page(pages[1]);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 100, 0, &start), 0);

	// A failed pin is returned as is and the iterator stays.
	for (int forced : {0, -EFAULT}) {
		pages_double::gup_force_result(forced);
		EXPECT_EQ(iov_iter_get_pages2(&it, pages, 100, 2, &start), forced);
		EXPECT_EQ(it.count, 100u);
	}
	pages_double::gup_force_result(pages_double::kGupNormal);

	struct iov_iter u;
	iov_iter_ubuf(&u, READ, mem + 4000, 200);
	struct page **alloc = nullptr;
	EXPECT_EQ(iov_iter_get_pages_alloc2(&u, &alloc, 1000, &start), 200);
	EXPECT_EQ(start, 4000u);
	ASSERT_NE(alloc, nullptr);
	EXPECT_EQ(alloc[1], block + 1);
	put_page(alloc[0]);
	put_page(alloc[1]);
	kvfree(alloc);

	// Allocation failure of the page array.
	iov_iter_ubuf(&u, READ, mem, 10);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(iov_iter_get_pages_alloc2(&u, &alloc, 10, &start), -ENOMEM);
	EXPECT_EQ(alloc, nullptr);
	__free_pages(block, 2);
}

TEST_F(ImportTest, BvecPagesFromTheCurrentBioVecOnly)
{
	struct page *block = alloc_pages(GFP_KERNEL, 2);
	struct bio_vec bv[] = {{nullptr, 0, 0}, {block, 6000, 5000}, {block, 10, 0}};
	struct iov_iter it;
	struct page *pages[4];
	size_t start;

	iov_iter_bvec(&it, WRITE, bv, 3, 6010);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 100000, 4, &start), 6000);
	EXPECT_EQ(start, 5000u - 4096);
	EXPECT_EQ(pages[0], block + 1);
	EXPECT_EQ(pages[1], block + 2);
	EXPECT_EQ(it.bvec, &bv[2]);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(it.count, 10u);
	EXPECT_EQ(pages_double::page_refs(block), 3);
	put_page(pages[0]);
	put_page(pages[1]);

	struct kvec kv[] = {{&start, 1}};
	struct iov_iter k;
	struct page **alloc = (struct page **)&start;
	iov_iter_kvec(&k, READ, kv, 1, 1);
	EXPECT_EQ(iov_iter_get_pages_alloc2(&k, &alloc, 1, &start), -EFAULT);
	EXPECT_EQ(alloc, nullptr);
	struct iov_iter d;
	iov_iter_discard(&d, READ, 100);
	alloc = (struct page **)&start;
	EXPECT_EQ(iov_iter_get_pages_alloc2(&d, &alloc, 100, &start), -EFAULT);
	EXPECT_EQ(alloc, nullptr);
	__free_pages(block, 2);
}

} // namespace
