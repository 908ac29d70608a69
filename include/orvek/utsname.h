// The kernel's identity: the version banners and the initial UTS name
// record that uname reports.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#include <uapi/orvek/utsname.h>

// A UTS namespace. Only the initial one exists so far; the common namespace
// header and the owning user namespace join it with namespace support.
struct uts_namespace {
	struct new_utsname name;
};

__BEGIN_DECLS
// The initial namespace's record; its host name may be set by the
// "hostname" boot option before any program runs.
extern struct uts_namespace init_uts_ns;
// "Orvek version <release> (<user>@<host>) (<toolchain>) <version>\n",
// printed first at start.
extern const char orvek_banner[];
// Format of /proc/version: filled with the system name, release and
// version of the reader's UTS namespace.
extern const char orvek_proc_banner[];
int early_hostname(char *arg);
__END_DECLS


__BEGIN_DECLS
void uts_ns_init(void);
__END_DECLS
