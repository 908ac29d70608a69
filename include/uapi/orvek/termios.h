// Terminal settings and requests, for user programs.
#pragma once

#include <uapi/orvek/ioctls.h>
#include <uapi/orvek/termbits.h>
