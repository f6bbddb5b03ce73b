/*
 * Builds the text of two /bin/sh scripts and the quoting they need; nothing is run or written to
 * disk here. Values from the caller become single-quoted words, mostly in assignments at the top,
 * and the bodies then use those variables inside double quotes. The launch script runs the replace
 * script, falls back to running the same file through osascript, and turns the outcome into its
 * exit status. The replace script moves the target aside before it copies, so a later failure has
 * a bundle to put back.
 */
#include "update/install_scripts.h"

namespace tingchao {
namespace {

// A tool path as one shell word: bare when it holds only characters the
// shell takes literally (the usual /usr/bin/... paths), quoted otherwise.
std::string shellWord(const std::string& path) {
  // An empty path counts as not plain: it comes out as '' and stays a word, instead of vanishing
  // and shifting the words after it.
  bool plain = !path.empty();
  for (char c : path) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    if (!ok) plain = false;
  }
  return plain ? path : shellQuote(path);
}

// Still unexpanded here, so the date is taken when the echo runs. The double quotes keep date and
// time in one word.
const char* kTimestamp = R"x("$(date '+%Y-%m-%d %H:%M:%S')")x";

}  // namespace

std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      // Between single quotes the shell takes $, backslashes and newlines literally, so only the
      // quote itself needs work.
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string appleScriptString(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // Unsigned, because UTF-8 bytes from 0x80 up would be negative where char is signed, pass the
    // < 0x20 test and be escaped. They must go through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          // High four bits first: 0x7f gives 7 and f.
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string privilegedRetryScript(const MacInstallTools& tools, const std::string& scriptPath) {
  // Innermost layer first: the shell quoting is for the shell that AppleScript starts, and the
  // AppleScript escaping then wraps the whole command.
  std::string command = shellWord(tools.sh) + " " + shellQuote(scriptPath);
  return "do shell script " + appleScriptString(command) + " with administrator privileges";
}

std::string replaceScript(const MacInstallTools& t, const ReplaceScriptParams& p) {
  const std::string mv = shellWord(t.mv), rm = shellWord(t.rm);
  const std::string version = shellQuote(p.version);
  std::string s;
  s += "#!/bin/sh\n";
  s += "set -u\n";
  s += "SOURCE=" + shellQuote(p.source) + "\n";
  s += "TARGET=" + shellQuote(p.target) + "\n";
  s += "BACKUP=" + shellQuote(p.backup) + "\n";
  s += "LOG=" + shellQuote(p.log) + "\n";
  s += "PID=" + std::to_string(p.pid) + "\n";
  s += "exec >>\"$LOG\" 2>&1\n";
  s += std::string("echo ") + kTimestamp + " installing " + version + "\n";
  // Wait for the application to quit: at most 200 rounds of 0.2 s.
  s += "i=0\n";
  // kill -0 sends no signal and only tests for the process. The limit comes to about 40 s.
  s += "while kill -0 \"$PID\" 2>/dev/null && [ \"$i\" -lt 200 ]; do\n";
  s += "  sleep 0.2\n";
  s += "  i=$((i + 1))\n";
  s += "done\n";
  s += "if kill -0 \"$PID\" 2>/dev/null; then\n";
  s += "  echo \"application did not exit\"\n";
  s += "  exit 1\n";
  s += "fi\n";
  // An earlier run stopped between moving the old bundle aside and putting
  // the new one in place: put the old one back first.
  s += "if [ ! -e \"$TARGET\" ] && [ -e \"$BACKUP\" ]; then\n";
  s += "  " + mv + " \"$BACKUP\" \"$TARGET\" || exit 1\n";
  s += "fi\n";
  // After the repair above, a backup still here is a leftover. It has to go, since mv onto an
  // existing folder would put the bundle inside it.
  s += "if [ -e \"$BACKUP\" ]; then\n";
  s += "  " + rm + " -rf \"$BACKUP\" || exit 1\n";
  s += "fi\n";
  s += mv + " \"$TARGET\" \"$BACKUP\" || exit 1\n";
  s += "if ! " + shellWord(t.ditto) + " \"$SOURCE\" \"$TARGET\"; then\n";
  // A failed copy can leave part of a bundle, and the backup would be moved into that folder if it
  // stayed.
  s += "  " + rm + " -rf \"$TARGET\"\n";
  s += "  " + mv + " \"$BACKUP\" \"$TARGET\"\n";
  s += "  exit 1\n";
  s += "fi\n";
  // Comes before the signature check, so that codesign judges the bundle in its final state; a
  // failure here is left for that check to decide.
  s += shellWord(t.xattr) + " -cr \"$TARGET\" || true\n";
  s += "if ! " + shellWord(t.codesign) + " --verify --deep --strict \"$TARGET\"; then\n";
  s += "  " + rm + " -rf \"$TARGET\"\n";
  s += "  " + mv + " \"$BACKUP\" \"$TARGET\"\n";
  s += "  exit 1\n";
  s += "fi\n";
  // Only now is the old bundle given up, once the new one has verified.
  s += rm + " -rf \"$BACKUP\"\n";
  s += std::string("echo ") + kTimestamp + " installed " + version + "\n";
  s += "exit 0\n";
  return s;
}

std::string launchScript(const MacInstallTools& t, const LaunchScriptParams& p) {
  std::string s;
  s += "#!/bin/sh\n";
  s += "set -u\n";
  s += "ROOT=" + shellQuote(p.root) + "\n";
  s += "TARGET=" + shellQuote(p.target) + "\n";
  s += "SCRIPT=" + shellQuote(p.script) + "\n";
  s += "LOG=" + shellQuote(p.log) + "\n";
  s += "exec >>\"$LOG\" 2>&1\n";
  s += "if " + shellWord(t.sh) + " \"$SCRIPT\"; then\n";
  s += "  result=0\n";
  // Not allowed to write the installation folder (or any other failure):
  // macOS asks for an administrator and runs the same script again.
  s += "elif " + shellWord(t.osascript) + " -e " + shellQuote(privilegedRetryScript(t, p.script)) +
       "; then\n";
  s += "  result=0\n";
  s += "else\n";
  s += "  result=1\n";
  s += "fi\n";
  // Runs after success and failure alike, so the user gets back whichever bundle is in place.
  s += "if [ -e \"$TARGET\" ]; then\n";
  s += "  " + shellWord(t.open) + " \"$TARGET\"\n";
  s += "fi\n";
  s += "if [ \"$result\" -eq 0 ]; then\n";
  s += "  " + shellWord(t.rm) + " -rf \"$ROOT\"\n";
  s += "fi\n";
  s += "exit \"$result\"\n";
  return s;
}

}  // namespace tingchao
