#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace krel::metrics {

// The path the endpoint serves.
inline constexpr std::string_view kMetricsPath = "/metrics";

// Where the head of an HTTP request ends in what a client sent so far: the
// offset just past its blank line; none while the blank line has not come.
std::optional<std::size_t> RequestHeadEnd(std::string_view received);

// The whole HTTP reply to the request head `head`: the series (from
// `metrics_text`, asked only for a GET of kMetricsPath) or a short error
// reply. Every reply closes the connection.
std::string ScrapeReply(std::string_view head, const std::function<std::string()>& metrics_text);

// The reply to a client whose request head passed the size limit.
std::string HeadTooLargeReply();

}  // namespace krel::metrics
