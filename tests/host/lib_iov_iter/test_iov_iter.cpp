// I/O iterators of every memory-backed kind, copied through in random
// segment shapes against a flat-buffer model; then the engine's edge
// cases, the checksumming and machine-check copies, the queries, faulting
// in and duplication.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host_support.h"
#include "iter_model.h"
#include "pages_double.h"

#include "kernel_names.h"

#include <orvek/bvec.h>
#include <orvek/checksum.h>
#include <orvek/highmem.h>
#include <orvek/radix-tree.h>
#include <orvek/rcupdate.h>
#include <orvek/smp.h>
#include <orvek/slab.h>
#include <orvek/uio.h>
#include <orvek/xarray.h>

namespace {

// The XArray's node cache exists once per process, as at boot.
class node_cache_env : public ::testing::Environment {
public:
	void SetUp() override
	{
		radix_tree_init();
	}
	void TearDown() override
	{
		rcu_barrier();
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			radix_tree_cpu_dead(cpu);
	}
};
[[maybe_unused]] ::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new node_cache_env);

constexpr size_t kRegion = 40 * 1024;

// Ones' complement sums: 0 and 0xffff are both zero after folding.
u16 folded(u32 sum)
{
	u16 f = csum_fold(sum);
	return f == 0xffff ? 0 : f;
}

std::vector<char> random_bytes(std::mt19937 &rng, size_t n)
{
	std::vector<char> v(n);
	for (char &c : v)
		c = (char)rng();
	return v;
}

class IterTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		pages_double::user_reset();
		pages_double::poison_reset();
		pages_double::calls_reset();
		pages_double::pipe_releases_reset();
		host::printk_clear();
		pages_before = pages_double::pages_in_use();
	}
	void TearDown() override
	{
		pages_double::user_reset();
		EXPECT_EQ(pages_double::pages_in_use(), pages_before) << "pages leaked";
	}
	size_t pages_before = 0;
};

// One iterator of a given kind over randomly shaped segments, its backing
// region and the model of its stream.
struct fixture {
	enum iter_type kind;
	model::stream s;
	model::region r;
	std::vector<struct iovec> iov;
	std::vector<struct kvec> kvec;
	std::vector<struct bio_vec> bvec;
	std::unique_ptr<char[]> heap;
	struct page *block = nullptr; // bvec backing: 16 pages, order 4
	struct xarray xa;
	std::vector<std::pair<struct page *, unsigned int>> folios; // xarray backing
	struct iov_iter it;

	// A page cache: folios of orders 0 to 2 at consecutive indices (the
	// range must be fully populated), the iterator starting somewhere in
	// the first one.
	void make_xarray(std::mt19937 &rng, unsigned int dir)
	{
		xa_init(&xa);
		unsigned long first = 4 * (rng() % 64), index = first;
		for (int n = 1 + rng() % 10; n > 0; n--) {
			unsigned int order = rng() % 3;
			while (index % (1ul << order))
				order--;
			struct page *folio = alloc_pages(GFP_KERNEL, order);
			size_t size = 4096ul << order;
			ASSERT_EQ(xa_store_range(&xa, index, index + (1ul << order) - 1, folio, GFP_KERNEL), nullptr);
			folios.emplace_back(folio, order);
			r.init((char *)page_address(folio), size, rng);
			index += 1ul << order;
		}
		size_t skip = rng() % (4096ul << folios[0].second);
		bool first_piece = true;
		for (auto [folio, order] : folios) {
			size_t from = first_piece ? skip : 0;
			s.add((char *)page_address(folio) + from, (4096ul << order) - from);
			first_piece = false;
		}
		size_t count = s.total - (s.total && rng() % 4 == 0 ? rng() % s.total : 0);
		iov_iter_xarray(&it, dir, &xa, (loff_t)(first * 4096 + skip), count);
		s.total = count;
	}

	fixture(enum iter_type k, std::mt19937 &rng, unsigned int dir) : kind(k)
	{
		if (k == ITER_XARRAY) {
			make_xarray(rng, dir);
			return;
		}
		char *base;
		if (k == ITER_BVEC) {
			block = alloc_pages(GFP_KERNEL, 4);
			base = (char *)page_address(block);
		} else {
			heap.reset(new char[kRegion]);
			base = heap.get();
		}
		r.init(base, kRegion, rng);
		if (k == ITER_IOVEC || k == ITER_UBUF)
			pages_double::user_map(base, kRegion);

		size_t nsegs = k == ITER_UBUF ? 1 : 1 + rng() % 12;
		auto layout = model::random_layout(rng, kRegion, nsegs, k != ITER_UBUF && rng() % 2);
		if (layout.empty())
			layout.emplace_back(0, 0);
		for (auto [off, len] : layout) {
			s.add(base + off, len);
			if (k == ITER_IOVEC)
				iov.push_back({base + off, len});
			if (k == ITER_KVEC)
				kvec.push_back({base + off, len});
			if (k == ITER_BVEC) {
				// Sometimes the first page of the block with an offset
				// beyond a page, as a compound page allows.
				size_t first = rng() % 2 ? off / 4096 : 0;
				bvec.push_back({block + first, (unsigned int)len, (unsigned int)(off - first * 4096)});
			}
		}
		size_t count = s.total - (s.total && rng() % 4 == 0 ? rng() % s.total : 0);
		switch (k) {
		case ITER_IOVEC:
			iov_iter_init(&it, dir, iov.data(), iov.size(), count);
			break;
		case ITER_UBUF:
			iov_iter_ubuf(&it, dir, base + layout[0].first, count);
			break;
		case ITER_KVEC:
			iov_iter_kvec(&it, dir, kvec.data(), kvec.size(), count);
			break;
		case ITER_BVEC:
			iov_iter_bvec(&it, dir, bvec.data(), bvec.size(), count);
			break;
		default:
			iov_iter_discard(&it, READ, count);
			break;
		}
		s.total = count;
	}
	~fixture()
	{
		if (block)
			__free_pages(block, 4);
		if (kind == ITER_XARRAY) {
			xa_destroy(&xa);
			rcu_barrier();
			for (auto [folio, order] : folios)
				__free_pages(folio, order);
		}
	}
	fixture(const fixture &) = delete;
	fixture &operator=(const fixture &) = delete;

