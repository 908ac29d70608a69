// Resources: ranges of the physical address space or of the I/O-port
// space, kept in two trees nested by containment, so that two users cannot
// claim the same range and free address space can be found.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define IORESOURCE_TYPE_BITS 0x00001f00UL
#define IORESOURCE_IO 0x00000100UL
#define IORESOURCE_MEM 0x00000200UL
// Memory resources: accesses must not be posted.
#define IORESOURCE_MEM_NONPOSTED 0x00000080UL

// Flags: the type bits above, and
#define IORESOURCE_READONLY 0x00004000UL
#define IORESOURCE_SYSRAM 0x01000000UL  // the system-RAM marker a claim inherits
#define IORESOURCE_MUXED 0x00400000UL	  // a range shared by turns
#define IORESOURCE_UNSET 0x20000000UL	  // position not fixed yet
#define IORESOURCE_BUSY 0x80000000UL	  // claimed by a driver
#define IORESOURCE_SYSTEM_RAM (IORESOURCE_MEM | IORESOURCE_SYSRAM)

enum {
	IORES_DESC_NONE = 0,
	IORES_DESC_CRASH_KERNEL = 1,
	IORES_DESC_ACPI_TABLES = 2,
	IORES_DESC_ACPI_NV_STORAGE = 3,
	IORES_DESC_PERSISTENT_MEMORY = 4,
	IORES_DESC_PERSISTENT_MEMORY_LEGACY = 5,
	IORES_DESC_DEVICE_PRIVATE_MEMORY = 6,
	IORES_DESC_RESERVED = 7,
	IORES_DESC_SOFT_RESERVED = 8,
	IORES_DESC_CXL = 9,
};

// A node of a resource tree. Children lie within their parent, do not
// overlap and are kept in ascending order; a node is in a tree exactly
// when its parent is set. The links are guarded by resource_lock.
struct resource {
	resource_size_t start;
	resource_size_t end; // inclusive
	const char *name;
	unsigned long flags;
	unsigned long desc;
	struct resource *parent, *sibling, *child;
};

// Placement constraint of allocate_resource.
struct resource_constraint {
	resource_size_t min, max, align;
	resource_size_t (*alignf)(void *data, const struct resource *avail, resource_size_t size,
				  resource_size_t align);
	void *alignf_data;
};

typedef resource_size_t (*resource_alignf)(void *data, const struct resource *res, resource_size_t size,
					   resource_size_t align);

enum {
	REGION_INTERSECTS,
	REGION_DISJOINT,
	REGION_MIXED,
};

struct device;

__BEGIN_DECLS
// The two roots: I/O ports (0 to 0xffff) and the memory address space.
extern struct resource ioport_resource;
extern struct resource iomem_resource;

struct resource *request_resource_conflict(struct resource *root, struct resource *new_res);
int request_resource(struct resource *root, struct resource *new_res);
int release_resource(struct resource *old);
struct resource *insert_resource_conflict(struct resource *parent, struct resource *new_res);
int insert_resource(struct resource *parent, struct resource *new_res);
void insert_resource_expand_to_fit(struct resource *root, struct resource *new_res);
int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size);
int allocate_resource(struct resource *root, struct resource *new_res, resource_size_t size, resource_size_t min,
		      resource_size_t max, resource_size_t align, resource_alignf alignf, void *alignf_data);
struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
				  const char *name, int flags);
void __release_region(struct resource *parent, resource_size_t start, resource_size_t n);
int find_next_iomem_res(resource_size_t start, resource_size_t end, unsigned long flags, unsigned long desc,
			struct resource *res);
int iomem_map_sanity_check(resource_size_t addr, unsigned long size);
int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc);
int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *));
int devm_request_resource(struct device *dev, struct resource *root, struct resource *new_res);
void devm_release_resource(struct device *dev, struct resource *new_res);
// Removes the architecture's reserved ranges from a candidate window.
void arch_remove_reservations(struct resource *avail);
__END_DECLS

#define request_region(start, n, name) __request_region(&ioport_resource, (start), (n), (name), 0)
#define request_mem_region(start, n, name) __request_region(&iomem_resource, (start), (n), (name), 0)
#define release_region(start, n) __release_region(&ioport_resource, (start), (n))
#define release_mem_region(start, n) __release_region(&iomem_resource, (start), (n))

static inline resource_size_t resource_size(const struct resource *res)
{
	return res->end - res->start + 1;
}

static inline unsigned long resource_type(const struct resource *res)
{
	return res->flags & IORESOURCE_TYPE_BITS;
}
