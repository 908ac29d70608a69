// A kallsyms_table over the vectors of a generated table.
#pragma once

#include "kallsyms_gen.h"
#include "kallsyms_internal.h"

inline kallsyms_table view_of(const kallsyms_gen::Table &g, size_t n, unsigned long image_end,
			      unsigned long init_begin = 0, unsigned long init_end = 0)
{
	return {
		.num_syms = (u32)n,
		.offsets = g.offsets.data(),
		.relative_base = g.relative_base,
		.names = g.names.data(),
		.markers = g.markers.data(),
		.seqs_of_names = g.seqs_of_names.data(),
		.token_table = g.token_table.data(),
		.token_index = g.token_index.data(),
		.image_end = image_end,
		.init_begin = init_begin,
		.init_end = init_end,
	};
}
