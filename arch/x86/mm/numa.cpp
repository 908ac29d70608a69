// Node records: without NUMA discovery all memory is node 0, whose record
// the page allocator's zone set-up fills. Boot processor only.
#include <arch/pgtable_types.h>
#include <orvek/init.h>
#include <orvek/memblock.h>
#include <orvek/mmzone.h>
#include <orvek/nodemask.h>
#include <orvek/panic.h>
#include <orvek/string.h>

extern "C" void __init alloc_node_data(int nid)
{
	pg_data_t *nd = (pg_data_t *)memblock_alloc(sizeof(*nd), 64);
	if (!nd)
		panic("Cannot allocate %zu bytes for node %d data\n", sizeof(*nd), nid);
	node_data[nid] = nd;
	// A node with a record is possible and online.
	node_set_state(nid, N_POSSIBLE);
	node_set_state(nid, N_ONLINE);
}
