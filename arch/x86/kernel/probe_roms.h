// The ROM probe's resources and the BIOS-area computation, for tests.
#pragma once

#include <orvek/ioport.h>

void reset_rom_resources(void);
// -1 video, -2 extension, -3 system, 0-5 the adapter ROM entries.
const struct resource *rom_resource(int which);
unsigned long bios_regions_start(void);
