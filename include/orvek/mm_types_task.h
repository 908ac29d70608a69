// The address-space types a task embeds: its resident-counter cache.
#pragma once

// Resident counter kinds: indexes of mm_struct.rss_stat and of the
// per-task cache.
enum {
	MM_FILEPAGES,
	MM_ANONPAGES,
	MM_SWAPENTS,
	MM_SHMEMPAGES,
	NR_MM_COUNTERS
};

// Deltas of the resident counters kept by a task for its own address
// space; only the task itself touches them.
struct task_rss_stat {
	int events;
	int count[NR_MM_COUNTERS];
};
