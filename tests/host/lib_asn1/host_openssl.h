#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs the openssl command-line tool in a private temporary directory.
namespace openssl {
// DER produced by `openssl asn1parse -genconf` from the given configuration.
std::vector<uint8_t> genconf_der(const std::string &conf);
// The text `openssl asn1parse -inform DER` prints for der; the exit status
// goes to *status.
std::string asn1parse(const std::vector<uint8_t> &der, int *status);
} // namespace openssl
