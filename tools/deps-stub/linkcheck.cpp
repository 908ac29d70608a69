// Link-check stand-ins for services the decompressors call that the kernel
// image does not provide yet. Weak, so that the image's own definitions
// take precedence once they exist. Never linked into the image.
#include <orvek/slab.h>

extern "C" {
__weak void *kmalloc(size_t, gfp_t)
{
	return nullptr;
}
__weak void kfree(const void *)
{
}
__weak void *kvmalloc(size_t, gfp_t)
{
	return nullptr;
}
__weak void kvfree(const void *)
{
}
}
