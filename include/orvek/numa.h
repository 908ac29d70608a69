// Memory-node numbers shared by every allocator interface.
#pragma once

// No node preferred: the caller's own node, or any.
#define NUMA_NO_NODE (-1)