	bool user() const
	{
		return kind == ITER_IOVEC || kind == ITER_UBUF;
	}
	bool memory() const
	{
		return kind != ITER_DISCARD;
	}
	// Bytes of [pos, pos + n) reachable before the first byte a user copy
	// cannot touch.
	size_t reachable(size_t pos, size_t n) const
	{
		if (!user())
			return n;
		size_t ok = 0;
		bool stop = false;
		s.for_range(pos, n, [&](char *addr, size_t len, size_t) {
			for (size_t k = 0; k < len && !stop; k++) {
				stop = !pages_double::user_accessible(addr + k);
				ok += !stop;
			}
		});
		return ok;
	}
};

const char *kind_name(enum iter_type k)
{
	switch (k) {
	case ITER_IOVEC:
		return "iovec";
	case ITER_UBUF:
		return "ubuf";
	case ITER_KVEC:
		return "kvec";
	case ITER_BVEC:
		return "bvec";
	case ITER_XARRAY:
		return "xarray";
	default:
		return "discard";
	}
}

// The random walk: copies in both directions, zeroing, checksummed copies,
// page copies, advance, revert, save and restore, with user holes for the
// user-backed kinds. After every step the count, the data and the whole
// backing region are compared with the model.
void random_walk(enum iter_type kind, unsigned int seed)
{
	std::mt19937 rng(seed);
	fixture f(kind, rng, rng() % 2);
	struct page *src_page = alloc_pages(GFP_KERNEL, 1);
	std::unique_ptr<struct page, void (*)(struct page *)> keep_src(src_page,
									[](struct page *p) { __free_pages(p, 1); });
	char *src_mem = (char *)page_address(src_page);
	for (size_t k = 0; k < 8192; k++)
		src_mem[k] = (char)rng();

	size_t pos = 0;
	bool saved = false;
	size_t saved_pos = 0;
	struct iov_iter_state state;

	if (f.user() && rng() % 3 == 0) {
		char *hole = f.r.base + rng() % kRegion;
		pages_double::user_hole(hole, 1 + rng() % 64);
	}

	for (int step = 0; step < 60; step++) {
		SCOPED_TRACE(::testing::Message() << kind_name(kind) << " seed " << seed << " step " << step);
		size_t rem = f.s.total - pos;
		size_t n = rng() % 3 ? rng() % (rem + 64) : rng() % 64;
		size_t want = min(n, rem);
		size_t reach = f.reachable(pos, want);
		int op = rng() % 12;
		std::vector<char> buf = random_bytes(rng, n);
		std::vector<char> before = buf;

		switch (op) {
		case 0:
		case 1: { // copy to the iterator
			size_t got = op ? copy_to_iter(buf.data(), n, &f.it) : _copy_mc_to_iter(buf.data(), n, &f.it);
			ASSERT_EQ(got, f.memory() ? reach : want);
			if (f.memory())
				f.s.for_range(pos, got, [&](char *a, size_t len, size_t at) {
					for (size_t k = 0; k < len; k++)
						f.r.expect(a + k) = buf[at - pos + k];
				});
			pos += got;
			break;
		}
		case 2:
		case 3: { // copy from the iterator
			size_t got = op == 2 ? copy_from_iter(buf.data(), n, &f.it)
				   : rng() % 2 ? copy_from_iter_nocache(buf.data(), n, &f.it)
					       : copy_from_iter_flushcache(buf.data(), n, &f.it);
			ASSERT_EQ(got, f.memory() ? reach : want);
			if (f.memory()) {
				f.s.for_range(pos, got, [&](char *a, size_t len, size_t at) {
					for (size_t k = 0; k < len; k++) {
						ASSERT_EQ(buf[at - pos + k], f.r.expect(a + k));
					}
				});
			} else {
				ASSERT_EQ(buf, before); // discard transfers nothing
			}
			for (size_t k = got; k < n; k++) {
				ASSERT_EQ(buf[k], before[k]);
			}
			pos += got;
			break;
		}
		case 4: { // zeroing
			size_t got = iov_iter_zero(n, &f.it);
			ASSERT_EQ(got, f.memory() ? reach : want);
			if (f.memory())
				f.s.for_range(pos, got, [&](char *a, size_t len, size_t) {
					for (size_t k = 0; k < len; k++)
						f.r.expect(a + k) = 0;
				});
			pos += got;
			break;
		}
		case 5:
			iov_iter_advance(&f.it, n);
			pos += want;
			break;
		case 6: { // revert some of what was consumed (a user buffer or
			  // a page cache cannot go before its start)
			size_t back = pos ? rng() % (pos + 1) : 0;
			iov_iter_revert(&f.it, back);
			pos -= back;
			break;
		}
		case 7: // save, later restore
			if (kind == ITER_DISCARD || kind == ITER_XARRAY)
				break;
			if (!saved || rng() % 2) {
				iov_iter_save_state(&f.it, &state);
				saved = true;
				saved_pos = pos;
			} else {
				iov_iter_restore(&f.it, &state);
				pos = saved_pos;
			}
			break;
		case 8: { // checksummed copy into the iterator
			if (f.user() && reach != want)
				break; // faults: see the dedicated test
			if (kind == ITER_DISCARD)
				break;
			struct csum_state cs = {0, 0};
			size_t got = csum_and_copy_to_iter(buf.data(), n, &cs, &f.it);
			ASSERT_EQ(got, want);
			ASSERT_EQ(cs.off, got);
			ASSERT_EQ(folded(cs.csum), folded(pages_double::csum_ref(buf.data(), got, 0)));
			f.s.for_range(pos, got, [&](char *a, size_t len, size_t at) {
				for (size_t k = 0; k < len; k++)
					f.r.expect(a + k) = buf[at - pos + k];
			});
			pos += got;
			break;
		}
		case 9: { // checksummed copy from the iterator
			if ((f.user() && reach != want) || kind == ITER_DISCARD)
				break;
			u32 sum = rng();
			u32 start = sum;
			size_t got = csum_and_copy_from_iter(buf.data(), n, &sum, &f.it);
			ASSERT_EQ(got, want);
			ASSERT_EQ(folded(sum), folded(pages_double::csum_ref(buf.data(), got, start)));
			pos += got;
			break;
		}
		case 10: { // a compound page as the kernel side
			size_t off = rng() % 8192;
			size_t len = min(n, 8192 - off);
			size_t w = min(len, rem);
			size_t r = f.reachable(pos, w);
			// From the head, or from the tail page with the offset
			// made relative to it.
			size_t tail = off >= 4096 && rng() % 2;
			if (rng() % 2) {
				size_t got = copy_page_to_iter(src_page + tail, off - tail * 4096, len, &f.it);
				ASSERT_EQ(got, f.memory() ? r : w);
				if (f.memory())
					f.s.for_range(pos, got, [&](char *a, size_t l, size_t at) {
						for (size_t k = 0; k < l; k++)
							f.r.expect(a + k) = src_mem[off + at - pos + k];
					});
				pos += got;
			} else {
				std::vector<char> keep(src_mem, src_mem + 8192);
				size_t got = rng() % 2 || kind == ITER_DISCARD
						     ? copy_page_from_iter(src_page + tail, off - tail * 4096, len, &f.it)
						     : copy_page_from_iter_atomic(src_page, off, len, &f.it);
				ASSERT_EQ(got, f.memory() ? r : w);
				if (f.memory())
					f.s.for_range(pos, got, [&](char *a, size_t l, size_t at) {
						for (size_t k = 0; k < l; k++)
							keep[off + at - pos + k] = f.r.expect(a + k);
					});
				ASSERT_EQ(0, k_memcmp(keep.data(), src_mem, 8192));
				pos += got;
			}
			break;
		}
		default: { // queries against the model
			if (kind == ITER_IOVEC || kind == ITER_KVEC || kind == ITER_UBUF) {
				size_t pages = 0;
				unsigned long align = 0;
				f.s.for_range(pos, rem, [&](char *a, size_t len, size_t) {
					pages += ((uintptr_t)a % 4096 + len + 4095) / 4096;
					align |= (uintptr_t)a | len;
				});
				ASSERT_EQ((size_t)iov_iter_npages(&f.it, INT_MAX), pages);
				if (rem) {
					ASSERT_EQ(iov_iter_alignment(&f.it), align);
				}
			}
			break;
		}
		}
		if (::testing::Test::HasFatalFailure())
			break;
		ASSERT_EQ(iov_iter_count(&f.it), f.s.total - pos);
		if (f.memory()) {
			ASSERT_EQ(f.r.first_mismatch(), -1);
		}
	}
}

