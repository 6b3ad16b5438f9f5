#pragma once

#include <orvane/Export.h>

#include <cstdio>
#include <string>
#include <vector>

namespace Orvane::Runner {

/// What --preflight checks beyond the fixed list.
struct PreflightOptions {
  /// Perl modules that the application needs, in the order named.
  std::vector<std::string> perlModules;
  /// The limit of each check in seconds; ORVANE_PREFLIGHT_TIMEOUT overrides it.
  double timeoutSeconds = 10;
};

/// Checks the environment that the tests need, once the application is on the bus,
/// and writes one line per check to `out`: "[ok] WHAT: detail", "[FAIL] WHAT: reason",
/// or "[skip] WHAT: reason" for a check that an earlier failure (or the build) leaves
/// nothing to do for. In order: the bus (connected, a status round trip with the
/// daemon, its socket), the design-environment program (ORVANE_PDE_PROGRAM or
/// zerithde, found as the bus finds peers), that it starts and answers, that it loads
/// the start script, the Perl runtime and each Perl module named. Each check has a time
/// limit; the program launched and any helper process are ended before this returns.
/// 0 when every check passed, else 1.
ORVANE_API int runPreflight(const PreflightOptions& options, std::FILE* out);

}  // namespace Orvane::Runner
