// Legacy persistent memory described by the E820 map: a platform device
// "e820_pmem" for its driver to claim.
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/ioport.h>
#include <orvek/platform_device.h>

static int __init register_e820_pmem(void)
{
	struct resource res;
	if (find_next_iomem_res(0, ~(resource_size_t)0, IORESOURCE_MEM, IORES_DESC_PERSISTENT_MEMORY_LEGACY, &res))
		return 0;
	struct platform_device *pdev = platform_device_alloc("e820_pmem", -1);
	if (!pdev)
		return -ENOMEM;
	int rc = platform_device_add(pdev);
	if (rc)
		platform_device_put(pdev);
	return rc;
}
device_initcall(register_e820_pmem);
