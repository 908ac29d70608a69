// Platform devices: devices known from firmware tables rather than found
// on a bus.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct platform_device;

__BEGIN_DECLS
struct platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);
__END_DECLS
