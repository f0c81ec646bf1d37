#pragma once

// A shell plug-in. Plug-ins are registered with the builder in order; every hook runs on the main
// thread, plug-ins in registration order, before the application's own handler of the same event.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/run_event.h"
#include "support/result.h"

namespace zvk::shell {

class App;
class Window;
struct PageLoad;

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The name under which the static configuration gives its settings ("deep-link").
  virtual std::string_view name() const = 0;
  // When the application is built, before the loop runs; `config` is the plug-in's configuration entry
  // (null when it has none). An error fails the build.
  virtual Status initialize(App& app, const nlohmann::json& config);
  virtual void on_window_created(Window& window);
  virtual void on_page_load(Window& window, const PageLoad& load);
  virtual void on_run_event(App& app, RunEvent& event);
  // A second start of the application handed over its arguments (argument 0 included) and working folder.
  virtual void on_second_instance(App& app, const std::vector<std::string>& args,
                                  const std::string& working_dir);
  // The system opened URLs with the application (links of any scheme; each plug-in keeps its own).
  virtual void on_deep_links(App& app, const std::vector<std::string>& urls);
};

}  // namespace zvk::shell
