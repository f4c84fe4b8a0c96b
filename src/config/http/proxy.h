// Choosing the proxy for one HTTP request from the proxy variables of the environment.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace fernhollow::config::http {

// The proxy variables present in an environment, by name (HTTP_PROXY, http_proxy,
// HTTPS_PROXY, https_proxy, NO_PROXY, no_proxy); absent names are missing.
using ProxyVariables = std::map<std::string, std::string, std::less<>>;

// The six proxy variables of this process's environment.
ProxyVariables proxyVariablesFromEnvironment();

// The proxy URL for a request of url, or "" to connect directly.
//
// The proxy is HTTP_PROXY (http URLs) or HTTPS_PROXY (https URLs), each in upper case
// first, then lower case; an empty value counts as absent, and a value without a scheme
// means http://. NO_PROXY (the same way) is a comma-separated list: "*" matches every
// host, "name" the name and its subdomains, ".name" its subdomains only, an IP address
// itself, "address/bits" a CIDR block, and any entry but a block may end in ":port" to
// match that port only ("[v6]:port" for IPv6). localhost and loopback addresses are never
// proxied, nor is a url that does not parse.
std::string proxyForUrl(std::string_view url, const ProxyVariables& variables);

}  // namespace fernhollow::config::http
