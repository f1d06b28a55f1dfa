// PLACEHOLDER until the shared result type lands.
#pragma once
#include "server/tls/setup_result.h"
namespace blockpage::server {
template <class T> using Result = tls::SetupResult<T>;
}
