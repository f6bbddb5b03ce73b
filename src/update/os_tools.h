// The operating-system seam of the installers: the two ways they start the
// system's tools, always by absolute path (wait for the output, or start a
// launcher that outlives the application). Each platform's installer names
// its tools in a struct of paths (update/install_macos.h,
// update/install_linux.h); tests hand in paths of small stand-in tools.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tingchao {

// Whether `path` is an executable regular file.
bool isExecutableFile(const std::string& path);

// The first of `tools` that is not an executable file here, or "" when every
// one is.
std::string firstMissingTool(const std::vector<const std::string*>& tools);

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