TEST_F(IterTest, RandomShapesAgainstFlatModel)
{
	for (enum iter_type kind : {ITER_IOVEC, ITER_UBUF, ITER_KVEC, ITER_BVEC, ITER_XARRAY, ITER_DISCARD}) {
		for (unsigned int seed = 1; seed <= 150; seed++) {
			random_walk(kind, seed);
			pages_double::user_reset();
			if (HasFatalFailure())
				return;
		}
	}
}

// ---------------------------------------------------------------------------
// The engine's edges.

struct kbuf {
	std::vector<char> mem;
	explicit kbuf(size_t n, char fill = 0) : mem(n, fill) {}
	char *at(size_t off) { return mem.data() + off; }
};

TEST_F(IterTest, BytesBeyondCountAndEmptyCount)
{
	kbuf a(100, 'a');
	struct kvec kv[] = {{a.at(0), 100}};
	struct iov_iter it;
	char src[200];
	k_memset(src, 'z', sizeof(src));

	iov_iter_kvec(&it, READ, kv, 1, 60);
	EXPECT_EQ(copy_to_iter(src, sizeof(src), &it), 60u);
	EXPECT_EQ(it.count, 0u);

	// With count 0 nothing at all changes.
	iov_iter_kvec(&it, READ, kv, 1, 0);
	struct iov_iter before = it;
	EXPECT_EQ(copy_to_iter(src, 10, &it), 0u);
	EXPECT_EQ(0, k_memcmp(&before, &it, sizeof(it)));
	EXPECT_EQ(std::string(a.at(0), 100), std::string(60, 'z') + std::string(40, 'a'));
}

