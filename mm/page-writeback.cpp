// Dirty and writeback state of folios.
#include <orvek/fs.h>
#include <orvek/pagemap.h>

// Temporary: no backing device is registered, so every mapping is a
// memory-only one (tmpfs, ramfs) without writeback capability. The
// backing-device service replaces this with the capability of
// inode_to_bdi(mapping->host).
extern "C" bool mapping_can_writeback(struct address_space *mapping)
{
	(void)mapping;
	return false;
}

// Folios of mappings that need stable pages do not change while their
// data is being written.
extern "C" void folio_wait_stable(struct folio *folio)
{
	struct address_space *mapping = folio_mapping_raw(folio);

	if (mapping && test_bit(AS_STABLE_WRITES, &mapping->flags))
		folio_wait_writeback(folio);
}
