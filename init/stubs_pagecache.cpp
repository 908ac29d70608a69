// Entry points the page cache calls whose services are not built yet.
#include <orvek/fs.h>

