// Processor control: CPUID, model-specific registers, control registers.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define MSR_EFER 0xc0000080
#define MSR_FS_BASE 0xc0000100
#define MSR_GS_BASE 0xc0000101
#define MSR_KERNEL_GS_BASE 0xc0000102
#define MSR_IA32_MISC_ENABLE 0x000001a0
#define EFER_SCE (1UL << 0)
#define EFER_LME (1UL << 8)
#define EFER_NXE (1UL << 11)

#define X86_CR0_PE (1UL << 0)
#define X86_CR0_WP (1UL << 16)
#define X86_CR0_PG (1UL << 31)
#define X86_CR4_PAE (1UL << 5)
#define X86_CR4_MCE (1UL << 6)
#define X86_CR4_PGE (1UL << 7)
#define X86_CR4_PCIDE (1UL << 17)
#define X86_CR4_OSXSAVE (1UL << 18)

__BEGIN_DECLS
struct cpuinfo_x86;
// Processor identification of a secondary CPU (fills its record).
void identify_secondary_cpu(struct cpuinfo_x86 *c);
// Speculative store bypass control shared by the threads of a core.
void speculative_store_bypass_ht_init(void);
// CR4 through this CPU's shadow copy, so that reads need no CR4 access.
extern unsigned long cr4_shadow;
void cr4_set_bits(unsigned long mask);
void cr4_clear_bits(unsigned long mask);
void cr4_init_shadow(void);
__END_DECLS

static __always_inline void native_cpuid(u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
	asm volatile("cpuid" : "=a"(*eax), "=b"(*ebx), "=c"(*ecx), "=d"(*edx) : "0"(*eax), "2"(*ecx) : "memory");
}

static __always_inline void cpuid_count(u32 leaf, u32 sub, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
	*eax = leaf;
	*ecx = sub;
	native_cpuid(eax, ebx, ecx, edx);
}

static __always_inline void cpuid(u32 leaf, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
	cpuid_count(leaf, 0, eax, ebx, ecx, edx);
}

static __always_inline u32 cpuid_eax(u32 leaf)
{
	u32 a, b, c, d;
	cpuid(leaf, &a, &b, &c, &d);
	return a;
}
static __always_inline u32 cpuid_ebx(u32 leaf)
{
	u32 a, b, c, d;
	cpuid(leaf, &a, &b, &c, &d);
	return b;
}
static __always_inline u32 cpuid_ecx(u32 leaf)
{
	u32 a, b, c, d;
	cpuid(leaf, &a, &b, &c, &d);
	return c;
}
static __always_inline u32 cpuid_edx(u32 leaf)
{
	u32 a, b, c, d;
	cpuid(leaf, &a, &b, &c, &d);
	return d;
}

static __always_inline u64 native_read_msr(u32 msr)
{
	u32 lo, hi;
	asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
	return ((u64)hi << 32) | lo;
}

static __always_inline void native_write_msr(u32 msr, u64 value)
{
	asm volatile("wrmsr" : : "c"(msr), "a"((u32)value), "d"((u32)(value >> 32)) : "memory");
}

#define rdmsrl(msr, val) ((val) = native_read_msr(msr))
#define wrmsrl(msr, val) native_write_msr((msr), (val))

static __always_inline unsigned long native_read_cr0(void)
{
	unsigned long v;
	asm volatile("mov %%cr0, %0" : "=r"(v));
	return v;
}
static __always_inline unsigned long native_read_cr2(void)
{
	unsigned long v;
	asm volatile("mov %%cr2, %0" : "=r"(v));
	return v;
}
static __always_inline unsigned long native_read_cr3(void)
{
	unsigned long v;
	asm volatile("mov %%cr3, %0" : "=r"(v));
	return v;
}
static __always_inline void native_write_cr3(unsigned long v)
{
	asm volatile("mov %0, %%cr3" : : "r"(v) : "memory");
}
static __always_inline unsigned long native_read_cr4(void)
{
	unsigned long v;
	asm volatile("mov %%cr4, %0" : "=r"(v));
	return v;
}
static __always_inline void native_write_cr4(unsigned long v)
{
	asm volatile("mov %0, %%cr4" : : "r"(v) : "memory");
}

static __always_inline void cpu_relax(void)
{
	asm volatile("pause" ::: "memory");
}

static __always_inline void native_halt(void)
{
	asm volatile("hlt" ::: "memory");
}


__BEGIN_DECLS
void arch_cpu_finalize_init(void);
__END_DECLS

// The processor descriptions of /proc/cpuinfo.
struct seq_operations;
__BEGIN_DECLS
extern const struct seq_operations cpuinfo_op;
__END_DECLS