TEST_F(IterTest, LeadingEmptySegmentsArePassedOver)
{
	kbuf a(64);
	struct iovec iov[] = {{a.at(0), 0}, {a.at(0), 0}, {a.at(0), 0}, {a.at(10), 20}, {a.at(40), 20}};
	struct iov_iter it;
	char src[25];
	k_memset(src, 'x', sizeof(src));

	pages_double::user_map(a.at(0), 64);
	iov_iter_init(&it, READ, iov, 5, 40);
	EXPECT_EQ(copy_to_iter(src, 5, &it), 5u);
	EXPECT_EQ(it.nr_segs, 2u);
	EXPECT_EQ(it.iov, &iov[3]);
	EXPECT_EQ(it.iov_offset, 5u);
}

TEST_F(IterTest, UserFaultStopsOnTheFaultingSegment)
{
	kbuf a(256);
	struct iovec iov[] = {{a.at(0), 32}, {a.at(64), 64}, {a.at(160), 32}};
	struct iov_iter it;
	char src[128];
	k_memset(src, 'y', sizeof(src));

	pages_double::user_map(a.at(0), 256);
	pages_double::user_hole(a.at(64 + 20), 1);
	iov_iter_init(&it, READ, iov, 3, 128);
	EXPECT_EQ(copy_to_iter(src, 128, &it), 32u + 20u);
	EXPECT_EQ(it.iov, &iov[1]);
	EXPECT_EQ(it.iov_offset, 20u);
	EXPECT_EQ(it.nr_segs, 2u);
	EXPECT_EQ(it.count, 128u - 52u);
	EXPECT_EQ(a.mem[64 + 19], 'y');
	EXPECT_EQ(a.mem[64 + 20], 0);
}

TEST_F(IterTest, UserRangeAboveTheLimitIsNotTouched)
{
	struct iovec iov[] = {{(void *)(TASK_SIZE_MAX - 8), 16}};
	struct iov_iter it;
	char buf[16] = {};

	iov_iter_init(&it, READ, iov, 1, 16);
	EXPECT_EQ(copy_to_iter(buf, 16, &it), 0u);
	EXPECT_EQ(pages_double::calls("raw_copy_to_user"), 0u);
	EXPECT_EQ(it.count, 16u);
}

TEST_F(IterTest, BvecPiecesNeverCrossAPage)
{
	struct page *block = alloc_pages(GFP_KERNEL, 2);
	struct bio_vec bv[] = {{block, 8192, 4000}};
	struct iov_iter it;
	std::vector<char> src(8192, 'q');

	iov_iter_bvec(&it, READ, bv, 1, 8192);
	EXPECT_EQ(copy_mc_to_iter(src.data(), 8192, &it), 8192u);
	EXPECT_EQ(pages_double::calls("copy_mc_to_kernel"), 3u); // 96, 4096, 4000
	EXPECT_EQ(it.nr_segs, 0u);
	char *mem = (char *)page_address(block);
	EXPECT_EQ(mem[3999], 0x5a);
	EXPECT_EQ(mem[4000], 'q');
	EXPECT_EQ(mem[4000 + 8191], 'q');
	EXPECT_EQ(mem[4000 + 8192], 0x5a);
	__free_pages(block, 2);
}

TEST_F(IterTest, EmptyBvecWithoutPageIsPassedOver)
{
	struct page *pg = alloc_pages(GFP_KERNEL, 0);
	struct bio_vec bv[] = {{nullptr, 0, 0}, {pg, 100, 10}, {nullptr, 0, 0}, {pg, 50, 200}};
	struct iov_iter it;
	char src[150];
	k_memset(src, 'e', sizeof(src));

	iov_iter_bvec(&it, READ, bv, 4, 150);
	EXPECT_EQ(copy_to_iter(src, 150, &it), 150u);
	char *mem = (char *)page_address(pg);
	EXPECT_EQ(mem[9], 0x5a);
	EXPECT_EQ(mem[10], 'e');
	EXPECT_EQ(mem[109], 'e');
	EXPECT_EQ(mem[110], 0x5a);
	EXPECT_EQ(mem[200], 'e');
	EXPECT_EQ(mem[250], 0x5a);
	iov_iter_revert(&it, 150);
	EXPECT_EQ(it.bvec, &bv[1]);
	EXPECT_EQ(it.count, 150u);
	EXPECT_EQ(iov_iter_npages(&it, 16), 2);
	__free_pages(pg, 0);
}

