// Error numbers to names. Two dense tables, built at compile time, cover
// the numbers user space sees (0-133) and the kernel-internal ones
// (512-530); each name keeps its leading '-' so that negative numbers
// need no copy.
#include <orvek/errname.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>

namespace {

struct errname_entry {
	int err;
	const char *name;
};

#define E(err) {err, "-" #err}

// EWOULDBLOCK and EDEADLOCK share numbers with EAGAIN and EDEADLK and are
// named by those.
constexpr errname_entry entries[] = {
	E(EPERM), E(ENOENT), E(ESRCH), E(EINTR), E(EIO), E(ENXIO), E(E2BIG), E(ENOEXEC),
	E(EBADF), E(ECHILD), E(EAGAIN), E(ENOMEM), E(EACCES), E(EFAULT), E(ENOTBLK), E(EBUSY),
	E(EEXIST), E(EXDEV), E(ENODEV), E(ENOTDIR), E(EISDIR), E(EINVAL), E(ENFILE), E(EMFILE),
	E(ENOTTY), E(ETXTBSY), E(EFBIG), E(ENOSPC), E(ESPIPE), E(EROFS), E(EMLINK), E(EPIPE),
	E(EDOM), E(ERANGE), E(EDEADLK), E(ENAMETOOLONG), E(ENOLCK), E(ENOSYS), E(ENOTEMPTY),
	E(ELOOP), E(ENOMSG), E(EIDRM), E(ECHRNG), E(EL2NSYNC), E(EL3HLT), E(EL3RST), E(ELNRNG),
	E(EUNATCH), E(ENOCSI), E(EL2HLT), E(EBADE), E(EBADR), E(EXFULL), E(ENOANO), E(EBADRQC),
	E(EBADSLT), E(EBFONT), E(ENOSTR), E(ENODATA), E(ETIME), E(ENOSR), E(ENONET), E(ENOPKG),
	E(EREMOTE), E(ENOLINK), E(EADV), E(ESRMNT), E(ECOMM), E(EPROTO), E(EMULTIHOP),
	E(EDOTDOT), E(EBADMSG), E(EOVERFLOW), E(ENOTUNIQ), E(EBADFD), E(EREMCHG), E(ELIBACC),
	E(ELIBBAD), E(ELIBSCN), E(ELIBMAX), E(ELIBEXEC), E(EILSEQ), E(ERESTART), E(ESTRPIPE),
	E(EUSERS), E(ENOTSOCK), E(EDESTADDRREQ), E(EMSGSIZE), E(EPROTOTYPE), E(ENOPROTOOPT),
	E(EPROTONOSUPPORT), E(ESOCKTNOSUPPORT), E(EOPNOTSUPP), E(EPFNOSUPPORT), E(EAFNOSUPPORT),
	E(EADDRINUSE), E(EADDRNOTAVAIL), E(ENETDOWN), E(ENETUNREACH), E(ENETRESET),
	E(ECONNABORTED), E(ECONNRESET), E(ENOBUFS), E(EISCONN), E(ENOTCONN), E(ESHUTDOWN),
	E(ETOOMANYREFS), E(ETIMEDOUT), E(ECONNREFUSED), E(EHOSTDOWN), E(EHOSTUNREACH),
	E(EALREADY), E(EINPROGRESS), E(ESTALE), E(EUCLEAN), E(ENOTNAM), E(ENAVAIL), E(EISNAM),
	E(EREMOTEIO), E(EDQUOT), E(ENOMEDIUM), E(EMEDIUMTYPE), E(ECANCELED), E(ENOKEY),
	E(EKEYEXPIRED), E(EKEYREVOKED), E(EKEYREJECTED), E(EOWNERDEAD), E(ENOTRECOVERABLE),
	E(ERFKILL), E(EHWPOISON),

	E(ERESTARTSYS), E(ERESTARTNOINTR), E(ERESTARTNOHAND), E(ENOIOCTLCMD),
	E(ERESTART_RESTARTBLOCK), E(EPROBE_DEFER), E(EOPENSTALE), E(ENOPARAM), E(EBADHANDLE),
	E(ENOTSYNC), E(EBADCOOKIE), E(ENOTSUPP), E(ETOOSMALL), E(ESERVERFAULT), E(EBADTYPE),
	E(EJUKEBOX), E(EIOCBQUEUED), E(ERECALLCONFLICT),
};

#undef E

// Two dense tables indexed by number: 0-133 and 512-530.
constexpr unsigned int LOW_COUNT = 134, HIGH_BASE = 512, HIGH_COUNT = 19;

struct errname_tables {
	const char *low[LOW_COUNT];
	const char *high[HIGH_COUNT];
};

consteval errname_tables make_tables()
{
	errname_tables t{};
	for (const errname_entry &e : entries) {
		if (e.err < (int)LOW_COUNT)
			t.low[e.err] = e.name;
		else
			t.high[e.err - HIGH_BASE] = e.name;
	}
	return t;
}

constexpr errname_tables tables = make_tables();

} // namespace

const char *errname(int err)
{
	unsigned int a = err < 0 ? -(unsigned int)err : (unsigned int)err;
	const char *name;

	if (a < LOW_COUNT)
		name = tables.low[a];
	else if (a >= HIGH_BASE && a - HIGH_BASE < HIGH_COUNT)
		name = tables.high[a - HIGH_BASE];
	else
		return nullptr;
	if (!name)
		return nullptr;
	return err > 0 ? name + 1 : name;
}
