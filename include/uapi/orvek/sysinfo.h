// The system-information record of sysinfo(2). Memory figures are in
// units of mem_unit bytes; loads are scaled by 1 << SI_LOAD_SHIFT.
#pragma once

#define SI_LOAD_SHIFT 16

struct sysinfo {
	long uptime;
	unsigned long loads[3];
	unsigned long totalram;
	unsigned long freeram;
	unsigned long sharedram;
	unsigned long bufferram;
	unsigned long totalswap;
	unsigned long freeswap;
	unsigned short procs;
	unsigned short pad;
	unsigned long totalhigh;
	unsigned long freehigh;
	unsigned int mem_unit;  // followed by 4 bytes of padding
};

#ifdef __cplusplus
static_assert(sizeof(struct sysinfo) == 112, "struct sysinfo size");
static_assert(__builtin_offsetof(struct sysinfo, loads) == 8, "loads offset");
static_assert(__builtin_offsetof(struct sysinfo, totalram) == 32, "totalram offset");
static_assert(__builtin_offsetof(struct sysinfo, freeswap) == 72, "freeswap offset");
static_assert(__builtin_offsetof(struct sysinfo, procs) == 80, "procs offset");
static_assert(__builtin_offsetof(struct sysinfo, pad) == 82, "pad offset");
static_assert(__builtin_offsetof(struct sysinfo, totalhigh) == 88, "totalhigh offset");
static_assert(__builtin_offsetof(struct sysinfo, freehigh) == 96, "freehigh offset");
static_assert(__builtin_offsetof(struct sysinfo, mem_unit) == 104, "mem_unit offset");
#endif
