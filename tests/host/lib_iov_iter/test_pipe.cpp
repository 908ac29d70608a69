// The pipe kind: appending anonymous pages, sharing pages by reference,
// a full pipe, advance and revert releasing buffers, the consistency
// check, and a random walk against a model of the pipe's contents.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host_support.h"
#include "pages_double.h"

#include "kernel_names.h"

#include <orvek/checksum.h>
#include <orvek/highmem.h>
#include <orvek/pipe_fs_i.h>
#include <orvek/slab.h>
#include <orvek/uio.h>

namespace {

struct test_pipe {
	std::vector<struct pipe_buffer> bufs;
	struct pipe_inode_info pipe;

	explicit test_pipe(unsigned int ring = 16, unsigned int max_usage = 16, unsigned int start = 0) : bufs(ring)
	{
		pipe = {};
		pipe.head = start;
		pipe.tail = start;
		pipe.max_usage = max_usage;
		pipe.ring_size = ring;
		pipe.bufs = bufs.data();
	}
	~test_pipe()
	{
		while (pipe.head != pipe.tail)
			pipe_buf_release(&pipe, pipe_buf(&pipe, pipe.tail++));
	}
	struct pipe_buffer &buf(unsigned int index)
	{
		return *pipe_buf(&pipe, index);
	}
	unsigned int used() const
	{
		return pipe.head - pipe.tail;
	}
	// The data of the buffers from pipe index from up to the head.
	std::string contents(unsigned int from)
	{
		std::string s;
		for (unsigned int k = from; k != pipe.head; k++) {
			struct pipe_buffer &b = buf(k);
			s.append((const char *)page_address(b.page) + b.offset, b.len);
		}
		return s;
	}
};

class PipeTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::printk_clear();
		pages_double::pipe_releases_reset();
		pages_double::poison_reset();
		pages_before = pages_double::pages_in_use();
	}
	void TearDown() override
	{
		EXPECT_EQ(pages_double::pages_in_use(), pages_before) << "pages leaked";
	}
	size_t pages_before = 0;
};

// Ones' complement sums: 0 and 0xffff are both zero after folding.
u16 folded(u32 sum)
{
	u16 f = csum_fold(sum);
	return f == 0xffff ? 0 : f;
}

std::string pattern(size_t n, unsigned int seed)
{
	std::mt19937 rng(seed);
	std::string s(n, 0);
	for (char &c : s)
		c = (char)rng();
	return s;
}

TEST_F(PipeTest, CopiesFillAnonymousPages)
{
	test_pipe p;
	struct iov_iter it;
	std::string data = pattern(11000, 1);

	iov_iter_pipe(&it, READ, &p.pipe, 20000);
	EXPECT_EQ(copy_to_iter(data.data(), 10000, &it), 10000u);
	ASSERT_EQ(p.used(), 3u);
	EXPECT_EQ(p.buf(0).len, 4096u);
	EXPECT_EQ(p.buf(1).len, 4096u);
	EXPECT_EQ(p.buf(2).len, 1808u);
	EXPECT_EQ(p.buf(2).ops, &default_pipe_buf_ops);
	EXPECT_EQ(it.last_offset, 1808);
	EXPECT_EQ(it.head, 2u);

	EXPECT_EQ(copy_to_iter(data.data() + 10000, 1000, &it), 1000u);
	EXPECT_EQ(p.used(), 3u);
	EXPECT_EQ(it.last_offset, 2808);
	EXPECT_EQ(p.buf(2).len, 2808u);
	EXPECT_EQ(it.count, 9000u);
	EXPECT_EQ(p.contents(0), data);
}

TEST_F(PipeTest, SharedPagesMergeOnlyWhenTheyContinue)
{
	test_pipe p;
	struct iov_iter it;
	struct page *a = alloc_pages(GFP_KERNEL, 0), *b = alloc_pages(GFP_KERNEL, 0);

	iov_iter_pipe(&it, READ, &p.pipe, 5000);
	EXPECT_EQ(copy_page_to_iter(a, 100, 200, &it), 200u);
	EXPECT_EQ(copy_page_to_iter(a, 300, 50, &it), 50u);
	EXPECT_EQ(p.used(), 1u);
	EXPECT_EQ(p.buf(0).len, 250u);
	EXPECT_EQ(p.buf(0).ops, &page_cache_pipe_buf_ops);
	EXPECT_EQ(it.last_offset, -350);
	EXPECT_EQ(pages_double::page_refs(a), 2);

	EXPECT_EQ(copy_page_to_iter(b, 350, 10, &it), 10u); // another page
	EXPECT_EQ(copy_page_to_iter(b, 400, 10, &it), 10u); // not where it ended
	EXPECT_EQ(p.used(), 3u);
	EXPECT_EQ(pages_double::page_refs(b), 3);
	EXPECT_EQ(it.count, 5000u - 270u);

	// An anonymous page is never continued by a shared one.
	EXPECT_EQ(copy_to_iter("xyz", 3, &it), 3u);
	EXPECT_EQ(p.used(), 4u);
	EXPECT_EQ(it.last_offset, 3);
	__free_pages(a, 0);
	__free_pages(b, 0);
}

