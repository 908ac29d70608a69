// Stand-ins for the hardware and the services under the interrupt
// hardware code: IO-APIC register files, I/O ports, processor
// registration and the local APIC address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hw {
struct FakeIoapic {
	uint8_t id;
	uint8_t version;
	int pins;
	bool all_ones;	// a window with nothing behind it
	bool id_stuck;	// writes to the ID register are ignored
	int id_writes;
};
extern std::map<uint32_t, FakeIoapic> ioapics;	// by window address
extern bool has_apic;
extern std::vector<std::pair<int, int>> processors;	// (APIC ID, version)
extern std::vector<unsigned long> lapic_addresses;
extern std::vector<std::pair<uint16_t, uint8_t>> port_writes;
extern std::map<uint16_t, uint8_t> port_values;	// what reads return
extern int port_reads;
extern int hex_dumps;
extern std::string madt_oem;	// identifiers handed to the driver choice
// Calls the ACPI GSI registration made into the layers under it.
extern std::vector<std::string> gsi_calls;
// Domain and saved-register calls of the registry, interrupts still in use
// and what creating a domain answers.
extern std::vector<std::string> domain_calls;
extern std::set<int> busy_irqs;
extern int domain_create_result;

void reset();
// Runs `fn` in a child process, so that the registries it fills start
// empty in every case; failures inside print from the child.
void run_isolated(const std::function<void()> &fn);
} // namespace hw
