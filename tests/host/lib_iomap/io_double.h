// Controls of the stand-ins behind the I/O accessors and their managed
// forms: a simulated port space with an operation log, ioremap into a
// register window, a small device model with managed records and claimed
// regions, and PCI devices with BAR resources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <orvek/ioport.h>

struct device;
struct pci_dev;

namespace io_double {
// Port space: 64 KiB of registers; every access is logged as
// "inb 0x80", "outl 0x1234 0x80", "insw 0x60 3" ...
void ports_reset();
void port_set(uint16_t port, const void *bytes, size_t n);
std::vector<std::string> &port_log();
void unroll_string_io(bool unroll);

// MMIO: ioremap maps physical addresses 0x80000000-0x80003fff onto a
// register window; anything else, or a forced failure, gives NULL.
constexpr uint64_t kMmioPhys = 0x80000000ull;
constexpr size_t kMmioSize = 0x4000;
unsigned char *window();
void ioremap_fail(bool fail);
// "ioremap 0x80000000 0x100", "ioremap_wc ...", "iounmap <offset>" ...
std::vector<std::string> &map_log();

// Platform registrations: forced results and a log.
void wc_add_result(int handle);
void memtype_result(int result);
std::vector<std::string> &platform_log();

// Devices.
struct device *device_new(const char *name);
void device_free(struct device *dev); // runs the managed releases first
// Runs the device's managed releases, newest first (driver unbind).
void release_all(struct device *dev);
size_t records(struct device *dev);
// Names under which regions of the memory tree are claimed.
std::vector<std::string> claimed();

struct pci_dev *pci_new(const char *name);
void pci_free(struct pci_dev *pdev);
void pci_set_bar(struct pci_dev *pdev, int bar, uint64_t start, uint64_t len, unsigned long flags);
std::vector<int> pci_requested(struct pci_dev *pdev);
void pci_fail_request(struct pci_dev *pdev, int bar);
} // namespace io_double
