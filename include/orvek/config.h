// Build-time configuration of the kernel.
#pragma once

// The most processors the kernel can drive; every CPU mask holds this
// many bits.
#define CONFIG_NR_CPUS 8192
#define NR_CPUS CONFIG_NR_CPUS

// Memory nodes: 1 << CONFIG_NODES_SHIFT of them at most.
#define CONFIG_NODES_SHIFT 10
#define MAX_NUMNODES (1 << CONFIG_NODES_SHIFT)