TEST_F(IterTest, RevertRestoresEveryFieldTheCopyChanged)
{
	kbuf a(4096);
	struct page *block = alloc_pages(GFP_KERNEL, 1);
	struct iovec iov[] = {{a.at(0), 100}, {a.at(200), 300}, {a.at(600), 1000}};
	struct kvec kv[] = {{a.at(0), 100}, {a.at(200), 300}, {a.at(600), 1000}};
	struct bio_vec bv[] = {{block, 100, 5}, {block, 300, 3000}, {block, 1000, 4500}};
	std::vector<char> src(1400, 'r');

	pages_double::user_map(a.at(0), 4096);
	for (int kind = 0; kind < 3; kind++) {
		for (size_t start : {0u, 50u, 150u}) {
			for (size_t n : {1u, 50u, 99u, 250u, 1000u}) {
				struct iov_iter it;
				if (kind == 0)
					iov_iter_init(&it, READ, iov, 3, 1400);
				else if (kind == 1)
					iov_iter_kvec(&it, READ, kv, 3, 1400);
				else
					iov_iter_bvec(&it, READ, bv, 3, 1400);
				iov_iter_advance(&it, start);
				struct iov_iter before = it;
				ASSERT_EQ(copy_to_iter(src.data(), n, &it), n);
				iov_iter_revert(&it, n);
				EXPECT_EQ(it.count, before.count) << kind << " " << start << " " << n;
				EXPECT_EQ(it.iov_offset, before.iov_offset) << kind << " " << start << " " << n;
				EXPECT_EQ(it.iov, before.iov) << kind << " " << start << " " << n;
				EXPECT_EQ(it.nr_segs, before.nr_segs) << kind << " " << start << " " << n;
			}
		}
	}
	__free_pages(block, 1);
}

TEST_F(IterTest, RevertBeyondTheLargestTransferIsRefused)
{
	kbuf a(100);
	struct kvec kv[] = {{a.at(0), 100}};
	struct iov_iter it;

	iov_iter_kvec(&it, READ, kv, 1, 100);
	iov_iter_advance(&it, 60);
	iov_iter_revert(&it, 0x7ffff001);
	EXPECT_EQ(it.count, 40u);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
}

TEST_F(IterTest, RevertBeforeTheStartOfAUserBufferIsFatal)
{
	EXPECT_DEATH(
		{
			char b[16];
			struct iov_iter it;
			iov_iter_ubuf(&it, READ, b, 16);
			iov_iter_advance(&it, 4);
			iov_iter_revert(&it, 5);
		},
		"kernel BUG");
}

TEST_F(IterTest, PageCopiesStayInsideTheCompoundPage)
{
	struct page *block = alloc_pages(GFP_KERNEL, 1);
	struct page *single = alloc_pages(GFP_KERNEL, 0);
	kbuf a(9000);
	struct kvec kv[] = {{a.at(0), 9000}};
	struct iov_iter it;

	// From the tail page: 100 + 4000 bytes lie within the 8 KiB folio
	// only when counted from the head.
	iov_iter_kvec(&it, READ, kv, 1, 9000);
	EXPECT_EQ(copy_page_to_iter(block, 4000, 4192, &it), 4192u);
	EXPECT_EQ(copy_page_to_iter(block + 1, 100, 3996, &it), 3996u);
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ(copy_page_to_iter(block + 1, 100, 3997, &it), 0u);
	EXPECT_EQ(copy_page_to_iter(single, 1, 4096, &it), 0u);
	// An offset that wraps around is refused, not used.
	EXPECT_EQ(copy_page_to_iter(block + 1, ~(size_t)0 - 10, 20, &it), 0u);
	EXPECT_EQ(copy_page_from_iter(block, 8000, 500, &it), 0u);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ(it.count, 9000u - 8188u);
	__free_pages(block, 1);
	__free_pages(single, 0);
}

TEST_F(IterTest, AtomicPageCopyRunsWithFaultsDisabled)
{
	kbuf a(64, 'u');
	struct iovec iov[] = {{a.at(0), 64}};
	struct page *pg = alloc_pages(GFP_KERNEL, 0);
	struct iov_iter it;

	pages_double::user_map(a.at(0), 64);
	pages_double::user_hole(a.at(40), 24);
	iov_iter_init(&it, WRITE, iov, 1, 64);
	EXPECT_EQ(copy_page_from_iter_atomic(pg, 8, 64, &it), 40u);
	EXPECT_TRUE(pages_double::last_copy_pagefault_disabled());
	EXPECT_FALSE(pagefault_disabled());
	EXPECT_EQ(fault_in_iov_iter_readable(&it, 64), 64u);
	EXPECT_EQ(((char *)page_address(pg))[8 + 39], 'u');

	struct iov_iter d;
	iov_iter_discard(&d, READ, 10);
	EXPECT_EQ(copy_page_from_iter_atomic(pg, 0, 10, &d), 0u);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	__free_pages(pg, 0);
}

TEST_F(IterTest, CopyVariantsUseTheirPrimitives)
{
	kbuf a(64, 'v');
	struct iovec iov[] = {{a.at(0), 32}, {a.at(32), 32}};
	struct kvec kv[] = {{a.at(0), 64}};
	char dst[64];
	struct iov_iter it;

	pages_double::user_map(a.at(0), 64);
	iov_iter_init(&it, WRITE, iov, 2, 64);
	EXPECT_EQ(copy_from_iter_nocache(dst, 64, &it), 64u);
	EXPECT_EQ(pages_double::calls("__copy_user_nocache"), 2u);
	iov_iter_init(&it, WRITE, iov, 2, 64);
	EXPECT_EQ(copy_from_iter_flushcache(dst, 64, &it), 64u);
	EXPECT_EQ(pages_double::calls("__copy_user_flushcache"), 2u);
	iov_iter_kvec(&it, WRITE, kv, 1, 64);
	EXPECT_EQ(copy_from_iter_flushcache(dst, 64, &it), 64u);
	EXPECT_EQ(pages_double::calls("__memcpy_flushcache"), 1u);
	iov_iter_init(&it, READ, iov, 2, 64);
	EXPECT_EQ(iov_iter_zero(64, &it), 64u);
	EXPECT_EQ(pages_double::calls("__clear_user"), 2u);
	EXPECT_EQ(a.mem, std::vector<char>(64, 0));
}