TEST_F(PipeTest, FullPipeTakesNothingMore)
{
	test_pipe p(8, 2);
	struct iov_iter it;
	std::string data = pattern(10000, 2);
	struct page *pg = alloc_pages(GFP_KERNEL, 0);

	iov_iter_pipe(&it, READ, &p.pipe, 20000);
	EXPECT_EQ(copy_to_iter(data.data(), 10000, &it), 8192u);
	EXPECT_EQ(copy_to_iter(data.data(), 10, &it), 0u);
	EXPECT_EQ(iov_iter_zero(10, &it), 0u);
	EXPECT_EQ(copy_page_to_iter(pg, 0, 10, &it), 0u);
	EXPECT_EQ(iov_iter_npages(&it, 100), 0);
	EXPECT_EQ(it.count, 20000u - 8192u);
	EXPECT_EQ(pages_double::page_refs(pg), 1);

	// A pipe full up to its ring size at set-up is reported.
	test_pipe q(2, 2);
	struct iov_iter full;
	iov_iter_pipe(&full, READ, &q.pipe, 10);
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ(copy_to_iter(data.data(), 9000, &full), 10u);
	EXPECT_EQ(copy_to_iter(data.data(), 5000, &full), 0u);
	q.pipe.head = q.pipe.tail + 2;
	q.buf(1) = q.buf(0);
	get_page(q.buf(0).page);
	iov_iter_pipe(&full, READ, &q.pipe, 10);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	__free_pages(pg, 0);
}

TEST_F(PipeTest, RevertRestoresThePipe)
{
	for (int start_kind = 0; start_kind < 3; start_kind++) {
		test_pipe p(16, 16, 0xfffffffdu); // indices wrap during the test
		struct iov_iter it;
		std::string data = pattern(9000, 3);
		struct page *pg = alloc_pages(GFP_KERNEL, 0);

		iov_iter_pipe(&it, READ, &p.pipe, 30000);
		if (start_kind == 1) {
			ASSERT_EQ(copy_to_iter(data.data(), 904, &it), 904u);
		} else if (start_kind == 2) {
			ASSERT_EQ(copy_page_to_iter(pg, 10, 90, &it), 90u);
		}
		struct iov_iter before = it;
		unsigned int head = p.pipe.head;
		std::string contents = p.contents(p.pipe.tail);

		ASSERT_EQ(copy_to_iter(data.data(), 9000, &it), 9000u);
		iov_iter_revert(&it, 9000);
		EXPECT_EQ(it.count, before.count) << start_kind;
		EXPECT_EQ(it.head, before.head) << start_kind;
		EXPECT_EQ(it.last_offset, before.last_offset) << start_kind;
		EXPECT_EQ(p.pipe.head, head) << start_kind;
		EXPECT_EQ(p.contents(p.pipe.tail), contents) << start_kind;

		iov_iter_revert(&it, 30000 - it.count);
		EXPECT_EQ(p.pipe.head, p.pipe.tail);
		EXPECT_EQ(it.last_offset, 0);
		EXPECT_EQ(it.head, it.start_head);
		__free_pages(pg, 0);
	}
}

TEST_F(PipeTest, AdvanceByZeroReleasesWhatWasAppended)
{
	test_pipe p;
	struct iov_iter it;
	std::string data = pattern(5000, 4);

	iov_iter_pipe(&it, READ, &p.pipe, 10000);
	ASSERT_EQ(copy_to_iter(data.data(), 5000, &it), 5000u);

	// With a buffer being filled, advancing by 0 keeps the data.
	iov_iter_advance(&it, 0);
	EXPECT_EQ(p.contents(0), data);

	// Advancing past the data appended is refused: the slots beyond the
	// pipe's head hold no buffers.
	iov_iter_advance(&it, 10);
	EXPECT_EQ(it.count, 5000u);
	EXPECT_EQ(p.contents(0), data);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);

	// With no buffer being filled, advancing by 0 releases everything
	// since the iterator was set up.
	it.last_offset = 0;
	iov_iter_advance(&it, 0);
	EXPECT_EQ(p.pipe.head, 0u);
	EXPECT_EQ(pages_double::pipe_releases(), 2u);
}

