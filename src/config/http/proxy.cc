/*
 * Decides, for one request, between a direct connection and a proxy URL. proxyForUrl turns the URL
 * into a Target, settles loopback hosts at once, picks the proxy variable by scheme and only then
 * lets bypassesProxy walk the NO_PROXY list. Addresses are compared as bytes and names as
 * lower-case text, so both sides are normalised before matchesEntry sees them. A URL that cannot
 * be read leads to a direct connection, while an entry that cannot be read matches nothing and
 * leaves the proxy in use. Only proxyVariablesFromEnvironment touches the process environment.
 */
#include "config/http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <boost/url.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "base/ascii.h"
#include "base/text.h"

namespace fernhollow::config::http {
namespace {

struct IpAddress {
  int family = AF_INET;                   // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};  // the first 4 for AF_INET
  int bits() const { return family == AF_INET ? 32 : 128; }
};

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is taken as the IPv4 address, so that either
// spelling of a host matches an entry written in the other.
std::optional<IpAddress> parseIp(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  ip.family = AF_INET6;
  constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    IpAddress v4;
    std::memcpy(v4.bytes.data(), ip.bytes.data() + 12, 4);
    return v4;
  }
  return ip;
}

// Compares the first bits of two addresses, whole bytes first and then the rest under a mask. bits
// must not exceed the size of the family; 0 matches any two addresses of one family.
bool samePrefix(const IpAddress& a, const IpAddress& b, int bits) {
  if (a.family != b.family) return false;
  const int whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), static_cast<std::size_t>(whole)) != 0) {
    return false;
  }
  const int rest = bits % 8;
  // Must come before bytes[whole] is read: at 128 bits whole is 16, one past the end of the array.
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

bool isLoopback(std::string_view host, const std::optional<IpAddress>& ip) {
  if (host == "localhost") return true;
  if (!ip) return false;
  if (ip->family == AF_INET) return ip->bytes[0] == 127;
  IpAddress one;
  one.family = AF_INET6;
  one.bytes[15] = 1;
  return samePrefix(*ip, one, 128);
}

// A decimal number of at most five digits up to max.
std::optional<unsigned> parseNumber(std::string_view text, unsigned max) {
  // Five digits keep n at 99999 or less, so the sum below cannot overflow.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > max) return std::nullopt;
  return n;
}

std::optional<unsigned> parsePort(std::string_view text) { return parseNumber(text, 65535); }

struct Target {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address without brackets
  unsigned port = 0;   // the scheme's default when the URL names none
  std::optional<IpAddress> ip;
};

std::optional<Target> parseTarget(std::string_view url) {
  try {
    const auto parsed = boost::urls::parse_uri(url);
    // A URI such as "http:/x" parses but names no host to decide on.
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    Target target;
    target.scheme = base::asciiLowerCopy(parsed->scheme());
    if (target.scheme == "http") {
      target.port = 80;
    } else if (target.scheme == "https") {
      target.port = 443;
    } else {
      return std::nullopt;
    }
    if (!parsed->port().empty()) {
      const auto port = parsePort(parsed->port());
      if (!port) return std::nullopt;
      target.port = *port;
    }
    const auto type = parsed->host_type();
    // host_address leaves off the brackets of an IPv6 address, which inet_pton would reject.
    target.host = type == boost::urls::host_type::ipv4 || type == boost::urls::host_type::ipv6
                      ? std::string(parsed->host_address())
                      : base::asciiLowerCopy(parsed->host());
    target.ip = parseIp(target.host);
    return target;
  } catch (const std::exception&) {
    return std::nullopt;  // Boost.URL throws on allocation failures and size limits
  }
}

// A NO_PROXY entry split into host and port: "name", "name:port", "v4:port", a bare
// "v6", "[v6]" and "[v6]:port". An empty port, as in "name:", matches every port.
struct HostPort {
  std::string_view host;
  std::optional<unsigned> port;
};

