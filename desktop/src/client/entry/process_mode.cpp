/*
 * Chooses what the process does from argument 1 alone, and runs the three modes that need no
 * client window: the crash supervisor, help and version. run_mode_without_client gives an exit
 * code for those modes and nothing for the client, which the caller then starts.
 */
#include "client/entry/process_mode.h"

#include "context/static_config.h"
#include "recovery/crash_supervisor.h"
#include "support/console.h"

namespace zvk {

ProcessMode decide_process_mode(int argc, const char* const* argv) {
  // Fewer than two arguments, a null vector or a null argument 1 all mean the client.
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return ProcessMode::Client;
  // The flags are ASCII, so a byte-for-byte match is valid UTF-8 by itself: an argument that is not
  // valid UTF-8 can never match and starts the client, as does any other text.
  const std::string_view first(argv[1]);
  if (first == kCrashSupervisorFlag) return ProcessMode::CrashSupervisor;
  if (first == kHelpFlag) return ProcessMode::Help;
  if (first == kVersionFlag) return ProcessMode::Version;
  return ProcessMode::Client;
}

std::string help_text(std::string_view program) {
  const std::string scheme(kDeepLinkScheme);
  std::string text = "Usage: ";
  // An empty argument 0 falls back to the fixed program name.
  text.append(program.empty() ? std::string_view("zvk-quorvel") : program);
  text += " [--autostart] [--start-minimized] [" + scheme + "://LINK...]\n";
  text += "\n";
  text.append(kProductName).append(" ").append(kVersionText).append(", the desktop client of the ");
  text.append(kProductName).append(" trading platform.\n");
  text += "\n";
  text += "  --autostart          started at login; the window starts hidden when the setting\n";
  text += "                       \"start minimized\" is on (the start-at-login entry passes it)\n";
  text += "  --start-minimized    the window starts hidden when the setting \"start minimized\" is on\n";
  text += "  " + scheme + "://LINK   a link for the client, such as the answer of a browser sign-in;\n";
  text += "                       given to the client that is already running, if there is one\n";
  text += "  --help               print this text and exit\n";
  text += "  --version            print the version and exit\n";
  text += "\n";
  text += "--help and --version count as the first argument only. Other arguments are ignored.\n";
  return text;
}

// One line: the product name, a space, the version.
std::string version_text() {
  std::string text(kProductName);
  text.append(" ").append(kVersionText).append("\n");
  return text;
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  // Stops at the first null entry even if argc counts more, and gives an empty list for a null
  // argv.
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    args.emplace_back(argv[i]);
  return args;
}

std::optional<int> run_mode_without_client(int argc, char** argv) {
  switch (decide_process_mode(argc, argv)) {
    case ProcessMode::CrashSupervisor:
      // The supervisor gets every argument, and its result becomes the process's exit code.
      return run_crash_supervisor_mode(process_arguments(argc, argv));
    case ProcessMode::Help:
      // argv[0] is only read when argc is positive and the entry is not null.
      write_stdout(help_text(argc > 0 && argv[0] != nullptr ? argv[0] : ""));
      return 0;
    case ProcessMode::Version:
      write_stdout(version_text());
      return 0;
    case ProcessMode::Client:
      break;
  }
  return std::nullopt;
}

}  // namespace zvk
