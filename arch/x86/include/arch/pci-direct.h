#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void early_quirks(void);
__END_DECLS

__BEGIN_DECLS
// Whether configuration space may be read before the PCI core runs.
bool early_pci_allowed(void);
__END_DECLS
