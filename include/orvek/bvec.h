// A page fragment of an I/O request: bv_len bytes from byte bv_offset of
// bv_page. A bio_vec may run over several consecutive pages of one
// compound page, and bv_offset may exceed a page.
#pragma once

#include <orvek/mm_types.h>
#include <orvek/types.h>

struct bio_vec {
	struct page *bv_page;
	unsigned int bv_len;
	unsigned int bv_offset;
};
