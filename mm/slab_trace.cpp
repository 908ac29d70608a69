// The kmem trace events: filling their records and printing them.
#include <orvek/mm.h>
#include <orvek/sprintf.h>

#include "slab.h"
#include "slab_trace.h"

#define PAGEBLOCK_ORDER 9

// Symbolic gfp flags, "none" for 0.
static int print_gfp(char *buf, size_t size, unsigned long gfp_flags)
{
	gfp_t gfp = (gfp_t)gfp_flags;

	if (!gfp)
		return scnprintf(buf, size, "none");
	return scnprintf(buf, size, "%pGg", &gfp);
}

void trace_kmalloc_fill(struct trace_kmalloc_rec *r, unsigned long call_site, const void *ptr, size_t bytes_req,
			size_t bytes_alloc, gfp_t gfp_flags, int node)
{
	r->call_site = call_site;
	r->ptr = ptr;
	r->bytes_req = bytes_req;
	r->bytes_alloc = bytes_alloc;
	r->gfp_flags = gfp_flags;
	r->node = node;
}

int trace_kmalloc_output(char *buf, size_t size, const struct trace_kmalloc_rec *r)
{
	char gfp[256];

	print_gfp(gfp, sizeof(gfp), r->gfp_flags);
	return scnprintf(buf, size, "call_site=%pS ptr=%p bytes_req=%zu bytes_alloc=%zu gfp_flags=%s node=%d accounted=%s",
			 (void *)r->call_site, r->ptr, r->bytes_req, r->bytes_alloc, gfp, r->node,
			 (r->gfp_flags & __GFP_ACCOUNT) ? "true" : "false");
}

void trace_kmem_cache_alloc_fill(struct trace_kmem_cache_alloc_rec *r, unsigned long call_site, const void *ptr,
				 struct kmem_cache *s, gfp_t gfp_flags, int node)
{
	r->call_site = call_site;
	r->ptr = ptr;
	r->bytes_req = s->object_size;
	r->bytes_alloc = s->size;
	r->gfp_flags = gfp_flags;
	r->node = node;
	r->accounted = (gfp_flags & __GFP_ACCOUNT) || (s->flags & SLAB_ACCOUNT);
}

int trace_kmem_cache_alloc_output(char *buf, size_t size, const struct trace_kmem_cache_alloc_rec *r)
{
	char gfp[256];

	print_gfp(gfp, sizeof(gfp), r->gfp_flags);
	return scnprintf(buf, size, "call_site=%pS ptr=%p bytes_req=%zu bytes_alloc=%zu gfp_flags=%s node=%d accounted=%s",
			 (void *)r->call_site, r->ptr, r->bytes_req, r->bytes_alloc, gfp, r->node,
			 r->accounted ? "true" : "false");
}

int trace_kfree_output(char *buf, size_t size, const struct trace_kfree_rec *r)
{
	return scnprintf(buf, size, "call_site=%pS ptr=%p", (void *)r->call_site, r->ptr);
}

void trace_kmem_cache_free_fill(struct trace_kmem_cache_free_rec *r, unsigned long call_site, const void *ptr,
				struct kmem_cache *s)
{
	r->call_site = call_site;
	r->ptr = ptr;
	r->name = s->name ? s->name : "(null)";
}

int trace_kmem_cache_free_output(char *buf, size_t size, const struct trace_kmem_cache_free_rec *r)
{
	return scnprintf(buf, size, "call_site=%pS ptr=%p name=%s", (void *)r->call_site, r->ptr, r->name);
}

int trace_mm_page_alloc_output(char *buf, size_t size, const struct trace_mm_page_alloc_rec *r)
{
	char gfp[256];
	bool none = r->pfn == ~0UL;

	print_gfp(gfp, sizeof(gfp), r->gfp_flags);
	return scnprintf(buf, size, "page=%p pfn=0x%lx order=%d migratetype=%d gfp_flags=%s",
			 none ? nullptr : (void *)pfn_to_page(r->pfn), none ? 0UL : r->pfn, (int)r->order,
			 r->migratetype, gfp);
}

int trace_mm_page_alloc_extfrag_output(char *buf, size_t size, const struct trace_mm_page_alloc_extfrag_rec *r)
{
	return scnprintf(buf, size,
			 "page=%p pfn=0x%lx alloc_order=%d fallback_order=%d pageblock_order=%d alloc_migratetype=%d "
			 "fallback_migratetype=%d fragmenting=%d change_ownership=%d",
			 (void *)pfn_to_page(r->pfn), r->pfn, r->alloc_order, r->fallback_order, PAGEBLOCK_ORDER,
			 r->alloc_migratetype, r->fallback_migratetype, r->fallback_order < PAGEBLOCK_ORDER,
			 r->change_ownership);
}
