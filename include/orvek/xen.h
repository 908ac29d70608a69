// Xen guest detection and the state the PVH entry leaves behind.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

enum xen_domain_type {
	XEN_NATIVE,
	XEN_PV_DOMAIN,
	XEN_HVM_DOMAIN,
};

struct boot_params;
struct hvm_start_info;

__BEGIN_DECLS
extern enum xen_domain_type xen_domain_type;
extern bool xen_pvh;
extern struct hvm_start_info pvh_start_info;
extern struct boot_params pvh_bootparams;
// The base of the hypervisor's CPUID leaves when running on Xen, else 0.
u32 xen_cpuid_base(void);
void xen_prepare_pvh(void);
void xen_pvh_init(struct boot_params *boot_params);
u64 pvh_get_root_pointer(void);
__printf(1, 2) void xen_raw_printk(const char *fmt, ...);
__END_DECLS
