// Processor and NUMA topology: the node of a CPU and the online nodes.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
int cpu_to_node(int cpu);
unsigned int num_online_nodes(void);
__END_DECLS
