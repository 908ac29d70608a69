// Local APIC register offsets and bit layouts (xAPIC memory-mapped
// offsets; the x2APIC MSR of a register is 0x800 + offset / 16).
#pragma once

#define APIC_ID 0x20
#define APIC_LVR 0x30
#define APIC_LVR_VERSION(x) ((x) & 0xffu)
#define GET_APIC_MAXLVT(x) (((x) >> 16) & 0xffu)
#define APIC_TASKPRI 0x80
#define APIC_TPRI_MASK 0xffu
#define APIC_ARBPRI 0x90
#define APIC_PROCPRI 0xa0
#define APIC_EOI 0xb0
#define APIC_EOI_ACK 0x0
#define APIC_RRR 0xc0
#define APIC_LDR 0xd0
#define APIC_LDR_MASK (0xffu << 24)
#define APIC_DFR 0xe0
#define APIC_DFR_FLAT 0xffffffffu
#define APIC_SPIV 0xf0
#define APIC_SPIV_APIC_ENABLED 0x100u
#define APIC_SPIV_FOCUS_DISABLED 0x200u
#define APIC_ISR 0x100
#define APIC_TMR 0x180
#define APIC_IRR 0x200
#define APIC_ESR 0x280
#define APIC_LVTCMCI 0x2f0
#define APIC_ICR 0x300
#define APIC_ICR2 0x310
#define APIC_LVTT 0x320
#define APIC_LVTTHMR 0x330
#define APIC_LVTPC 0x340
#define APIC_LVT0 0x350
#define APIC_LVT1 0x360
#define APIC_LVTERR 0x370
#define APIC_TMICT 0x380
#define APIC_TMCCT 0x390
#define APIC_TDCR 0x3e0
#define APIC_SELF_IPI 0x3f0
#define APIC_EFEAT 0x400
#define APIC_ECTRL 0x410
#define APIC_EILVTn(n) (0x500 + 0x10 * (n))

// LVT entries.
#define APIC_VECTOR_MASK 0xffu
#define APIC_DM_FIXED 0x00000u
#define APIC_DM_REMRD 0x00300u
#define APIC_DM_NMI 0x00400u
#define APIC_DM_INIT 0x00500u
#define APIC_DM_STARTUP 0x00600u
#define APIC_DM_EXTINT 0x00700u
#define APIC_SEND_PENDING 0x01000u
#define APIC_INPUT_POLARITY 0x02000u
#define APIC_LVT_REMOTE_IRR 0x04000u
#define APIC_LVT_LEVEL_TRIGGER 0x08000u
#define APIC_LVT_MASKED 0x10000u
#define APIC_LVT_TIMER_ONESHOT 0x00000u
#define APIC_LVT_TIMER_PERIODIC 0x20000u
#define APIC_LVT_TIMER_TSCDEADLINE 0x40000u
#define APIC_TDR_DIV_16 0x3u

// ICR.
#define APIC_DEST_LOGICAL 0x00800u
#define APIC_DEST_PHYSICAL 0x00000u
#define APIC_ICR_BUSY 0x01000u
#define APIC_INT_ASSERT 0x04000u
#define APIC_INT_LEVELTRIG 0x08000u
#define APIC_DEST_SELF 0x40000u
#define APIC_DEST_ALLINC 0x80000u
#define APIC_DEST_ALLBUT 0xc0000u

#define BAD_APICID 0xffffu
#define MSR_IA32_TSC_DEADLINE 0x6e0
#define MSR_IA32_APICBASE 0x1b
