#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Orvane::TestSupport {

/// Runs `work` in a forked child that, when this process is root, first drops to the
/// unprivileged user "nobody" (65534), since root passes every permission check; as
/// another user the child simply runs it. The child hands back its lines through a
/// pipe; a child that fails to drop or to write gives the one line "child failed".
std::vector<std::string> runUnprivileged(const std::function<std::vector<std::string>()>& work);

}  // namespace Orvane::TestSupport
