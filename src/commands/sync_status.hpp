#pragma once
// The whole sync picture in one answer: the service's reachability, the three simulators, the
// queue and engine counters, the last failure and the storage flag. Never fails for lack of a
// network: its service requests are optional and their failures are swallowed.
#include <chrono>

#include "api/client.hpp"
#include "commands/dispatcher.hpp"

namespace kv::commands {

// The three simulator entries ("acc", "iracing", "ams2"), each in field order.
rt::Task<nlohmann::ordered_json> simulator_statuses(shell::App& app);

rt::Task<Answer> cmd_get_sync_status(shell::App& app);
// The same with another limit on the health check (tests).
rt::Task<Answer> cmd_get_sync_status(shell::App& app, std::chrono::milliseconds health_timeout);

}  // namespace kv::commands
