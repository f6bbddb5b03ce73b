// The operating-system seam of the installer: the macOS tools it runs, by
// absolute path, and the two ways it starts them (wait for the output, or
// start a launcher that outlives the application). Tests hand in paths of
// small stand-in tools.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tingchao {

struct UpdateTools {
  std::string ditto = "/usr/bin/ditto";
  std::string plutil = "/usr/bin/plutil";
  std::string codesign = "/usr/bin/codesign";
  std::string xattr = "/usr/bin/xattr";
  std::string osascript = "/usr/bin/osascript";
  std::string open = "/usr/bin/open";
  std::string sh = "/bin/sh";
  std::string mv = "/bin/mv";
  std::string rm = "/bin/rm";

  // The first tool that is not an executable file here, or "" when every
  // one is (on macOS all of them are; elsewhere the installer cannot run).
  std::string missing() const;
};

// What a tool printed on standard output and error together, and how it ended.
struct ToolRun {
  int exitStatus = -1;  // -1 when it did not end normally
  std::string output;
};

// Runs `program` with `args` as separate words (no shell), standard input
// from /dev/null, and waits for it. An error only when it could not be
// started; a non-zero exit is in the result.
Result<ToolRun> runTool(const std::string& program, const std::vector<std::string>& args);

// The text for a failed run: the tool's trimmed output, or a description of
// how it ended when it printed nothing.
std::string toolFailureText(const ToolRun& run);

// Starts `program` with `args` as the leader of a new process session, with
// standard input and output on /dev/null and no other descriptor of this
// process, and returns without waiting for it. The program is started from a
// short-lived intermediate child that this call reaps, so it never becomes a
// zombie of this process and survives this process's exit. Fails when the
// program could not be started (its exec failed).
Status startInNewSession(const std::string& program, const std::vector<std::string>& args);

}  // namespace tingchao
