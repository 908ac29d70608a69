/* Kernel stand-in: liblzma's single-threaded signal-mask helper is
 * declared against these but never called by the decoders. */
#ifndef ORVEK_DEPSTUB_SIGNAL_H
#define ORVEK_DEPSTUB_SIGNAL_H
typedef struct {
	unsigned long bits;
} sigset_t;
static inline int sigprocmask(int how, const sigset_t *set, sigset_t *old)
{
	(void)how;
	(void)set;
	(void)old;
	return 0;
}
#endif
