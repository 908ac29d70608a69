// Page poisoning and memory auto-initialisation: boot choices turned into
// the switches the allocator's hot paths test, and the poison fill and
// check of freed pages.
#include "internal.h"

#include <orvek/hexdump.h>
#include <orvek/init.h>
#include <orvek/jiffies.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>
#include <orvek/stackdump.h>
#include <orvek/string.h>

#define PAGE_POISON 0xaa

// Boot-time choices, fixed into the switches by
// init_mem_debugging_and_hardening before the first allocation.
static bool page_poisoning_enabled_early;
static bool init_on_alloc_enabled_early;
static bool init_on_free_enabled_early;

static int __init early_page_poison_param(char *buf)
{
	return kstrtobool(buf, &page_poisoning_enabled_early);
}
early_param("page_poison", early_page_poison_param);

static int __init early_init_on_alloc(char *buf)
{
	return kstrtobool(buf, &init_on_alloc_enabled_early);
}
early_param("init_on_alloc", early_init_on_alloc);

static int __init early_init_on_free(char *buf)
{
	return kstrtobool(buf, &init_on_free_enabled_early);
}
early_param("init_on_free", early_init_on_free);

extern "C" void init_mem_debugging_and_hardening(void)
{
	bool want_alloc = init_on_alloc_enabled_early;
	bool want_free = init_on_free_enabled_early;

	if (page_poisoning_enabled_early)
		page_poisoning_enabled = true;
	if ((want_alloc || want_free) && page_poisoning_enabled_early) {
		printk(KERN_INFO "mem auto-init: CONFIG_PAGE_POISONING is on, will take precedence over init_on_alloc and "
				 "init_on_free\n");
		want_alloc = false;
		want_free = false;
	}
	init_on_alloc = want_alloc;
	init_on_free = want_free;
}

extern "C" void __kernel_poison_pages(struct page *page, int n)
{
	for (int i = 0; i < n; i++)
		memset(__page_address(page + i), PAGE_POISON, PAGE_SIZE);
}

// At most 10 reports in 5 seconds; one state shared by all CPUs.
static unsigned long poison_rs_begin;
static int poison_rs_printed;

static bool poison_report_allowed(void)
{
	if (!poison_rs_begin || time_after_eq(jiffies, poison_rs_begin + 5 * HZ)) {
		poison_rs_begin = jiffies ? jiffies : 1;
		poison_rs_printed = 0;
	}
	if (poison_rs_printed >= 10)
		return false;
	poison_rs_printed++;
	return true;
}

static void check_poison_mem(struct page *page, const unsigned char *mem, size_t bytes)
{
	const unsigned char *start = nullptr, *end;

	for (size_t i = 0; i < bytes; i++) {
		if (mem[i] != PAGE_POISON) {
			start = mem + i;
			break;
		}
	}
	if (!start)
		return;
	for (end = mem + bytes - 1; end > start; end--)
		if (*end != PAGE_POISON)
			break;
	if (!poison_report_allowed())
		return;
	unsigned int flipped = (unsigned int)(*start ^ PAGE_POISON);

	if (start == end && !(flipped & (flipped - 1)))
		printk(KERN_ERR "pagealloc: single bit error\n");
	else
		printk(KERN_ERR "pagealloc: memory corruption\n");
	print_hex_dump(KERN_ERR, "", DUMP_PREFIX_ADDRESS, 16, 1, start, (size_t)(end - start + 1), true);
	dump_stack();
	dump_page(page, "pagealloc: corrupted page details");
}

extern "C" void __kernel_unpoison_pages(struct page *page, int n)
{
	for (int i = 0; i < n; i++)
		check_poison_mem(page + i, (const unsigned char *)__page_address(page + i), PAGE_SIZE);
}
