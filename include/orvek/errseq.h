// Error sequences: a 32-bit word recording the latest write-back error and
// a change counter, so that every opener learns of each new error once.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

typedef u32 errseq_t;

// Bits 0-11: the last error number; bit 12: somebody has seen it;
// bits 13-31: the counter, advanced when an error follows a seen one.
#define ERRSEQ_ERRNO_MASK 0xfffU
#define ERRSEQ_SEEN 0x1000U
#define ERRSEQ_CTR_INC 0x2000U

__BEGIN_DECLS
errseq_t errseq_set(errseq_t *eseq, int err);
errseq_t errseq_sample(errseq_t *eseq);
int errseq_check(errseq_t *eseq, errseq_t since);
int errseq_check_and_advance(errseq_t *eseq, errseq_t *since);
__END_DECLS
