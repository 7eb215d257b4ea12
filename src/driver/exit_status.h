// The process exit statuses callers test for. 2 is left free: callers often
// use it for "did not run to its end".
#pragma once

constexpr int kExitSucceeded = 0;  // granted or already held; held; revoked or never held
constexpr int kExitUsage = 1;
constexpr int kExitNotHeld = 3;  // checkright: the account does not hold the right directly
constexpr int kExitFailed = 13;
