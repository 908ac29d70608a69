// Concatenation of NULL-terminated pointer arrays.
#include <orvek/memutil.h>
#include <orvek/slab.h>

extern "C" void **__memcat_p(void **a, void **b)
{
	size_t nr = 0;

	for (void **p = a; *p; p++)
		nr++;
	for (void **p = b; *p; p++)
		nr++;

	void **out = (void **)kmalloc_array(nr + 1, sizeof(void *), GFP_KERNEL);
	if (!out)
		return nullptr;

	size_t i = 0;
	for (void **p = a; *p; p++)
		out[i++] = *p;
	for (void **p = b; *p; p++)
		out[i++] = *p;
	out[i] = nullptr;
	return out;
}
