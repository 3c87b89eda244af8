// The pieces the notification texts are made of; shared by format.cc and its tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "find/file_sizes.h"

namespace backup_monitor {

// Replaces & ' < > " with &amp; &#39; &lt; &gt; &#34;, and CR and LF with &#13; and &#10;, in
// one left-to-right pass.
std::string HtmlEscape(std::string_view text);

// The HTML listing of `files`, each with its size, or with the error that kept it from being
// read; "No files found" for an empty list. Paths and error texts are HTML-escaped.
std::string formatFileList(const std::vector<FileSize>& files);

// The items joined by `sep`, or `emptyMsg` for an empty list. A non-empty list is logged as
// "[item item ...] sep" with the items as given. With `escape_items` each item is HTML-escaped
// in the joined result (never in the log line), so the separator can stay markup.
std::string joinOrEmpty(const std::vector<std::string>& items, std::string_view sep,
                        std::string_view emptyMsg, bool escape_items = false);

// The two e-mail bodies, with one "%s" or "%d" per value, filled in order by FillLayout.
// Alert: instance, timestamp, errors fragment, small-files fragment, file listing.
// Status: instance, timestamp, file count, file listing.
extern const std::string_view kAlertBodyLayout;
extern const std::string_view kInfoBodyLayout;

// Puts `values` in place of the layout's placeholders, in order, each value unchanged.
std::string FillLayout(std::string_view layout, const std::vector<std::string_view>& values);

}  // namespace backup_monitor
