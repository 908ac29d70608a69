// Entry points of the NUMA memory policy service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/topology.h>
#include <orvek/gfp.h>
#include <orvek/mempolicy.h>
#include <orvek/mm.h>
#include <orvek/smp.h>
#include <orvek/numa.h>

// Empty until the NUMA memory policy service is built.
extern "C" void numa_policy_init(void)
{
}

// Empty until the NUMA memory policy service is built.
extern "C" void numa_default_policy(void)
{
}

// A folio for a user address. Only the default policy exists (no task or
// area carries a policy yet): the page comes from the local node, falling
// back along its zone list.
extern "C" struct folio *vma_alloc_folio(gfp_t gfp, int order, struct vm_area_struct *vma, unsigned long addr,
					 bool hugepage)
{
	struct page *page;

	(void)vma, (void)addr, (void)hugepage;
	if (order > 0)
		gfp |= __GFP_COMP;
	page = alloc_pages(gfp, (unsigned int)order);
	return page ? page_folio(page) : nullptr;
}

// With only the default (local) policy, a page is misplaced when it is
// not on the faulting CPU's node.
extern "C" int mpol_misplaced(struct page *page, struct vm_area_struct *vma, unsigned long addr)
{
	int polnid = cpu_to_node((int)smp_processor_id());

	(void)vma, (void)addr;
	return page_to_nid(page) == polnid ? NUMA_NO_NODE : polnid;
}

extern "C" struct page *alloc_page_vma(gfp_t gfp, struct vm_area_struct *vma, unsigned long addr)
{
	struct folio *folio = vma_alloc_folio(gfp, 0, vma, addr, false);

	return folio ? &folio->page : nullptr;
}
