// PCI configuration access for boot code that runs before the PCI
// subsystem: configuration mechanism 1 through I/O ports 0xcf8 (address)
// and 0xcfc (data). No locking and no error report; callers run on the boot
// processor alone.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// Configuration-space offsets and bits used by early boot code.
#define PCI_COMMAND 0x04
#define PCI_COMMAND_IO 0x1
#define PCI_COMMAND_MEMORY 0x2
#define PCI_CLASS_REVISION 0x08
#define PCI_BASE_ADDRESS_0 0x10
#define PCI_BASE_ADDRESS_1 0x14
#define PCI_BASE_ADDRESS_SPACE_IO 0x01
#define PCI_BASE_ADDRESS_MEM_TYPE_MASK 0x06
#define PCI_BASE_ADDRESS_MEM_TYPE_64 0x04
#define PCI_BASE_ADDRESS_IO_MASK (~0x03U)
#define PCI_BASE_ADDRESS_MEM_MASK (~0x0fU)

#define PCI_CLASS_COMMUNICATION_SERIAL 0x0700
#define PCI_CLASS_COMMUNICATION_MODEM 0x0703

__BEGIN_DECLS
u32 read_pci_config(u8 bus, u8 slot, u8 func, u8 offset);
u8 read_pci_config_byte(u8 bus, u8 slot, u8 func, u8 offset);
u16 read_pci_config_16(u8 bus, u8 slot, u8 func, u8 offset);
void write_pci_config(u8 bus, u8 slot, u8 func, u8 offset, u32 val);
void write_pci_config_byte(u8 bus, u8 slot, u8 func, u8 offset, u8 val);
void write_pci_config_16(u8 bus, u8 slot, u8 func, u8 offset, u16 val);
__END_DECLS
