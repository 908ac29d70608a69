// Allocating printers: measure, allocate exactly, format again.
#include <orvek/bug.h>
#include <orvek/kasprintf.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

// caller: the allocation site recorded for allocation debugging, the
// caller of the public entry point.
static char *kvasprintf_at(gfp_t gfp, const char *fmt, va_list ap, unsigned long caller)
{
	unsigned int first, second;
	va_list aq;
	char *p;

	va_copy(aq, ap);
	first = (unsigned int)vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	p = (char *)__kmalloc_node_track_caller(first + 1, gfp, NUMA_NO_NODE, caller);
	if (!p)
		return nullptr;

	second = (unsigned int)vsnprintf(p, first + 1, fmt, ap);
	// An argument that changed between the passes (a string another CPU
	// rewrites) leaves a truncated but terminated result.
	WARN_ONCE(second != first, "different return values (%u and %u) from vsnprintf(\"%s\", ...)\n", first,
		  second, fmt);
	return p;
}

char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	return kvasprintf_at(gfp, fmt, ap, (unsigned long)__builtin_return_address(0));
}

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	char *p;

	va_start(ap, fmt);
	p = kvasprintf_at(gfp, fmt, ap, (unsigned long)__builtin_return_address(0));
	va_end(ap);
	return p;
}

const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s")) {
		va_list aq;
		va_copy(aq, ap);
		const char *s = va_arg(aq, const char *);
		va_end(aq);
		return kstrdup_const(s, gfp);
	}
	return kvasprintf_at(gfp, fmt, ap, (unsigned long)__builtin_return_address(0));
}
