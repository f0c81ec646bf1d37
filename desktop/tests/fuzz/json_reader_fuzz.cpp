// The strict JSON reader on arbitrary bytes: it must return a value or an error, never crash, and every
// value it accepts must be written back as text that it reads again to the same value.

#include "support/json_reader.h"
#include "support/json_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = zvk::read_json(text);
  if (!value.ok()) return 0;
  for (const bool pretty : {false, true}) {
    auto written = pretty ? zvk::write_json_pretty(*value) : zvk::write_json_compact(*value);
    if (!written.ok()) std::abort();
    auto again = zvk::read_json(*written);
    if (!again.ok() || *again != *value) std::abort();
  }
  return 0;
}
