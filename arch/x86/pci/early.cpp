// Configuration mechanism 1: the dword address written to 0xcf8 selects
// bus, device, function and the dword-aligned register; the data port
// 0xcfc + (offset & 3) then reads or writes the addressed bytes.
#include <orvek/pci_early.h>

#include <arch/io.h>

#define PCI_CONF1_ADDRESS_PORT 0xcf8
#define PCI_CONF1_DATA_PORT 0xcfc

static inline void pci_conf1_select(u8 bus, u8 slot, u8 func, u8 offset)
{
	outl(0x80000000U | ((u32)bus << 16) | ((u32)(slot & 0x1f) << 11) | ((u32)(func & 0x7) << 8) |
		     (offset & 0xfc),
	     PCI_CONF1_ADDRESS_PORT);
}

u32 read_pci_config(u8 bus, u8 slot, u8 func, u8 offset)
{
	pci_conf1_select(bus, slot, func, offset);
	return inl(PCI_CONF1_DATA_PORT);
}

u8 read_pci_config_byte(u8 bus, u8 slot, u8 func, u8 offset)
{
	pci_conf1_select(bus, slot, func, offset);
	return inb(PCI_CONF1_DATA_PORT + (offset & 3));
}

u16 read_pci_config_16(u8 bus, u8 slot, u8 func, u8 offset)
{
	pci_conf1_select(bus, slot, func, offset);
	return inw(PCI_CONF1_DATA_PORT + (offset & 2));
}

void write_pci_config(u8 bus, u8 slot, u8 func, u8 offset, u32 val)
{
	pci_conf1_select(bus, slot, func, offset);
	outl(val, PCI_CONF1_DATA_PORT);
}

void write_pci_config_byte(u8 bus, u8 slot, u8 func, u8 offset, u8 val)
{
	pci_conf1_select(bus, slot, func, offset);
	outb(val, PCI_CONF1_DATA_PORT + (offset & 3));
}

void write_pci_config_16(u8 bus, u8 slot, u8 func, u8 offset, u16 val)
{
	pci_conf1_select(bus, slot, func, offset);
	outw(val, PCI_CONF1_DATA_PORT + (offset & 2));
}
