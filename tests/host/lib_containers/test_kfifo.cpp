// FIFO engine: sizing, wrap-around of the free-running indices, records,
// user copies that fault part-way.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "containers_support.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/kfifo.h>
#include <orvek/mm_types.h>
#include <orvek/scatterlist.h>
#include <orvek/string.h>

namespace {

TEST(Kfifo, AllocAndInitSizes)
{
	struct __kfifo f;
	EXPECT_EQ(__kfifo_alloc(&f, 5, 4, GFP_KERNEL), 0);
	EXPECT_EQ(f.mask + 1, 8u);
	EXPECT_EQ(f.esize, 4u);
	__kfifo_free(&f);
	EXPECT_EQ(f.data, nullptr);
	EXPECT_EQ(f.mask, 0u);

	EXPECT_EQ(__kfifo_alloc(&f, 1, 4, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(f.data, nullptr);
	EXPECT_EQ(__kfifo_alloc(&f, 0, 4, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(__kfifo_alloc(&f, 0x80000001u, 1, GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(f.mask, 0u);
	EXPECT_EQ(__kfifo_alloc(&f, 4, ~0UL / 2, GFP_KERNEL), -ENOMEM);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(__kfifo_alloc(&f, 16, 1, GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(f.mask, 0u);

	char buf[100];
	EXPECT_EQ(__kfifo_init(&f, buf, 100, 8), 0);
	EXPECT_EQ(f.mask + 1, 8u);
	EXPECT_EQ(__kfifo_init(&f, buf, 15, 8), -EINVAL);
	EXPECT_EQ(__kfifo_init(&f, buf, 15, 0), -EINVAL);
	EXPECT_EQ(__kfifo_init(&f, buf, 64, 1), 0);
	EXPECT_EQ(f.mask + 1, 64u);
}

TEST(Kfifo, WrapAroundAndIndexOverflow)
{
	u32 store[8];
	struct __kfifo f;
	ASSERT_EQ(__kfifo_init(&f, store, sizeof(store), 4), 0);
	u32 in[8], out[8];
	std::iota(in, in + 8, 100);

	EXPECT_EQ(__kfifo_in(&f, in, 6), 6u);
	EXPECT_EQ(__kfifo_out(&f, out, 6), 6u);
	EXPECT_EQ(__kfifo_in(&f, in, 5), 5u);
	// Two at the end of the buffer, three at its start.
	EXPECT_EQ(store[6], 100u);
	EXPECT_EQ(store[7], 101u);
	EXPECT_EQ(store[0], 102u);
	EXPECT_EQ(store[2], 104u);
	EXPECT_EQ(__kfifo_out_peek(&f, out, 8), 5u);
	EXPECT_EQ(__kfifo_out(&f, out, 8), 5u);
	EXPECT_EQ(std::vector<u32>(out, out + 5), std::vector<u32>(in, in + 5));
	EXPECT_EQ(__kfifo_out(&f, out, 1), 0u);

	// Indices keep counting past 2^32 - 1.
	f.in = f.out = 0xfffffffdu;
	u32 v = 0;
	for (int round = 0; round < 50; round++) {
		u32 batch[7];
		unsigned int n = 1 + round % 7;
		for (unsigned int i = 0; i < n; i++)
			batch[i] = v + i;
		ASSERT_EQ(__kfifo_in(&f, batch, n), n);
		ASSERT_EQ(f.in - f.out, n);
		ASSERT_EQ(__kfifo_out(&f, out, 8), n);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(out[i], v + i);
		v += n;
	}
	EXPECT_LT(f.in, 0x1000u);
	EXPECT_EQ(__kfifo_in(&f, in, 8), 8u);
	EXPECT_EQ(__kfifo_in(&f, in, 1), 0u); // full
}

TEST(Kfifo, RecordsOneAndTwoByteHeaders)
{
	unsigned char store[16];
	struct __kfifo f;
	ASSERT_EQ(__kfifo_init(&f, store, sizeof(store), 1), 0);
	const char rec[] = "0123456789abcdefghij";

	EXPECT_EQ(__kfifo_in_r(&f, rec, 10, 1), 10u);
	EXPECT_EQ(f.in, 11u); // header + data
	EXPECT_EQ(__kfifo_len_r(&f, 1), 10u);
	EXPECT_EQ(__kfifo_in_r(&f, rec, 5, 1), 0u); // needs 6, 5 free
	EXPECT_EQ(__kfifo_in_r(&f, rec, 4, 1), 4u);
	char out[32];
	EXPECT_EQ(__kfifo_out_peek_r(&f, out, 32, 1), 10u);
	EXPECT_EQ(__kfifo_out_r(&f, out, 4, 1), 4u); // the other 6 bytes go
	EXPECT_EQ(std::string(out, 4), "0123");
	EXPECT_EQ(__kfifo_out_r(&f, out, 32, 1), 4u);
	EXPECT_EQ(__kfifo_out_r(&f, out, 32, 1), 0u);

	// A two-byte header across the wrap point.
	ASSERT_EQ(__kfifo_init(&f, store, sizeof(store), 1), 0);
	f.in = f.out = 15;
	EXPECT_EQ(__kfifo_in_r(&f, rec, 12, 2), 12u);
	EXPECT_EQ(__kfifo_len_r(&f, 2), 12u);
	__kfifo_skip_r(&f, 2);
	EXPECT_EQ(f.in, f.out);

	EXPECT_EQ(__kfifo_max_r(300, 1), 255u);
	EXPECT_EQ(__kfifo_max_r(70000, 2), 65535u);
	EXPECT_EQ(__kfifo_max_r(7, 2), 7u);
}

TEST(Kfifo, UserCopiesThatFault)
{
	u32 store[8];
	struct __kfifo f;
	ASSERT_EQ(__kfifo_init(&f, store, sizeof(store), 4), 0);
	std::vector<u32> user(8);
	std::iota(user.begin(), user.end(), 1);
	unsigned int copied = 0;

	// Start at index 6: 2 elements at the end, the rest at the start. A
	// fault half-way through the second part (inside element 5).
	f.in = f.out = 6;
	ctest::set_user_fault((char *)&user[4] + 2);
	EXPECT_EQ(__kfifo_from_user(&f, user.data(), 6 * 4, &copied), -EFAULT);
	EXPECT_EQ(copied, 4u * 4);
	EXPECT_EQ(f.in - f.out, 4u);
	ctest::set_user_fault(nullptr);

	std::vector<u32> dst(8, 0);
	EXPECT_EQ(__kfifo_to_user(&f, dst.data(), 8 * 4, &copied), 0);
	EXPECT_EQ(copied, 16u);
	EXPECT_EQ(std::vector<u32>(dst.begin(), dst.begin() + 4), std::vector<u32>(user.begin(), user.begin() + 4));

	// A fault in the first part.
	EXPECT_EQ(__kfifo_from_user(&f, user.data(), 7 * 4, &copied), 0);
	ctest::set_user_fault((char *)&dst[1]);
	EXPECT_EQ(__kfifo_to_user(&f, dst.data(), 7 * 4, &copied), -EFAULT);
	EXPECT_EQ(copied, 4u);
	EXPECT_EQ(f.in - f.out, 6u);
	ctest::set_user_fault(nullptr);

	// Records: a 300-byte request is one 255-byte record; a faulting copy
	// publishes nothing.
	unsigned char bytes[512];
	ASSERT_EQ(__kfifo_init(&f, bytes, sizeof(bytes), 1), 0);
	std::vector<unsigned char> src(300, 'x');
	EXPECT_EQ(__kfifo_from_user_r(&f, src.data(), 300, &copied, 1), 0);
	EXPECT_EQ(copied, 255u);
	EXPECT_EQ(__kfifo_len_r(&f, 1), 255u);
	unsigned int in_before = f.in;
	ctest::set_user_fault(src.data() + 10);
	EXPECT_EQ(__kfifo_from_user_r(&f, src.data(), 20, &copied, 1), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(f.in, in_before);
	ctest::set_user_fault(nullptr);
	EXPECT_EQ(__kfifo_from_user_r(&f, src.data(), 300, &copied, 1), 0);
	EXPECT_EQ(copied, 255u); // exactly fills the ring
	EXPECT_EQ(__kfifo_from_user_r(&f, src.data(), 1, &copied, 1), 0);
	EXPECT_EQ(copied, 0u); // no room left

	std::vector<unsigned char> back(400);
	ctest::set_user_fault(back.data() + 100);
	EXPECT_EQ(__kfifo_to_user_r(&f, back.data(), 400, &copied, 1), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(f.in - f.out, 512u); // nothing consumed
	ctest::set_user_fault(nullptr);
	EXPECT_EQ(__kfifo_to_user_r(&f, back.data(), 100, &copied, 1), 0);
	EXPECT_EQ(copied, 100u);
	EXPECT_EQ(f.in - f.out, 256u); // the whole first record went
	EXPECT_EQ(__kfifo_to_user_r(&f, back.data(), 400, &copied, 1), 0);
	EXPECT_EQ(copied, 255u);
	EXPECT_EQ(__kfifo_to_user_r(&f, back.data(), 100, &copied, 1), 0);
	EXPECT_EQ(copied, 0u);
}

TEST(Kfifo, TypedWrappers)
{
	DECLARE_KFIFO(small, int, 4);
	INIT_KFIFO(small);
	EXPECT_EQ(kfifo_size(&small), 4u);
	EXPECT_TRUE(kfifo_is_empty(&small));
	for (int i = 0; i < 4; i++)
		EXPECT_TRUE(kfifo_put(&small, i * 10));
	EXPECT_FALSE(kfifo_put(&small, 99));
	EXPECT_TRUE(kfifo_is_full(&small));
	int x = -1;
	EXPECT_TRUE(kfifo_peek(&small, &x));
	EXPECT_EQ(x, 0);
	EXPECT_TRUE(kfifo_get(&small, &x));
	EXPECT_EQ(kfifo_len(&small), 3u);
	EXPECT_EQ(kfifo_avail(&small), 1u);

	DECLARE_KFIFO_PTR(bytes, unsigned char);
	ASSERT_EQ(kfifo_alloc(&bytes, 30, GFP_KERNEL), 0);
	EXPECT_EQ(kfifo_size(&bytes), 32u);
	unsigned char b[40] = {1, 2, 3};
	EXPECT_EQ(kfifo_in(&bytes, b, 40), 32u);
	EXPECT_EQ(kfifo_out(&bytes, b, 5), 5u);
	kfifo_free(&bytes);

	struct kfifo_rec_ptr_2 rec;
	ASSERT_EQ(kfifo_alloc(&rec, 64, GFP_KERNEL), 0);
	EXPECT_EQ(kfifo_recsize(&rec), 2u);
	EXPECT_EQ(kfifo_in(&rec, "hello", 5), 5u);
	EXPECT_EQ(kfifo_peek_len(&rec), 5u);
	EXPECT_EQ(kfifo_avail(&rec), 64u - 7 - 2);
	char out[8] = {};
	EXPECT_EQ(kfifo_out(&rec, out, sizeof(out)), 5u);
	EXPECT_STREQ(out, "hello");
	kfifo_free(&rec);
}

// Scatterlists over the ring: one entry per physically contiguous run,
// two parts when the region wraps, never more than nents entries.
TEST(Kfifo, DmaPrepare)
{
	const size_t size = 4 * PAGE_SIZE;
	std::unique_ptr<unsigned char, decltype(&free)> buf((unsigned char *)aligned_alloc(PAGE_SIZE, size), free);
	struct __kfifo f;
	ASSERT_EQ(__kfifo_init(&f, buf.get(), size, 1), 0);
	struct scatterlist sgl[4] = {};
	sgl[3].page_link = SG_END;
	auto page_of = [](const struct scatterlist &sg) { return (unsigned char *)(sg.page_link & ~SG_PAGE_LINK_MASK); };

	// Contiguous memory: the free space from in = 100 is two parts.
	f.in = f.out = 100;
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sgl, 4, (unsigned int)size), 2u);
	EXPECT_EQ(page_of(sgl[0]) + sgl[0].offset, buf.get() + 100);
	EXPECT_EQ(sgl[0].length, size - 100);
	EXPECT_EQ(page_of(sgl[1]) + sgl[1].offset, buf.get());
	EXPECT_EQ(sgl[1].length, 100u);

	// A hole at the third page splits the first part.
	ctest::set_pfn_hole(buf.get() + 2 * PAGE_SIZE);
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sgl, 4, (unsigned int)size), 3u);
	EXPECT_EQ(sgl[0].length, 2 * PAGE_SIZE - 100);
	EXPECT_EQ(page_of(sgl[1]), buf.get() + 2 * PAGE_SIZE);
	EXPECT_EQ(sgl[1].length, 2 * PAGE_SIZE);
	EXPECT_EQ(sgl[2].length, 100u);
	// Only one entry allowed.
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sgl, 1, (unsigned int)size), 1u);
	EXPECT_EQ(sgl[0].length, 2 * PAGE_SIZE - 100);
	ctest::set_pfn_hole(nullptr);

	// Nothing filled: nothing to drain.
	EXPECT_EQ(__kfifo_dma_out_prepare(&f, sgl, 4, 100), 0u);
	f.in += 300;
	EXPECT_EQ(__kfifo_dma_out_prepare(&f, sgl, 4, 1000), 1u);
	EXPECT_EQ(sgl[0].length, 300u);

	// Records: the data goes after the header; finish writes the header.
	f.in = f.out = 0;
	EXPECT_EQ(__kfifo_dma_in_prepare_r(&f, sgl, 4, 50, 2), 1u);
	EXPECT_EQ(sgl[0].offset, 2u);
	EXPECT_EQ(sgl[0].length, 50u);
	__kfifo_dma_in_finish_r(&f, 50, 2);
	EXPECT_EQ(__kfifo_len_r(&f, 2), 50u);
	EXPECT_EQ(__kfifo_dma_out_prepare_r(&f, sgl, 4, 50, 2), 1u);
	EXPECT_EQ(sgl[0].offset, 2u);
	EXPECT_EQ(sgl[0].length, 50u);
	EXPECT_EQ(__kfifo_dma_out_prepare_r(&f, sgl, 4, 51, 2), 0u); // more than is there
	__kfifo_dma_out_finish_r(&f, 2);
	EXPECT_EQ(f.in, f.out);
}

// One producer and one consumer without a lock.
TEST(Kfifo, SingleProducerSingleConsumer)
{
	u32 store[64];
	struct __kfifo f;
	ASSERT_EQ(__kfifo_init(&f, store, sizeof(store), 4), 0);
	const u32 total = 200000;
	std::thread producer([&] {
		u32 next = 0, batch[13];
		while (next < total) {
			unsigned int n = std::min<u32>(13, total - next);
			for (unsigned int i = 0; i < n; i++)
				batch[i] = next + i;
			next += __kfifo_in(&f, batch, n);
		}
	});
	u32 expect = 0, got[17];
	bool ok = true;
	while (expect < total && ok) {
		unsigned int n = __kfifo_out(&f, got, 17);
		for (unsigned int i = 0; i < n; i++)
			ok &= got[i] == expect++;
	}
	producer.join();
	EXPECT_TRUE(ok);
	EXPECT_EQ(expect, total);
}

} // namespace
