#include <orvane/runner/detail/FileReporters.h>

#include <orvane/runner/JUnitReport.h>
#include <orvane/runner/JsonReport.h>
#include <orvane/runner/StateDirReport.h>

namespace Orvane::Runner::Detail {

void addFileReporters(const FileReportOptions& options,
                      std::vector<std::unique_ptr<Reporter>>& reporters) {
  if (!options.junitXml.empty()) reporters.push_back(std::make_unique<JUnitReport>(options.junitXml));
  if (!options.reportJson.empty())
    reporters.push_back(std::make_unique<JsonReport>(options.reportJson));
  if (!options.writeState.empty())
    reporters.push_back(std::make_unique<StateDirReport>(options.writeState));
}

bool resumeSelection(const std::string& dir, std::vector<std::string>& testTags,
                     std::string& error) {
  return StateDirReport::resumeSelection(dir, testTags, error);
}

}  // namespace Orvane::Runner::Detail
