// The text of the kmem trace events.
#include <gtest/gtest.h>

#include <string>

#include "kernel_names.h"
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include "slab_test.h"

#include "../../../mm/slab.h"
#include "../../../mm/slab_trace.h"

namespace {

// How this kernel prints a null pointer with %p.
std::string null_ptr()
{
	char b[32];
	snprintf(b, sizeof(b), "%p", (void *)nullptr);
	return b;
}

TEST(KmemTrace, SlabEvents)
{
	slabtest::boot();
	char buf[512];
	struct trace_kmalloc_rec km;
	trace_kmalloc_fill(&km, 0, nullptr, 100, 128, GFP_KERNEL, -1);
	trace_kmalloc_output(buf, sizeof(buf), &km);
	EXPECT_NE(std::string(buf).find(" ptr=" + null_ptr() + " bytes_req=100 bytes_alloc=128 gfp_flags=GFP_KERNEL node=-1 accounted=false"),
		  std::string::npos)
		<< buf;
	trace_kmalloc_fill(&km, 0, nullptr, 8, 8, 0, 0);
	trace_kmalloc_output(buf, sizeof(buf), &km);
	EXPECT_NE(std::string(buf).find("gfp_flags=none node=0 accounted=false"), std::string::npos) << buf;
	trace_kmalloc_fill(&km, 0, nullptr, 8, 8, GFP_KERNEL_ACCOUNT, 0);
	trace_kmalloc_output(buf, sizeof(buf), &km);
	EXPECT_NE(std::string(buf).find("gfp_flags=GFP_KERNEL_ACCOUNT node=0 accounted=true"), std::string::npos) << buf;

	struct kmem_cache *s = kmem_cache_create("trace-acct", 50, 0, SLAB_ACCOUNT, nullptr);
	struct trace_kmem_cache_alloc_rec ka;
	trace_kmem_cache_alloc_fill(&ka, 0, nullptr, s, GFP_KERNEL, -1);
	EXPECT_EQ(ka.bytes_req, 50u);
	EXPECT_EQ(ka.bytes_alloc, s->size);
	EXPECT_TRUE(ka.accounted) << "the cache is accounted";
	trace_kmem_cache_alloc_output(buf, sizeof(buf), &ka);
	EXPECT_NE(std::string(buf).find("bytes_req=50 bytes_alloc=56 gfp_flags=GFP_KERNEL node=-1 accounted=true"),
		  std::string::npos)
		<< buf;

	struct trace_kmem_cache_free_rec kf;
	trace_kmem_cache_free_fill(&kf, 0, nullptr, s);
	trace_kmem_cache_free_output(buf, sizeof(buf), &kf);
	EXPECT_NE(std::string(buf).find(" ptr=" + null_ptr() + " name=trace-acct"), std::string::npos) << buf;
	kmem_cache_destroy(s);

	struct trace_kfree_rec k = {0, nullptr};
	trace_kfree_output(buf, sizeof(buf), &k);
	EXPECT_NE(std::string(buf).find(" ptr=" + null_ptr()), std::string::npos) << buf;
}

TEST(KmemTrace, PageEvents)
{
	char buf[512];
	struct trace_mm_page_alloc_rec pa = {~0UL, 2, GFP_KERNEL, 0};
	trace_mm_page_alloc_output(buf, sizeof(buf), &pa);
	EXPECT_EQ(std::string(buf), "page=" + null_ptr() + " pfn=0x0 order=2 migratetype=0 gfp_flags=GFP_KERNEL");

	struct trace_mm_page_alloc_extfrag_rec ef = {5, 0, 10, 1, 0, 1};
	trace_mm_page_alloc_extfrag_output(buf, sizeof(buf), &ef);
	EXPECT_NE(std::string(buf).find("pfn=0x5 alloc_order=0 fallback_order=10 pageblock_order=9 alloc_migratetype=1 "
					"fallback_migratetype=0 fragmenting=0 change_ownership=1"),
		  std::string::npos)
		<< buf;
	ef.fallback_order = 3;
	trace_mm_page_alloc_extfrag_output(buf, sizeof(buf), &ef);
	EXPECT_NE(std::string(buf).find("fragmenting=1"), std::string::npos);
}

} // namespace
