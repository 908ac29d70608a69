// Rewriting static-key test sites: a 5-byte site is a 5-byte no-op or a
// 32-bit jump, a 2-byte site a 2-byte no-op or an 8-bit jump.
#include <orvek/bug.h>
#include <orvek/jump_label.h>
#include <orvek/kernel.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/string.h>
#include <arch/text-patching.h>

static const u8 nop2[] = {0x66, 0x90};
static const u8 nop5[] = {0x0f, 0x1f, 0x44, 0x00, 0x00};

extern "C" int arch_jump_entry_size(struct jump_entry *entry)
{
	const u8 *p = (const u8 *)jump_entry_code(entry);

	if (p[0] == JMP8_INSN_OPCODE || (p[0] == nop2[0] && p[1] == nop2[1]))
		return JMP8_INSN_SIZE;
	return JMP32_INSN_SIZE;
}

static void jump_label_insn(struct jump_entry *entry, enum jump_label_type type, u8 *insn, int size)
{
	unsigned long code = jump_entry_code(entry);
	long disp = (long)jump_entry_target(entry) - (long)(code + size);

	if (type == JUMP_LABEL_NOP) {
		memcpy(insn, size == JMP8_INSN_SIZE ? nop2 : nop5, size);
		return;
	}
	if (size == JMP8_INSN_SIZE) {
		BUG_ON(disp < -128 || disp > 127);
		insn[0] = JMP8_INSN_OPCODE;
		insn[1] = (u8)(s8)disp;
	} else {
		s32 d = (s32)disp;
		insn[0] = JMP32_INSN_OPCODE;
		memcpy(insn + 1, &d, sizeof(d));
	}
}

// The new instruction, or 0 when the site already holds it. A site that
// holds neither form is corrupt: patching it would break the code.
static int jump_label_prepare(struct jump_entry *entry, enum jump_label_type type, u8 *insn)
{
	int size = arch_jump_entry_size(entry);
	u8 old[JMP32_INSN_SIZE];
	const void *addr = (const void *)jump_entry_code(entry);

	jump_label_insn(entry, type, insn, size);
	if (!memcmp(addr, insn, size))
		return 0;
	jump_label_insn(entry, type == JUMP_LABEL_NOP ? JUMP_LABEL_JMP : JUMP_LABEL_NOP, old, size);
	if (memcmp(addr, old, size)) {
		pr_err("jump_label: unexpected op at %pS [%px] (%5ph != %5ph) size:%d type:%d\n", addr, addr,
		       addr, old, size, (int)type);
		BUG();
	}
	return size;
}

extern "C" bool arch_jump_label_transform_queue(struct jump_entry *entry, enum jump_label_type type)
{
	u8 insn[JMP32_INSN_SIZE];
	void *addr = (void *)jump_entry_code(entry);

	// While the machine is starting, one processor runs with interrupts
	// off: the site is written in place.
	if (system_state == SYSTEM_BOOTING) {
		int size = jump_label_prepare(entry, type, insn);
		if (size)
			text_poke_early(addr, insn, size);
		return true;
	}
	mutex_guard guard(&text_mutex);
	if (text_poke_queue_full(addr))
		return false;
	int size = jump_label_prepare(entry, type, insn);
	if (size)
		text_poke_queue(addr, insn, size, nullptr);
	return true;
}

extern "C" void arch_jump_label_transform_apply(void)
{
	mutex_guard guard(&text_mutex);
	text_poke_finish();
}
