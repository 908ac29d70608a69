// Page dump diagnostics: a fixed description of one page descriptor that
// may be corrupt. Reads fields without locks and never follows a head
// pointer further than the largest block.
#include "internal.h"

#include <orvek/hexdump.h>
#include <orvek/printk.h>

static void __dump_page(struct page *page)
{
	struct page *head = compound_head(page);
	bool compound = PageHead(page) || PageTail(page);
	unsigned long pfn = __page_to_pfn(page);
	int mt = get_pfnblock_migratetype(page, pfn);
	struct address_space *mapping;

	if (page < head || page >= head + MAX_ORDER_NR_PAGES) {
		// A corrupt head pointer: show the page alone.
		head = page;
		compound = false;
		unsigned long m = (unsigned long)page->mapping;
		mapping = (m & 1) ? nullptr : (struct address_space *)(m & ~3UL);
	} else {
		unsigned long m = (unsigned long)head->mapping;
		mapping = (m & 1) ? nullptr : (struct address_space *)(m & ~3UL);
	}

	int mapcount;
	if (PageSlab(head))
		mapcount = 0;
	else if (compound)
		mapcount = atomic_read(&head[1].compound_mapcount) + 1 + page_mapcount_small(page);
	else
		mapcount = page_mapcount_small(page);
	unsigned long index = page == head ? page->index : head->index + (unsigned long)(page - head);

	printk(KERN_WARNING "page:%p refcount:%d mapcount:%d mapping:%p index:%#lx pfn:%#lx\n", page,
	       page_ref_count(head), mapcount, mapping, index, pfn);
	if (compound)
		printk(KERN_WARNING "head:%p order:%u compound_mapcount:%d compound_pincount:%d\n", head,
		       PageHead(head) ? head[1].compound_order : 0u, atomic_read(&head[1].compound_mapcount) + 1,
		       atomic_read(&head[1].compound_pincount));
	if (head->memcg_data)
		printk(KERN_WARNING "memcg:%lx\n", head->memcg_data);

	unsigned long hm = (unsigned long)head->mapping;
	const char *type = (hm & 3) == 3 ? "ksm " : (hm & 1) ? "anon " : "";

	printk(KERN_WARNING "%sflags: %pGp%s\n", type, &head->flags, mt == MIGRATE_CMA ? " CMA" : "");
	print_hex_dump(KERN_WARNING, "raw: ", DUMP_PREFIX_NONE, 32, sizeof(unsigned long), page, sizeof(struct page),
		       false);
	if (head != page)
		print_hex_dump(KERN_WARNING, "head: ", DUMP_PREFIX_NONE, 32, sizeof(unsigned long), head,
			       sizeof(struct page), false);
}

extern "C" void dump_page(struct page *page, const char *reason)
{
	if (page->flags == ~0UL)
		printk(KERN_WARNING "page:%p is uninitialized and poisoned", page);
	else
		__dump_page(page);
	if (reason)
		printk(KERN_WARNING "page dumped because: %s\n", reason);
}
