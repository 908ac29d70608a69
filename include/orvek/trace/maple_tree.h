// Trace events of the trace system "maple_tree".
//
// Each record holds fn (the name of the emitting function, printed as a
// string), then the cursor's min, max, index and last, and node (the
// cursor's node word, printed as a pointer); ma_write also holds piv and
// val, stored after last and before node. Text formats:
//   ma_op, ma_read: "%s\tNode: %p (%lu %lu) range: %lu-%lu\n"
//                   fn, node, min, max, index, last
//   ma_write:       "%s\tNode %p (%lu %lu) range:%lu-%lu piv (%lu) val %p\n"
//                   fn, node, min, max, index, last, piv, val
//
// The tracing core does not exist yet: these are no-ops with the events'
// signatures, and emit records once tracepoints can be registered. The
// call sites are already in place.
#pragma once

struct ma_state;

static inline void trace_ma_op(const char *fn, struct ma_state *mas)
{
	(void)fn;
	(void)mas;
}

static inline void trace_ma_read(const char *fn, struct ma_state *mas)
{
	(void)fn;
	(void)mas;
}

static inline void trace_ma_write(const char *fn, struct ma_state *mas, unsigned long piv, void *val)
{
	(void)fn;
	(void)mas;
	(void)piv;
	(void)val;
}