// The host in the result is a view into entry, so entry must outlive it.
std::optional<HostPort> splitHostPort(std::string_view entry) {
  std::string_view host = entry;
  std::optional<std::string_view> port;
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = entry.substr(1, close - 1);
    const std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      port = rest.substr(1);
    }
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    // A bare IPv6 address has two colons or more, so it never gets here and stays whole.
    const std::size_t colon = entry.find(':');
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
  if (!port || port->empty()) return HostPort{host, std::nullopt};
  const auto number = parsePort(*port);
  // A bad port spoils the whole entry: "config.test:http" matches nothing rather than every port.
  if (!number) return std::nullopt;
  return HostPort{host, number};
}

// The entry must contain a slash; without one, slash + 1 would wrap to 0 and the whole text would
// be read as the bit count.
bool matchesCidr(std::string_view entry, const Target& target) {
  const std::size_t slash = entry.find('/');
  const auto network = parseIp(entry.substr(0, slash));
  if (!network || !target.ip) return false;
  const auto bits = parseNumber(entry.substr(slash + 1), static_cast<unsigned>(network->bits()));
  return bits && samePrefix(*network, *target.ip, static_cast<int>(*bits));
}

bool matchesEntry(std::string_view entry, const Target& target) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string_view::npos) return matchesCidr(entry, target);
  const auto split = splitHostPort(entry);
  if (!split || split->host.empty()) return false;
  if (split->port && *split->port != target.port) return false;
  if (const auto ip = parseIp(split->host)) {
    return target.ip && samePrefix(*ip, *target.ip, ip->bits());
  }
  if (target.ip) return false;
  std::string_view domain = split->host;
  // Leaves the dot in place, so "*.config.test" goes on as ".config.test".
  if (domain.starts_with("*.")) domain.remove_prefix(1);
  if (domain.starts_with('.')) return target.host.ends_with(domain);
  // Equality is ruled out first, so a host that ends with domain is longer and the index stays in
  // range. For "a.config.test" and "config.test" it is 13 - 11 - 1 = 1, the dot; for
  // "myconfig.test" it finds a "y".
  return target.host == domain || (target.host.ends_with(domain) &&
                                   target.host[target.host.size() - domain.size() - 1] == '.');
}

bool bypassesProxy(std::string_view noProxy, const Target& target) {
  while (true) {
    const std::size_t comma = noProxy.find(',');
    const std::string entry = base::asciiLowerCopy(base::trimSpace(noProxy.substr(0, comma)));
    if (!entry.empty() && matchesEntry(entry, target)) return true;
    // Checked after the match, so that the last entry, which has no comma behind it, is still
    // tried.
    if (comma == std::string_view::npos) return false;
    noProxy.remove_prefix(comma + 1);
  }
}

// Upper case first; an empty value counts as absent, as it does for other HTTP clients.
std::string_view variable(const ProxyVariables& variables, std::string_view upper,
                          std::string_view lower) {
  // The result is a view into the map, which must outlive it.
  for (std::string_view name : {upper, lower}) {
    const auto it = variables.find(name);
    if (it != variables.end() && !it->second.empty()) return it->second;
  }
  return {};
}

constexpr const char* kVariableNames[] = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                          "https_proxy", "NO_PROXY",   "no_proxy"};

}  // namespace

ProxyVariables proxyVariablesFromEnvironment() {
  ProxyVariables variables;
  for (const char* name : kVariableNames) {
    // getenv gives null for an unset name, which is left out; a name set to nothing is stored
    // empty and skipped later by variable().
    if (const char* value = std::getenv(name)) variables.emplace(name, value);
  }
  return variables;
}

std::string proxyForUrl(std::string_view url, const ProxyVariables& variables) {
  const auto target = parseTarget(url);
  if (!target || isLoopback(target->host, target->ip)) return "";
  const std::string_view proxy = target->scheme == "https"
                                     ? variable(variables, "HTTPS_PROXY", "https_proxy")
                                     : variable(variables, "HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return "";
  if (bypassesProxy(variable(variables, "NO_PROXY", "no_proxy"), *target)) return "";
  // "host:port" would parse as a URL of scheme "host", so only "://" marks a scheme.
  return proxy.find("://") != std::string_view::npos ? std::string(proxy)
                                                     : "http://" + std::string(proxy);
}

}  // namespace fernhollow::config::http
