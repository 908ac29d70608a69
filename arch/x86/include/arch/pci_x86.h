// The x86 PCI host-bridge set-up's state.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// PCI resource allocation honours the E820 map.
extern bool pci_use_e820;
__END_DECLS
