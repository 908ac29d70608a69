// Test stand-in for the crypto layer's hash registry, notifier chain and
// the work and static-key services the switchable CRCs use.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace host {
// Registers a "driver" for the algorithm name and tells the notifiers;
// update(ctx, data, len) updates the register in the request's context.
void crypto_register(const std::string &name, const std::string &driver, int priority,
		     std::function<void(void *ctx, const uint8_t *data, unsigned len)> update);
void crypto_reset();
// Handles allocated and not freed.
int crypto_live_handles();
// Sends an event to every registered notifier; returns the last result.
int crypto_notify(unsigned long event, const std::string &name);
} // namespace host
