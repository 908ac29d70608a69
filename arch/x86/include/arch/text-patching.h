// Rewriting kernel code while other processors may execute it.
#pragma once

#include <orvek/compiler.h>
#include <orvek/mutex.h>
#include <orvek/types.h>

struct pt_regs;

#define INT3_INSN_SIZE 1
#define INT3_INSN_OPCODE 0xCC
#define RET_INSN_SIZE 1
#define RET_INSN_OPCODE 0xC3
#define JMP32_INSN_SIZE 5
#define JMP32_INSN_OPCODE 0xE9
#define JMP8_INSN_SIZE 2
#define JMP8_INSN_OPCODE 0xEB
#define CALL_INSN_SIZE 5
#define CALL_INSN_OPCODE 0xE8
#define POKE_MAX_OPCODE_SIZE 5

// Sites queued before one synchronised rewrite.
#define TP_VEC_MAX 256

__BEGIN_DECLS
// Serialises every rewrite of live kernel text.
extern struct mutex text_mutex;

// Copies code while nothing else can run it (one processor, early boot).
void text_poke_early(void *addr, const void *opcode, size_t len);
// Writes code through a temporary writable alias of its pages; text_mutex
// held. Other processors may see the bytes in any order: only for sites
// that no processor runs, or with text_poke_bp.
void *text_poke(void *addr, const void *opcode, size_t len);
// Makes every processor discard prefetched instructions.
void text_poke_sync(void);
// Rewrites one instruction of 1 to 5 bytes that may be running: a
// breakpoint first, then the tail, then the first byte, every processor
// synchronised between the steps; a processor that meets the breakpoint
// meanwhile executes the new instruction by emulation. text_mutex held.
void text_poke_bp(void *addr, const void *opcode, size_t len, const void *emulate);
// Batched form: queue sites (apply the batch first when it is full or a
// queued site lies at a higher address), then text_poke_finish.
void text_poke_queue(void *addr, const void *opcode, size_t len, const void *emulate);
void text_poke_finish(void);
// Whether a queued rewrite is waiting to be applied at or after addr.
bool text_poke_queue_full(void *addr);
// The breakpoint handler's hook: 1 when the breakpoint was one of a
// rewrite in progress and regs now continue as the new instruction would.
int poke_int3_handler(struct pt_regs *regs);
__END_DECLS
