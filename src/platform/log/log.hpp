#pragma once
// Two outputs: the application log on standard error, each line stamped with the local date and time
// ("YYYY/MM/DD HH:MM:SS "), and plain diagnostics on standard output. Every line leaves in one write so
// that lines of different threads and processes never interleave.
#include <fmt/format.h>

#include <string_view>

namespace logging {

void app_line(std::string_view text);
void out_text(std::string_view text);

template <typename... Args>
void app(fmt::format_string<Args...> format, Args&&... args) {
  app_line(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the text exactly as given (no stamp, no newline added).
template <typename... Args>
void out(fmt::format_string<Args...> format, Args&&... args) {
  out_text(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace logging
