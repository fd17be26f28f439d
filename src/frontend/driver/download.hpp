// Inputs given as web addresses: the name a download is saved under, and the download itself.
#pragma once

#include <string>
#include <string_view>

namespace quvenor::frontend::driver {

// An input word holding "://" anywhere names an address.
bool is_address(std::string_view word);

// The base name that `url` is saved under in the current folder: the file name its reply to a
// HEAD request declares, else the part of the address after its last "/" (query included),
// either reduced to its last path component. Only http and https are used, redirects included
// (at most 10), with certificates checked and no time limit; Ctrl-C interrupts. Failures
// (core::OSError): "URL cannot be opened: <url>" when the scheme is another or the request fails
// or is answered with an error status; "URL gives no usable file name: <url>" for a name that is
// empty, "." or "..", or holds a control character.
std::string download_name(const std::string& url);

// Downloads `url` with a GET into `fname` (replaced whole; the bytes stream through a temporary
// file in the same folder, so a failed download leaves `fname` as it was). An error status
// fails as "HTTP Error <status>: <reason>"; a broken transfer with the HTTP client's reason.
void download(const std::string& url, const std::string& fname);

}  // namespace quvenor::frontend::driver