TEST_F(IterTest, OversizedCopiesAreRefused)
{
	kbuf a(16);
	struct kvec kv[] = {{a.at(0), 16}};
	struct iov_iter it;

	iov_iter_kvec(&it, READ, kv, 1, 16);
	EXPECT_EQ(copy_to_iter(a.at(0), (size_t)INT_MAX + 1, &it), 0u);
	EXPECT_EQ(it.count, 16u);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
}

TEST_F(IterTest, PoisonedSourceEndsTheMachineCheckCopyShort)
{
	kbuf a(256);
	kbuf src(256, 's');
	struct iovec iov[] = {{a.at(0), 128}, {a.at(128), 128}};
	struct iov_iter it;

	pages_double::user_map(a.at(0), 256);
	pages_double::poison(src.at(150));
	iov_iter_init(&it, READ, iov, 2, 256);
	EXPECT_EQ(copy_mc_to_iter(src.at(0), 256, &it), 150u);
	EXPECT_EQ(it.count, 106u);
	EXPECT_EQ(a.mem[149], 's');
	EXPECT_EQ(a.mem[150], 0);
}

TEST_F(IterTest, ChecksumStateCarriesAcrossOddSplits)
{
	std::mt19937 rng(7);
	std::vector<char> data = random_bytes(rng, 3001);
	kbuf a(3001);
	struct kvec kv[] = {{a.at(0), 1001}, {a.at(1001), 2000}};

	for (size_t split : {1u, 3u, 1000u, 1001u, 2999u}) {
		struct iov_iter one, two;
		struct csum_state whole = {0x1234, 0}, parts = {0x1234, 0};

		iov_iter_kvec(&one, READ, kv, 2, 3001);
		iov_iter_kvec(&two, READ, kv, 2, 3001);
		EXPECT_EQ(csum_and_copy_to_iter(data.data(), 3001, &whole, &one), 3001u);
		EXPECT_EQ(csum_and_copy_to_iter(data.data(), split, &parts, &two), split);
		EXPECT_EQ(csum_and_copy_to_iter(data.data() + split, 3001 - split, &parts, &two), 3001 - split);
		EXPECT_EQ(parts.off, whole.off);
		EXPECT_EQ(folded(parts.csum), folded(whole.csum)) << split;
		EXPECT_EQ(folded(whole.csum), folded(pages_double::csum_ref(data.data(), 3001, 0x1234)));
	}
}

TEST_F(IterTest, ChecksummedUserFaultDropsTheWholePiece)
{
	kbuf a(300, 'c');
	kbuf dst(300);
	struct iovec iov[] = {{a.at(0), 100}, {a.at(100), 100}, {a.at(200), 100}};
	struct iov_iter it;
	u32 sum = 0;

	pages_double::user_map(a.at(0), 300);
	pages_double::user_hole(a.at(150), 1);
	iov_iter_init(&it, WRITE, iov, 3, 300);
	EXPECT_EQ(csum_and_copy_from_iter(dst.at(0), 300, &sum, &it), 100u);
	EXPECT_EQ(folded(sum), folded(pages_double::csum_ref(a.at(0), 100, 0)));
	EXPECT_EQ(it.iov, &iov[1]);
	EXPECT_EQ(it.iov_offset, 0u);

	struct iov_iter d;
	iov_iter_discard(&d, READ, 10);
	EXPECT_EQ(csum_and_copy_from_iter(dst.at(0), 10, &sum, &d), 0u);
	struct csum_state cs = {};
	EXPECT_EQ(csum_and_copy_to_iter(dst.at(0), 10, &cs, &d), 0u);
	EXPECT_EQ(d.count, 10u);
}

TEST_F(IterTest, HashedCopyFeedsOnlyTheCopiedBytes)
{
	struct page *pg = alloc_pages(GFP_KERNEL, 0);
	char *src = (char *)page_address(pg);
	kbuf a(50);
	struct kvec kv[] = {{a.at(0), 50}};
	struct iov_iter it;
	struct ahash_request *req = pages_double::hash_new();

	for (int k = 0; k < 100; k++)
		src[k] = (char)('A' + k % 26);
	iov_iter_kvec(&it, READ, kv, 1, 50);
	EXPECT_EQ(hash_and_copy_to_iter(src + 3, 100, req, &it), 50u);
	EXPECT_EQ(pages_double::hash_fed(req), std::string(src + 3, 50));
	pages_double::hash_free(req);
	__free_pages(pg, 0);
}

// ---------------------------------------------------------------------------
// Initialisers and position queries.

TEST_F(IterTest, InitialisersSetKindAndDirection)
{
	struct iovec iov[1] = {};
	struct iov_iter it;

	iov_iter_init(&it, WRITE, iov, 1, 0);
	EXPECT_TRUE(it.user_backed && it.data_source && iter_is_iovec(&it));
	EXPECT_EQ(iov_iter_rw(&it), WRITE);
	iov_iter_kvec(&it, READ, (struct kvec *)iov, 1, 0);
	EXPECT_TRUE(!it.user_backed && !it.data_source && iov_iter_is_kvec(&it));
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos);
	iov_iter_kvec(&it, 3, (struct kvec *)iov, 1, 0);
	EXPECT_TRUE(it.data_source);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_DEATH(iov_iter_discard(&it, WRITE, 1), "kernel BUG");
	EXPECT_DEATH(iov_iter_xarray(&it, 2, nullptr, 0, 1), "kernel BUG");
}

