// BLAKE2s and the ChaCha20 block against their published test vectors,
// and incremental hashing against one-shot hashing at the block seams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_names.h"

#include <orvek/string.h>

#include <crypto/blake2s.h>
#include <crypto/chacha.h>

namespace {

std::string hex(const u8 *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
	}
	return s;
}

TEST(Blake2s, KnownAnswers)
{
	u8 key[32];
	for (int i = 0; i < 32; i++)
		key[i] = (u8)i;

	const struct {
		const char *msg;
		bool keyed;
		const char *digest;
	} cases[] = {
		{ "abc", false, "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982" },
		{ "", false, "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9" },
		{ "", true, "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49" },
	};
	for (const auto &c : cases) {
		u8 out[32];
		blake2s(out, (const u8 *)c.msg, c.keyed ? key : nullptr, 32, strlen(c.msg), c.keyed ? 32 : 0);
		EXPECT_EQ(hex(out, 32), c.digest) << "message \"" << c.msg << "\" keyed " << c.keyed;
	}
}

// The final block must stay buffered until finalisation: a message that
// ends exactly on a block boundary, fed in any split, hashes the same.
TEST(Blake2s, IncrementalMatchesOneShotAcrossBlockSeams)
{
	std::vector<u8> msg(200);
	for (size_t i = 0; i < msg.size(); i++)
		msg[i] = (u8)(i * 7 + 3);

	for (size_t len : { 63, 64, 65, 128, 129, 200 }) {
		u8 whole[32];
		blake2s(whole, msg.data(), nullptr, 32, len, 0);
		for (size_t split : { (size_t)0, (size_t)1, (size_t)63, (size_t)64, len }) {
			if (split > len)
				continue;
			blake2s_state st;
			u8 parts[32];
			blake2s_init(&st, 32);
			blake2s_update(&st, msg.data(), split);
			blake2s_update(&st, msg.data() + split, len - split);
			blake2s_final(&st, parts);
			EXPECT_EQ(hex(parts, 32), hex(whole, 32)) << "length " << len << " split " << split;
		}
	}
}

TEST(Blake2s, FinalWipesTheState)
{
	blake2s_state st;
	u8 out[32];
	blake2s_init(&st, 32);
	blake2s_update(&st, (const u8 *)"secret", 6);
	blake2s_final(&st, out);
	const u8 *raw = (const u8 *)&st;
	for (size_t i = 0; i < sizeof(st); i++)
		ASSERT_EQ(raw[i], 0) << "byte " << i;
}

TEST(Chacha20, BlockFunctionVectors)
{
	const struct {
		u32 key_step; // key byte i = i * key_step
		u32 counter, nonce[3];
		const char *block;
	} cases[] = {
		// All-zero key, nonce and counter.
		{ 0, 0, { 0, 0, 0 },
		  "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
		  "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586" },
		// Key 00..1f, nonce 000000090000004a00000000, counter 1.
		{ 1, 1, { 0x09000000, 0x4a000000, 0 },
		  "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
		  "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e" },
	};
	for (const auto &c : cases) {
		u32 state[16];
		u8 key[32], out[64];
		for (int i = 0; i < 32; i++)
			key[i] = (u8)(i * c.key_step);
		chacha_init_consts(state);
		memcpy(&state[4], key, 32);
		state[12] = c.counter;
		state[13] = c.nonce[0];
		state[14] = c.nonce[1];
		state[15] = c.nonce[2];
		chacha_block_generic(state, out, 20);
		EXPECT_EQ(hex(out, 64), c.block);
		EXPECT_EQ(state[12], c.counter + 1) << "the block counter advances";
	}
}

} // namespace
