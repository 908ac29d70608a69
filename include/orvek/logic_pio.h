// Logical PIO ranges: hardware I/O windows placed in the logical port
// space 0-0xffff. A host controller, identified by its firmware node,
// registers a range of its hardware addresses and gets a window of logical
// ports; the registry then translates in both directions. Memory-mapped
// windows are packed from port 0 up; indirect windows (served by driver
// callbacks) would be placed from 0xffff up, which leaves room for a
// single port.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/types.h>

#define LOGIC_PIO_INDIRECT 0x0UL // accessed through the host's callbacks
#define LOGIC_PIO_CPU_MMIO 0x1UL // port accesses memory-mapped by the processor

// The top of the logical port space.
#define MMIO_UPPER_LIMIT 0xffffUL

struct fwnode_handle;

struct logic_pio_host_ops {
	u32 (*in)(void *hostdata, unsigned long addr, size_t dwidth);
	void (*out)(void *hostdata, unsigned long addr, u32 val, size_t dwidth);
	u32 (*ins)(void *hostdata, unsigned long addr, void *buffer, size_t dwidth, unsigned int count);
	void (*outs)(void *hostdata, unsigned long addr, const void *buffer, size_t dwidth, unsigned int count);
};

// One registered range, owned by its registrant, which must keep it valid
// until logic_pio_unregister_range returns.
struct logic_pio_hwaddr {
	struct list_head list; // in the registry; io_range_mutex, readers under RCU
	struct fwnode_handle *fwnode; // the key, unique in the registry
	resource_size_t hw_start;
	resource_size_t io_start; // assigned by registration
	resource_size_t size;
	unsigned long flags;
	void *hostdata;
	const struct logic_pio_host_ops *ops; // required for indirect ranges
};

__BEGIN_DECLS
// 0, -EINVAL, -EEXIST (node already registered), -EFAULT (overlapping
// memory-mapped range) or -E2BIG (no room). Sleeps on the registry mutex.
int logic_pio_register_range(struct logic_pio_hwaddr *new_range);
// Returns after an RCU grace period: no lookup still sees the range.
void logic_pio_unregister_range(struct logic_pio_hwaddr *range);
struct logic_pio_hwaddr *find_io_range_by_fwnode(struct fwnode_handle *fwnode);
// All ones when no window matches.
resource_size_t logic_pio_to_hwaddr(unsigned long pio);
unsigned long logic_pio_trans_hwaddr(struct fwnode_handle *fwnode, resource_size_t addr, resource_size_t size);
unsigned long logic_pio_trans_cpuaddr(resource_size_t addr);
__END_DECLS