TEST_F(IterTest, SingleSegmentCountAndRestore)
{
	kbuf a(100);
	struct kvec kv[] = {{a.at(0), 30}, {a.at(30), 30}, {a.at(60), 40}};
	struct iov_iter it;
	struct iov_iter_state st;

	iov_iter_kvec(&it, READ, kv, 3, 100);
	iov_iter_advance(&it, 10);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 20u);
	iov_iter_save_state(&it, &st);
	iov_iter_advance(&it, 75);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 15u); // last segment: the count
	iov_iter_restore(&it, &st);
	EXPECT_EQ(it.kvec, &kv[0]);
	EXPECT_EQ(it.iov_offset, 10u);
	EXPECT_EQ(it.count, 90u);

	struct iov_iter d;
	iov_iter_discard(&d, READ, 5);
	iov_iter_save_state(&d, &st);
	iov_iter_advance(&d, 3);
	iov_iter_restore(&d, &st);
	EXPECT_EQ(d.count, 2u); // unsupported kind: unchanged, one warning
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
}

TEST_F(IterTest, NpagesAlignmentAndGaps)
{
	// Addresses only: nothing is accessed.
	struct iovec iov[] = {{(void *)0x10000, 0x1000}, {(void *)0x20100, 0x100}, {(void *)0x30ff0, 0x20}};
	struct iov_iter it;

	iov_iter_init(&it, READ, iov, 3, 0x1120);
	EXPECT_EQ(iov_iter_npages(&it, 100), 1 + 1 + 2);
	EXPECT_EQ(iov_iter_npages(&it, 2), 2);
	EXPECT_EQ(iov_iter_alignment(&it), 0x10000ul | 0x1000 | 0x20100 | 0x100 | 0x30ff0 | 0x20);
	EXPECT_EQ(iov_iter_gap_alignment(&it), (0x11000ul | 0x20100) | (0x20200ul | 0x30ff0));
	EXPECT_FALSE(iov_iter_is_aligned(&it, 0xff, 0));
	EXPECT_TRUE(iov_iter_is_aligned(&it, 0xf, 0xf));
	iov_iter_truncate(&it, 0x1010);
	EXPECT_FALSE(iov_iter_is_aligned(&it, 0xf, 0x1f));
	EXPECT_EQ(iov_iter_npages(&it, 100), 2);

	struct kvec kv[] = {{(void *)0x5000, 10}};
	iov_iter_kvec(&it, READ, kv, 1, 10);
	EXPECT_EQ(iov_iter_gap_alignment(&it), 0xfffffffful);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);

	struct iov_iter u;
	iov_iter_ubuf(&u, READ, (void *)0x1ff0, 0x20);
	EXPECT_EQ(iov_iter_npages(&u, 10), 2);
	EXPECT_EQ(iov_iter_alignment(&u), 0x1ff0ul | 0x20);
	EXPECT_EQ(iov_iter_gap_alignment(&u), 0ul);

	struct bio_vec bv[] = {{nullptr, 0, 100}, {nullptr, 4096, 4000}};
	iov_iter_bvec(&it, READ, bv, 2, 4096);
	EXPECT_EQ(iov_iter_npages(&it, 10), 1 + 2); // the empty bio_vec at 100 counts a page
	EXPECT_EQ(iov_iter_alignment(&it), 100u | 4000u | 4096u);
	EXPECT_TRUE(iov_iter_is_aligned(&it, 0x3, 0));
	EXPECT_FALSE(iov_iter_is_aligned(&it, 0x7, 0));

	struct iov_iter d;
	iov_iter_discard(&d, READ, 100);
	EXPECT_EQ(iov_iter_npages(&d, 10), 0);
	EXPECT_EQ(iov_iter_alignment(&d), 0ul);
	EXPECT_TRUE(iov_iter_is_aligned(&d, ~0u, ~0u));
}

TEST_F(IterTest, FaultInReportsWhatCouldNotBeMadeAccessible)
{
	kbuf a(300);
	struct iovec iov[] = {{a.at(0), 100}, {a.at(0), 0}, {a.at(150), 100}};
	struct kvec kv[] = {{a.at(0), 300}};
	struct iov_iter it;

	pages_double::user_map(a.at(0), 300);
	iov_iter_init(&it, READ, iov, 3, 200);
	EXPECT_EQ(fault_in_iov_iter_writeable(&it, 500), 300u);
	pages_double::user_hole(a.at(180), 5);
	EXPECT_EQ(fault_in_iov_iter_readable(&it, 150), 20u);
	EXPECT_EQ(fault_in_iov_iter_readable(&it, 200), 70u);

	struct iov_iter u;
	iov_iter_ubuf(&u, READ, a.at(150), 100);
	EXPECT_EQ(fault_in_iov_iter_readable(&u, 120), 20u + 70u);

	iov_iter_kvec(&it, READ, kv, 1, 300);
	EXPECT_EQ(fault_in_iov_iter_readable(&it, 300), 0u);
}

