// x86 port I/O. Host-test builds route these through the test's simulated
// port space (tests/host/support) instead of executing in/out.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#ifdef ORVEK_HOST_TEST
__BEGIN_DECLS
u8 inb(u16 port);
u16 inw(u16 port);
u32 inl(u16 port);
void outb(u8 value, u16 port);
void outw(u16 value, u16 port);
void outl(u32 value, u16 port);
__END_DECLS
#else
static __always_inline u8 inb(u16 port)
{
	u8 v;
	asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
	return v;
}
static __always_inline u16 inw(u16 port)
{
	u16 v;
	asm volatile("inw %w1, %w0" : "=a"(v) : "Nd"(port));
	return v;
}
static __always_inline u32 inl(u16 port)
{
	u32 v;
	asm volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
	return v;
}
static __always_inline void outb(u8 value, u16 port)
{
	asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}
static __always_inline void outw(u16 value, u16 port)
{
	asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port));
}
static __always_inline void outl(u32 value, u16 port)
{
	asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port));
}
#endif

// Memory-mapped register access with the register's own width.
static __always_inline u32 readl(const volatile void *addr)
{
	return *(const volatile u32 *)addr;
}
static __always_inline void writel(u32 value, volatile void *addr)
{
	*(volatile u32 *)addr = value;
}


__BEGIN_DECLS
void io_delay_init(void);
// The pause after a slow port access, of the type chosen at boot.
void native_io_delay(void);
__END_DECLS

static inline void outb_p(u8 value, u16 port)
{
	outb(value, port);
	native_io_delay();
}

static inline u8 inb_p(u16 port)
{
	u8 v = inb(port);
	native_io_delay();
	return v;
}