TEST_F(PipeTest, ChecksumAndZeroAndPoison)
{
	test_pipe p;
	struct iov_iter it;
	std::string data = pattern(7001, 5);

	iov_iter_pipe(&it, READ, &p.pipe, 20000);
	ASSERT_EQ(iov_iter_zero(5, &it), 5u);
	struct csum_state cs = {0, 5};
	ASSERT_EQ(csum_and_copy_to_iter(data.data(), 7001, &cs, &it), 7001u);
	EXPECT_EQ(cs.off, 7006u);
	std::string whole = std::string(5, 0) + data;
	EXPECT_EQ(p.contents(0), whole);
	EXPECT_EQ(folded(cs.csum), folded(pages_double::csum_ref(whole.data(), whole.size(), 0)));

	// A poisoned source byte ends the copy; the space reserved past it is
	// given back.
	pages_double::poison(data.data() + 3000);
	size_t count = it.count;
	EXPECT_EQ(copy_mc_to_iter(data.data(), 5000, &it), 3000u);
	EXPECT_EQ(it.count, count - 3000);
	EXPECT_EQ(p.contents(0), whole + data.substr(0, 3000));
	EXPECT_EQ(iov_iter_npages(&it, 100), 16 - (int)p.used() + 1);
}

TEST_F(PipeTest, SourceOperationsAreRefused)
{
	test_pipe p;
	struct iov_iter it;
	char buf[16];
	u32 sum = 0;
	struct page *pg = alloc_pages(GFP_KERNEL, 0);

	iov_iter_pipe(&it, READ, &p.pipe, 16);
	EXPECT_EQ(copy_from_iter(buf, 16, &it), 0u);
	EXPECT_EQ(csum_and_copy_from_iter(buf, 16, &sum, &it), 0u);
	EXPECT_EQ(copy_page_from_iter_atomic(pg, 0, 16, &it), 0u);
	struct iov_iter dup;
	EXPECT_EQ(dup_iter(&dup, &it, GFP_KERNEL), nullptr);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ(it.count, 16u);
	EXPECT_EQ(p.used(), 0u);
	EXPECT_DEATH(iov_iter_pipe(&it, WRITE, &p.pipe, 1), "kernel BUG");
	__free_pages(pg, 0);
}

TEST_F(PipeTest, InconsistentIteratorIsReportedNotUsed)
{
	test_pipe p(4, 4);
	struct iov_iter it;

	iov_iter_pipe(&it, READ, &p.pipe, 100);
	ASSERT_EQ(copy_to_iter("abc", 3, &it), 3u);
	it.last_offset = 5; // the buffer holds 3 bytes
	EXPECT_EQ(copy_to_iter("def", 3, &it), 0u);
	std::string log = host::printk_log();
	EXPECT_NE(log.find("idx = 0, offset = 5\n"), std::string::npos);
	EXPECT_NE(log.find("head = 1, tail = 0, buffers = 4\n"), std::string::npos);
	EXPECT_NE(log.find("WARNING"), std::string::npos);
	EXPECT_EQ(iov_iter_npages(&it, 10), 0);
	size_t start;
	struct page *pages[2];
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 10, 2, &start), -EFAULT);
	it.last_offset = 3;
	EXPECT_EQ(p.contents(0), "abc");
}

TEST_F(PipeTest, QueriesFollowTheFillState)
{
	test_pipe p(8, 6);
	struct iov_iter it;
	std::string data = pattern(4196, 6);

	iov_iter_pipe(&it, READ, &p.pipe, 100000);
	EXPECT_EQ(iov_iter_npages(&it, 100), 6);
	EXPECT_EQ(iov_iter_npages(&it, 4), 4);
	EXPECT_EQ(iov_iter_alignment(&it), 100000ul);
	ASSERT_EQ(copy_to_iter(data.data(), 4196, &it), 4196u);
	EXPECT_EQ(iov_iter_npages(&it, 100), 4 + 1);
	EXPECT_EQ(iov_iter_alignment(&it), (100000ul - 4196) | 100);
	EXPECT_TRUE(iov_iter_is_aligned(&it, 0x3, 0));
	EXPECT_FALSE(iov_iter_is_aligned(&it, 0x7, 0));
	EXPECT_FALSE(iov_iter_is_aligned(&it, 0, 0x7));
	ASSERT_EQ(copy_to_iter(data.data(), 3996, &it), 3996u);
	EXPECT_EQ(it.last_offset, 4096);
	EXPECT_EQ(iov_iter_npages(&it, 100), 4); // the last page is full
}