TEST_F(IterTest, DupCopiesTheRemainingSegments)
{
	kbuf a(100);
	struct iovec iov[] = {{a.at(0), 10}, {a.at(10), 20}, {a.at(30), 30}};
	struct iov_iter it, copy;

	iov_iter_init(&it, READ, iov, 3, 60);
	iov_iter_advance(&it, 15);
	const void *dup = dup_iter(&copy, &it, GFP_KERNEL);
	ASSERT_NE(dup, nullptr);
	EXPECT_EQ(copy.iov, dup);
	EXPECT_EQ(copy.nr_segs, 2u);
	EXPECT_EQ(copy.iov[0].iov_base, iov[1].iov_base);
	EXPECT_EQ(copy.iov_offset, 5u);
	kfree(dup);

	host::kmalloc_fail_nth(1);
	EXPECT_EQ(dup_iter(&copy, &it, GFP_KERNEL), nullptr);

	struct iov_iter u;
	iov_iter_ubuf(&u, READ, a.at(0), 10);
	EXPECT_EQ(dup_iter(&copy, &u, GFP_KERNEL), nullptr);
	EXPECT_TRUE(iter_is_ubuf(&copy));
}

// ---------------------------------------------------------------------------
// The page-cache kind.

struct page_cache {
	struct xarray xa;
	std::vector<std::pair<struct page *, unsigned int>> folios;

	page_cache() { xa_init(&xa); }
	struct page *add(unsigned long index, unsigned int order)
	{
		struct page *folio = alloc_pages(GFP_KERNEL, order);
		xa_store_range(&xa, index, index + (1ul << order) - 1, folio, GFP_KERNEL);
		folios.emplace_back(folio, order);
		return folio;
	}
	~page_cache()
	{
		xa_destroy(&xa);
		rcu_barrier();
		for (auto [folio, order] : folios)
			__free_pages(folio, order);
	}
};

TEST_F(IterTest, PageCacheWalkRefusesValuesAndHugetlb)
{
	page_cache pc;
	pc.add(0, 0);
	struct page *big = pc.add(4, 2);
	xa_store(&pc.xa, 1, xa_mk_value(7), GFP_KERNEL);
	std::vector<char> buf(6 * 4096, 'h');
	struct iov_iter it;

	iov_iter_xarray(&it, READ, &pc.xa, 100, 3 * 4096);
	EXPECT_EQ(copy_to_iter(buf.data(), 3 * 4096, &it), 4096u - 100);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ(((char *)page_address(pc.folios[0].first))[100], 'h');

	// A hugetlb folio ends the walk too.
	host::printk_clear();
	pages_double::set_hugetlb(big, true);
	iov_iter_xarray(&it, READ, &pc.xa, 4 * 4096, 4096);
	EXPECT_EQ(copy_to_iter(buf.data(), 4096, &it), 0u);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	pages_double::set_hugetlb(big, false);

	iov_iter_xarray(&it, WRITE, &pc.xa, 4 * 4096 + 10, 8000);
	EXPECT_EQ(iov_iter_npages(&it, 10), 2);
	EXPECT_EQ(iov_iter_alignment(&it), (4ul * 4096 + 10) | 8000);
	EXPECT_FALSE(iov_iter_is_aligned(&it, 0x3, 0));
	EXPECT_TRUE(iov_iter_is_aligned(&it, 0x1, 0x3f));
	EXPECT_EQ(dup_iter(&it, &it, GFP_KERNEL), nullptr);
	EXPECT_DEATH(iov_iter_revert(&it, 1), "kernel BUG");
}

TEST_F(IterTest, PageCachePagesForDirectIo)
{
	page_cache pc;
	struct page *small = pc.add(8, 0);
	struct page *big = pc.add(12, 2);
	struct page *pages[8];
	size_t start;
	struct iov_iter it;

	// Index 9-11 are empty: the walk ends at the first empty index.
	iov_iter_xarray(&it, READ, &pc.xa, 8 * 4096 + 300, 20000);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 20000, 8, &start), 4096 - 300);
	EXPECT_EQ(start, 300u);
	EXPECT_EQ(pages[0], small);
	EXPECT_EQ(pages_double::page_refs(small), 2);
	put_page(pages[0]);
	EXPECT_EQ(it.count, 20000u - (4096 - 300));
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 100, 8, &start), 0); // starts at an empty index

	// Sub-pages of a large folio; a hugetlb folio gives its head.
	iov_iter_xarray(&it, WRITE, &pc.xa, 13 * 4096 + 5, 3 * 4096);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 3 * 4096, 8, &start), 3 * 4096 - 5);
	EXPECT_EQ(pages[0], big + 1);
	EXPECT_EQ(pages[2], big + 3);
	EXPECT_EQ(pages_double::page_refs(big), 4);
	for (int k = 0; k < 3; k++)
		put_page(pages[k]);
	pages_double::set_hugetlb(big, true);
	iov_iter_xarray(&it, WRITE, &pc.xa, 13 * 4096, 2 * 4096);
	struct page **alloc = nullptr;
	EXPECT_EQ(iov_iter_get_pages_alloc2(&it, &alloc, 1 << 20, &start), 2 * 4096);
	ASSERT_NE(alloc, nullptr);
	EXPECT_EQ(alloc[0], big);
	EXPECT_EQ(alloc[1], big);
	put_page(alloc[0]);
	put_page(alloc[1]);
	kvfree(alloc);
	pages_double::set_hugetlb(big, false);
}

} // namespace
