// Controls of the stand-ins this test binary adds for services that the
// shared host stand-in does not provide yet (user memory, device-managed
// resources, virtually contiguous memory).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct device;
struct seq_file;
struct cpumask;
struct irq_affinity_notify;

namespace ctest {
// User copies touching [addr, addr + n) stop at the first byte at or after
// the fault address; 0 disables faults.
void set_user_fault(const void *addr);

// A device whose managed resources can be released.
struct device *new_device();
// Runs the release actions in reverse order of registration and frees the
// device.
void release_device(struct device *dev);
// Makes the n-th managed-resource registration fail (1 = the next).
void devres_fail_nth(unsigned long n);

// Topology of the stand-in machine: node[c] is CPU c's node, and CPUs
// with equal sibling[c] are thread siblings, with equal core[c] share a
// package. CPUs 0 .. n-1 become possible, present and online.
void set_topology(const std::vector<int> &node, const std::vector<int> &sibling, const std::vector<int> &core);

// The text a sequential file collected.
struct seq_file *new_seq_file();
std::string seq_text(struct seq_file *m);
void free_seq_file(struct seq_file *m);

// Interrupt affinity notifiers registered with the stand-in core.
struct irq_affinity_notify *irq_notifier(unsigned int irq);
// Calls the notifier of irq with a new affinity, as the core's work would.
void irq_notify(unsigned int irq, const struct cpumask *mask);
// Makes the next irq_set_affinity_notifier registration fail with err.
void irq_fail_next(int err);

// Frames at and above addr's page are not adjacent to those below it.
void set_pfn_hole(const void *addr);

// Reference implementations from the host C++ library.
void ref_sort(std::vector<int> &v);
} // namespace ctest
