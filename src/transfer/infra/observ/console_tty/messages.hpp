// The table from event type to message builder, and the events the brief
// console shows. Internal to the line console.
#pragma once

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "transfer/infra/observ/console_tty/console.hpp"

namespace velkor::console_tty {

const std::unordered_map<std::string_view, MessageFactory>& messageFactory();
const std::unordered_set<std::string_view>& briefEvents();

}  // namespace velkor::console_tty
