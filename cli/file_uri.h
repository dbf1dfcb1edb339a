// file:// URIs for local paths, as desktop thumbnail caches name their sources: the path's bytes
// with everything but the characters a URI path may hold percent-encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pixmora::cli {

// "file://" and Path (absolute) with every byte outside the URI path characters (letters, digits,
// "-_.!~*'()", "/:@&=+$,") written as %XX in upper-case hex.
std::string FileUriOfPath(std::string_view Path);

// The local path of Text: Text itself when it does not start with "file:", else the
// percent-decoded path of a file:///path or file://localhost/path URI. Nothing for another host,
// a malformed escape, an encoded NUL or an empty path.
std::optional<std::string> PathOfFileArgument(std::string_view Text);

}  // namespace pixmora::cli
