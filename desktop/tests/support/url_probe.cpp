// url_probe: reads "input" or "input<TAB>base" lines and prints one JSON object a line with the URL API's
// getters, or {"failure":true}. With --form it reads a query text a line (one leading "?" dropped, as
// URLSearchParams does) and prints {"pairs":[[name,value],...],"serialized":"..."}.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/url.h"

namespace {

using nlohmann::ordered_json;

ordered_json probe_url(std::string_view line) {
  std::optional<zvk::Url> url;
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos)
    url = zvk::Url::parse(line);
  else
    url = zvk::Url::parse(line.substr(0, tab), line.substr(tab + 1));
  if (!url) return ordered_json{{"failure", true}};
  return ordered_json{
      {"href", url->href()},         {"origin", url->origin().serialize()},
      {"protocol", url->protocol()}, {"username", url->username()},
      {"password", url->password()}, {"host", url->host()},
      {"hostname", url->hostname()}, {"port", url->port()},
      {"pathname", url->pathname()}, {"search", url->search()},
      {"hash", url->hash()},
  };
}

ordered_json probe_form(std::string_view line) {
  if (!line.empty() && line.front() == '?') line.remove_prefix(1);
  const zvk::FormPairs pairs = zvk::parse_form_urlencoded(line);
  ordered_json list = ordered_json::array();
  for (const auto& [name, value] : pairs)
    list.push_back(ordered_json::array({name, value}));
  return ordered_json{{"pairs", std::move(list)}, {"serialized", zvk::serialize_form_urlencoded(pairs)}};
}

}  // namespace

int main(int argc, char** argv) {
  const bool form = argc > 1 && std::string_view(argv[1]) == "--form";
  if (argc > 2 || (argc == 2 && !form)) {
    std::cerr << "usage: url_probe [--form] < lines\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const ordered_json out = form ? probe_form(line) : probe_url(line);
    std::cout << out.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << '\n';
  }
  return 0;
}