TEST_F(PipeTest, PagesForADeviceRead)
{
	test_pipe p(8, 8);
	struct iov_iter it;
	std::string data = pattern(1808, 7);
	struct page *pages[8];
	size_t start = 99;

	iov_iter_pipe(&it, READ, &p.pipe, 50000);
	ASSERT_EQ(copy_to_iter(data.data(), 1808, &it), 1808u);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 10000, 8, &start), 10000);
	EXPECT_EQ(start, 1808u);
	EXPECT_EQ(pages[0], p.buf(0).page);
	EXPECT_EQ(pages[1], p.buf(1).page);
	EXPECT_EQ(pages[2], p.buf(2).page);
	EXPECT_EQ(p.used(), 3u);
	EXPECT_EQ(p.buf(2).len, 10000u + 1808 - 8192);
	EXPECT_EQ(it.count, 50000u - 11808);
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(pages_double::page_refs(pages[k]), 2);
		put_page(pages[k]);
	}

	// The page limit bounds the reservation.
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 50000, 2, &start), 2 * 4096 - (11808 - 8192));
	EXPECT_EQ(start, (size_t)(11808 - 8192));
	put_page(pages[0]);
	put_page(pages[1]);

	struct page **alloc = nullptr;
	ssize_t got = iov_iter_get_pages_alloc2(&it, &alloc, 1 << 20, &start);
	EXPECT_EQ(got, 4 * 4096);
	ASSERT_NE(alloc, nullptr);
	for (int k = 0; k < 4; k++)
		put_page(alloc[k]);
	kvfree(alloc);

	// Full now.
	EXPECT_EQ(iov_iter_get_pages_alloc2(&it, &alloc, 100, &start), -EFAULT);
	EXPECT_EQ(alloc, nullptr);
}

// Random copies, zeroing, shared pages, poisoned copies and reverts on a
// small ring whose indices wrap, against a model of the stream.
TEST_F(PipeTest, RandomWalkAgainstModel)
{
	for (unsigned int seed = 1; seed <= 200; seed++) {
		std::mt19937 rng(seed);
		unsigned int ring = 8;
		test_pipe p(ring, 1 + rng() % ring, seed % 2 ? 0 : 0xfffffff0u);
		struct iov_iter it;
		size_t total = 1000 + rng() % 60000;
		std::string model;
		std::string src = pattern(70000, seed);
		std::vector<struct page *> pages;
		for (int k = 0; k < 3; k++) {
			pages.push_back(alloc_pages(GFP_KERNEL, 0));
			k_memcpy(page_address(pages[k]), src.data() + 4096 * k, 4096);
		}

		iov_iter_pipe(&it, READ, &p.pipe, total);
		for (int step = 0; step < 40; step++) {
			SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step);
			size_t rem = total - model.size();
			size_t n = rng() % 9000;
			unsigned int free_slots = p.pipe.max_usage - p.used();
			int lo = it.last_offset;
			size_t room = lo > 0 && lo < 4096 ? 4096 - lo : 0;
			size_t capacity = room + (size_t)free_slots * 4096;
			size_t want = min(min(n, rem), capacity);
			size_t at = rng() % 60000;

			switch (rng() % 6) {
			case 0:
				ASSERT_EQ(copy_to_iter(src.data() + at, n, &it), want);
				model += src.substr(at, want);
				break;
			case 1:
				ASSERT_EQ(iov_iter_zero(n, &it), want);
				model += std::string(want, 0);
				break;
			case 2: {
				size_t poison = rng() % 9000;
				pages_double::poison(src.data() + at + poison);
				size_t got = copy_mc_to_iter(src.data() + at, n, &it);
				pages_double::poison_reset();
				ASSERT_EQ(got, min(want, poison));
				model += src.substr(at, got);
				break;
			}
			case 3: {
				int k = rng() % 3;
				size_t off = rng() % 4096;
				if (lo < 0 && rng() % 2) { // continue the shared page
					struct pipe_buffer &b = p.buf(p.pipe.head - 1);
					for (k = 0; k < 3 && pages[k] != b.page; k++)
						;
					off = (size_t)-lo;
				}
				if (k == 3 || off >= 4096)
					break;
				size_t len = min(n, 4096 - off);
				size_t bytes = min(len, rem);
				bool merges = off && lo == -(int)off && p.buf(p.pipe.head - 1).page == pages[k];
				size_t expect = bytes && (merges || free_slots) ? bytes : 0;
				ASSERT_EQ(copy_page_to_iter(pages[k], off, len, &it), expect);
				model += src.substr(4096 * k + off, expect);
				break;
			}
			default: {
				size_t back = rng() % (model.size() + 1);
				iov_iter_revert(&it, back);
				model.resize(model.size() - back);
				break;
			}
			}
			ASSERT_EQ(it.count, total - model.size());
			ASSERT_EQ(p.contents(it.start_head), model);
			ASSERT_EQ(host::printk_log().find("idx ="), std::string::npos);
		}
		iov_iter_revert(&it, model.size());
		EXPECT_EQ(p.pipe.head, it.start_head);
		for (struct page *pg : pages) {
			EXPECT_EQ(pages_double::page_refs(pg), 1);
			__free_pages(pg, 0);
		}
		if (HasFatalFailure())
			return;
	}
}

} // namespace
