// Entry points of the static keys service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/jump_label.h>

// Empty until the static keys service is built.
extern "C" void jump_label_init(void)
{
}

// Empty until the static keys service is built.
extern "C" void static_key_enable(struct static_key *key)
{
}

// Empty until the static keys service is built.
extern "C" void static_key_disable(struct static_key *key)
{
}
