// Node masks: one bit per memory node id below MAX_NUMNODES, and the
// global node states (possible, online, with memory, with CPUs).
#pragma once

#include <orvek/bitops.h>
#include <orvek/config.h>
#include <orvek/find.h>
#include <orvek/types.h>

typedef struct nodemask {
	unsigned long bits[MAX_NUMNODES / 64];
} nodemask_t;

enum node_states {
	N_POSSIBLE,
	N_ONLINE,
	N_NORMAL_MEMORY,
	N_HIGH_MEMORY = N_NORMAL_MEMORY,
	N_MEMORY,
	N_CPU,
	N_GENERIC_INITIATOR,
	NR_NODE_STATES
};

__BEGIN_DECLS
// Written at boot and by memory/CPU hotplug with atomic bit operations;
// read without locks.
extern nodemask_t node_states[NR_NODE_STATES];
// Highest possible node id + 1; MAX_NUMNODES until set at boot.
extern unsigned int nr_node_ids;
__END_DECLS

#define NODE_MASK_ALL_INIT {{[0 ...(MAX_NUMNODES / 64 - 1)] = ~0UL}}

static inline void node_set(int node, nodemask_t *mask)
{
	set_bit((unsigned long)node, mask->bits);
}
static inline void node_clear(int node, nodemask_t *mask)
{
	clear_bit((unsigned long)node, mask->bits);
}
static inline bool node_isset(int node, const nodemask_t *mask)
{
	return test_bit((unsigned long)node, mask->bits);
}
static inline int next_node(int n, const nodemask_t *mask)
{
	return (int)find_next_bit(mask->bits, MAX_NUMNODES, (unsigned long)(n + 1));
}
static inline int first_node(const nodemask_t *mask)
{
	return (int)find_next_bit(mask->bits, MAX_NUMNODES, 0);
}
static inline int nodes_weight(const nodemask_t *mask)
{
	int w = 0;
	for (unsigned i = 0; i < MAX_NUMNODES / 64; i++)
		for (unsigned long b = mask->bits[i]; b; b &= b - 1)
			w++;
	return w;
}
static inline int last_node(const nodemask_t *mask)
{
	for (int i = MAX_NUMNODES / 64 - 1; i >= 0; i--)
		if (mask->bits[i])
			return i * 64 + 63 - __builtin_clzl(mask->bits[i]);
	return -1;
}

#define for_each_node_mask(node, mask) \
	for ((node) = first_node(mask); (node) < MAX_NUMNODES; (node) = next_node((node), (mask)))
#define for_each_node_state(node, state) for_each_node_mask((node), &node_states[state])
#define for_each_node(node) for_each_node_state(node, N_POSSIBLE)
#define for_each_online_node(node) for_each_node_state(node, N_ONLINE)

static inline bool node_state(int node, enum node_states state)
{
	return node_isset(node, &node_states[state]);
}
static inline void node_set_state(int node, enum node_states state)
{
	node_set(node, &node_states[state]);
}
static inline void node_clear_state(int node, enum node_states state)
{
	node_clear(node, &node_states[state]);
}
static inline int num_node_state(enum node_states state)
{
	return nodes_weight(&node_states[state]);
}
#define node_online(node) node_state((node), N_ONLINE)
#define num_online_nodes() num_node_state(N_ONLINE)
#define first_online_node first_node(&node_states[N_ONLINE])
