// Rewriting static-call trampolines: a 32-bit jump to the target, or a
// return (padded with breakpoints) for a call without one.
#include <orvek/bug.h>
#include <orvek/printk.h>
#include <orvek/static_call.h>
#include <orvek/string.h>
#include <arch/text-patching.h>

static void static_call_insn(void *tramp, void *func, u8 *insn)
{
	if (!func) {
		static const u8 ret[CALL_INSN_SIZE] = {RET_INSN_OPCODE, 0xcc, 0xcc, 0xcc, 0xcc};
		memcpy(insn, ret, sizeof(ret));
		return;
	}
	s32 disp = (s32)((long)func - (long)((unsigned long)tramp + JMP32_INSN_SIZE));
	insn[0] = JMP32_INSN_OPCODE;
	memcpy(insn + 1, &disp, sizeof(disp));
}

extern "C" void arch_static_call_transform(void *site, void *tramp, void *func, bool tail)
{
	lockdep_assert_held(&text_mutex);
	if (tramp) {
		u8 insn[CALL_INSN_SIZE];
		const u8 *cur = (const u8 *)tramp;
		// Anything but a jump or a return is not a trampoline: refusing
		// beats rewriting unrelated code.
		if (cur[0] != JMP32_INSN_OPCODE && cur[0] != RET_INSN_OPCODE) {
			pr_err("static_call: unexpected trampoline at %pS: %5ph\n", tramp, tramp);
			BUG();
		}
		static_call_insn(tramp, func, insn);
		if (memcmp(tramp, insn, sizeof(insn)))
			text_poke_bp(tramp, insn, sizeof(insn), nullptr);
	}
	// The build records no call sites; a site here would have to be a
	// call, which the breakpoint emulation cannot stand in for.
	BUG_ON(site);
	(void)tail;
}
