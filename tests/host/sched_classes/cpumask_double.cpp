// Separately allocated CPU masks from the host heap.
#include <cstdlib>

#include "kernel_names.h"

#include <orvek/cpumask.h>
#include <orvek/slab.h>

extern "C" bool alloc_cpumask_var_node(cpumask_var_t *mask, gfp_t flags, int node)
{
	(void)node;
	*mask = (struct cpumask *)calloc(1, sizeof(struct cpumask));
	(void)flags;
	return *mask != nullptr;
}

extern "C" void free_cpumask_var(cpumask_var_t mask)
{
	free(mask);
}
