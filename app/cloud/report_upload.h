#pragma once
// The report upload's body: a consent field and the archive, as
// multipart/form-data.
#include <string>
#include <string_view>

namespace app {

// A fresh random UUID (version 4) in upper-case canonical text, 36
// characters; empty when no random bytes could be had.
std::string random_boundary();

// "--B\r\nContent-Disposition: form-data; name=\"consent\"\r\n\r\n1\r\n"
// "--B\r\nContent-Disposition: form-data; name=\"report\"; filename=\"F\"\r\n"
// "Content-Type: application/zip\r\n\r\n" ZIP "\r\n--B--\r\n"
// The file name stands unescaped: report names are letters, digits, "-" and ".".
std::string upload_body(std::string_view boundary, std::string_view filename, std::string_view zip);

}  // namespace app
