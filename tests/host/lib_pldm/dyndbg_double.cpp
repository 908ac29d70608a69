// Dynamic debug sites start disabled; this stand-in only has to exist.
#include "kernel_names.h"
#include <orvek/dynamic_debug.h>

void __dynamic_pr_debug(struct _ddebug *, const char *, ...) {}
