#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "crypto_double.h"

#include "kernel_names.h"

#include <orvek/crc-t10dif.h>
#include <orvek/crc32.h>
#include <orvek/crc32c.h>
#include <orvek/crc64.h>
#include <orvek/errno.h>
#include <orvek/moduleparam.h>

extern "C" const struct kernel_param __param_crc_t10dif_transform;
extern "C" const struct kernel_param __param_crc64_rocksoft_transform;

namespace {

const unsigned char check[] = "123456789";

std::string transform(const kernel_param &kp)
{
	char buf[256] = {};
	int n = kp.ops->get(buf, &kp);
	EXPECT_EQ(n, (int)std::char_traits<char>::length(buf));
	return buf;
}

// The whole life of the switchable T10 DIF CRC: table fallback, the first
// implementation, a better one replacing it, and shutdown.
TEST(CrcCrypto, T10DifFollowsTheBestImplementation)
{
	host::crypto_reset();
	EXPECT_EQ(std::string(__param_crc_t10dif_transform.name), "crc_t10dif.transform");
	EXPECT_EQ(__param_crc_t10dif_transform.perm, 0444);
	EXPECT_EQ(crc_t10dif(check, 9), 0xD0DB);
	EXPECT_EQ(transform(__param_crc_t10dif_transform), "fallback\n");

	EXPECT_EQ(crc_t10dif_mod_init(), 0);
	EXPECT_EQ(transform(__param_crc_t10dif_transform), "fallback\n");
	EXPECT_EQ(crc_t10dif(check, 9), 0xD0DB);

	static std::atomic<int> slow_calls{0}, fast_calls{0};
	auto update = [](std::atomic<int> &calls) {
		return [&calls](void *ctx, const uint8_t *data, unsigned len) {
			calls++;
			auto *crc = static_cast<u16 *>(ctx);
			*crc = crc_t10dif_generic(*crc, data, len);
		};
	};
	host::crypto_register("crct10dif", "crct10dif-slow", 100, update(slow_calls));
	EXPECT_EQ(transform(__param_crc_t10dif_transform), "crct10dif-slow\n");
	EXPECT_EQ(crc_t10dif(check, 9), 0xD0DB);
	EXPECT_EQ(crc_t10dif_update(crc_t10dif(check, 4), check + 4, 5), 0xD0DB);
	EXPECT_EQ(slow_calls, 3);

	host::crypto_register("crct10dif", "crct10dif-fast", 200, update(fast_calls));
	EXPECT_EQ(transform(__param_crc_t10dif_transform), "crct10dif-fast\n");
	EXPECT_EQ(crc_t10dif(check, 9), 0xD0DB);
	EXPECT_EQ(fast_calls, 1);
	EXPECT_EQ(slow_calls, 3);
	EXPECT_EQ(host::crypto_live_handles(), 1);

	// Other algorithms and other events are not handled.
	EXPECT_EQ(host::crypto_notify(2, "crc32c"), 0);
	EXPECT_EQ(host::crypto_notify(1, "crct10dif"), 0);
	EXPECT_EQ(host::crypto_notify(2, "crct10dif"), 1);

	crc_t10dif_mod_fini();
	EXPECT_EQ(host::crypto_live_handles(), 0);
}

TEST(CrcCrypto, RocksoftFollowsTheBestImplementation)
{
	host::crypto_reset();
	EXPECT_EQ(crc64_rocksoft(check, 9), 0xAE8B14860A799888ull);
	EXPECT_EQ(transform(__param_crc64_rocksoft_transform), "fallback\n");
	EXPECT_EQ(crc64_rocksoft_mod_init(), 0);
	EXPECT_EQ(transform(__param_crc64_rocksoft_transform), "fallback\n");

	static std::atomic<int> calls{0};
	host::crypto_register("crc64-rocksoft", "crc64-rocksoft-test", 100,
			      [](void *ctx, const uint8_t *data, unsigned len) {
				      calls++;
				      auto *crc = static_cast<u64 *>(ctx);
				      *crc = crc64_rocksoft_generic(*crc, data, len);
			      });
	EXPECT_EQ(transform(__param_crc64_rocksoft_transform), "crc64-rocksoft-test\n");
	EXPECT_EQ(crc64_rocksoft(check, 9), 0xAE8B14860A799888ull);
	EXPECT_EQ(calls, 1);
	crc64_rocksoft_mod_fini();
	EXPECT_EQ(host::crypto_live_handles(), 0);
}

TEST(CrcCrypto, Crc32cThroughItsHandle)
{
	host::crypto_reset();
	EXPECT_EQ(libcrc32c_mod_init(), -ENOENT);

	host::crypto_register("crc32c", "crc32c-generic", 100, [](void *ctx, const uint8_t *data, unsigned len) {
		auto *crc = static_cast<u32 *>(ctx);
		*crc = __crc32c_le(*crc, data, len);
	});
	ASSERT_EQ(libcrc32c_mod_init(), 0);
	EXPECT_STREQ(crc32c_impl(), "crc32c-generic");
	EXPECT_EQ(~crc32c(~0u, check, 9), 0xE3069283u);
	EXPECT_EQ(crc32c(0x1234, check, 0), 0x1234u);
	libcrc32c_mod_fini();
	EXPECT_EQ(host::crypto_live_handles(), 0);
}

} // namespace
