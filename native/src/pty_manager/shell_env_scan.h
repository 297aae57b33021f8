#pragma once
// Values the user's shell start-up files assign to some variables, read as
// plain assignments: no expansion, no escapes, no `source`.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvex {

// Later lines and later files win.
Result<std::map<std::string, std::string>> shell_env_scan(const std::optional<std::filesystem::path>& home,
                                                           const std::vector<std::string>& keys);

// One line's assignment when it sets one of the keys: name and value.
std::optional<std::pair<std::string, std::string>> scan_assignment(std::string_view line,
                                                                    const std::vector<std::string>& keys);

}  // namespace orvex
