// Records and text of the kmem trace events. The tracing core stores the
// records after its common header and prints them with these functions;
// until it exists the call sites are empty.
#pragma once

#include <orvek/gfp.h>
#include <orvek/types.h>

struct kmem_cache;

struct trace_kmalloc_rec {
	unsigned long call_site;
	const void *ptr;
	size_t bytes_req;
	size_t bytes_alloc;
	unsigned long gfp_flags;
	int node;
};

struct trace_kmem_cache_alloc_rec {
	unsigned long call_site;
	const void *ptr;
	size_t bytes_req;
	size_t bytes_alloc;
	unsigned long gfp_flags;
	int node;
	bool accounted;
};

struct trace_kfree_rec {
	unsigned long call_site;
	const void *ptr;
};

struct trace_kmem_cache_free_rec {
	unsigned long call_site;
	const void *ptr;
	const char *name; // the dynamic string of the record
};

struct trace_mm_page_alloc_rec {
	unsigned long pfn; // all ones without a page
	unsigned int order;
	unsigned long gfp_flags;
	int migratetype;
};

struct trace_mm_page_alloc_extfrag_rec {
	unsigned long pfn;
	int alloc_order;
	int fallback_order;
	int alloc_migratetype;
	int fallback_migratetype;
	int change_ownership;
};

__BEGIN_DECLS
void trace_kmalloc_fill(struct trace_kmalloc_rec *r, unsigned long call_site, const void *ptr, size_t bytes_req,
			size_t bytes_alloc, gfp_t gfp_flags, int node);
int trace_kmalloc_output(char *buf, size_t size, const struct trace_kmalloc_rec *r);
void trace_kmem_cache_alloc_fill(struct trace_kmem_cache_alloc_rec *r, unsigned long call_site, const void *ptr,
				 struct kmem_cache *s, gfp_t gfp_flags, int node);
int trace_kmem_cache_alloc_output(char *buf, size_t size, const struct trace_kmem_cache_alloc_rec *r);
int trace_kfree_output(char *buf, size_t size, const struct trace_kfree_rec *r);
void trace_kmem_cache_free_fill(struct trace_kmem_cache_free_rec *r, unsigned long call_site, const void *ptr,
				struct kmem_cache *s);
int trace_kmem_cache_free_output(char *buf, size_t size, const struct trace_kmem_cache_free_rec *r);
int trace_mm_page_alloc_output(char *buf, size_t size, const struct trace_mm_page_alloc_rec *r);
int trace_mm_page_alloc_extfrag_output(char *buf, size_t size, const struct trace_mm_page_alloc_extfrag_rec *r);
__END_DECLS
