/*
 * Checks proxyForUrl through tables of URL, variables and expected proxy. Every case passes its
 * own map, so the results do not depend on the environment of the machine running the tests, and
 * proxyVariablesFromEnvironment is not called here. expectCases runs each table. The tests follow
 * the order of the decision's rules: the variable for the scheme, the loopback exception, the
 * NO_PROXY list, and last the URLs for which no proxy is chosen.
 */
#include "config/http/proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fernhollow::config::http {
namespace {

// Carries its own scheme, so proxyForUrl returns it unchanged and the cases can compare against
// the same constant.
constexpr const char* kProxy = "http://proxy.test:3128";

// One row of a table. The fields are filled by position, so their order matters to every table
// below.
struct ProxyCase {
  std::string url;
  ProxyVariables variables;
  std::string expected;  // "" for a direct connection
};

// Runs all rows even when some fail, because EXPECT_EQ records a failure and goes on.
void expectCases(const std::vector<ProxyCase>& cases) {
  for (const ProxyCase& c : cases) {
    std::string env;
    // Collects the variables as text, since a URL alone would not tell apart the many rows that
    // share one.
    for (const auto& [name, value] : c.variables) env += " " + name + "=" + value;
    EXPECT_EQ(proxyForUrl(c.url, c.variables), c.expected) << c.url << " with" << env;
  }
}

TEST(ProxyForUrl, ChoosesTheVariableOfTheScheme) {
  expectCases({
      {"http://config.test/cfg.ini", {}, ""},
      {"http://config.test/cfg.ini", {{"HTTP_PROXY", kProxy}}, kProxy},
      {"http://config.test/cfg.ini", {{"http_proxy", kProxy}}, kProxy},
      {"https://config.test/cfg.ini", {{"HTTPS_PROXY", kProxy}}, kProxy},
      {"https://config.test/cfg.ini", {{"https_proxy", kProxy}}, kProxy},
      {"HTTPS://config.test/cfg.ini", {{"HTTPS_PROXY", kProxy}}, kProxy},
      // Each scheme has its own variable only.
      {"https://config.test/cfg.ini", {{"HTTP_PROXY", kProxy}, {"http_proxy", kProxy}}, ""},
      {"http://config.test/cfg.ini", {{"HTTPS_PROXY", kProxy}, {"https_proxy", kProxy}}, ""},
      {"http://config.test/cfg.ini", {{"ALL_PROXY", kProxy}, {"all_proxy", kProxy}}, ""},
      {"http://config.test/cfg.ini", {{"Http_Proxy", kProxy}}, ""},
      // Upper case first; an empty value counts as absent.
      {"http://config.test/",
       {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}},
       "http://upper:1"},
      {"https://config.test/",
       {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}},
       "http://upper:1"},
      {"http://config.test/",
       {{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:2"}},
       "http://lower:2"},
      {"http://config.test/", {{"HTTP_PROXY", ""}}, ""},
      // A value without a scheme means http://; any other scheme is kept.
      {"http://config.test/", {{"HTTP_PROXY", "proxy.test:3128"}}, "http://proxy.test:3128"},
      {"http://config.test/", {{"HTTP_PROXY", "127.0.0.1:3128"}}, "http://127.0.0.1:3128"},
      {"https://config.test/", {{"HTTPS_PROXY", "https://p:8443"}}, "https://p:8443"},
      {"https://config.test/", {{"HTTPS_PROXY", "socks5://p:1080"}}, "socks5://p:1080"},
      {"http://config.test/", {{"HTTP_PROXY", "http://user:pw@p:1"}}, "http://user:pw@p:1"},
  });
}

TEST(ProxyForUrl, LoopbackNeverProxied) {
  // Both variables are set and NO_PROXY is not, so an empty result for a valid http or https URL
  // can only come from the loopback rule.
  const ProxyVariables all = {{"HTTP_PROXY", kProxy}, {"HTTPS_PROXY", kProxy}};
  expectCases({
      {"http://localhost/cfg.ini", all, ""},
      {"https://LOCALHOST:8443/cfg.ini", all, ""},
      {"http://127.0.0.1:8080/cfg.ini", all, ""},
      {"http://127.255.3.4/cfg.ini", all, ""},
      {"http://[::1]:8080/cfg.ini", all, ""},
      {"http://[0:0:0:0:0:0:0:1]/cfg.ini", all, ""},
      {"http://[::ffff:127.0.0.1]/cfg.ini", all, ""},
      // Close to loopback, but not.
      {"http://128.0.0.1/cfg.ini", all, kProxy},
      {"http://[::2]/cfg.ini", all, kProxy},
      {"http://localhost.test/cfg.ini", all, kProxy},
      {"http://mylocalhost/cfg.ini", all, kProxy},
  });
}

TEST(ProxyForUrl, NoProxyEntries) {
  // Builds variables in which both schemes have a proxy, so a row's result depends on the list
  // alone. name selects the spelling of the variable; it must differ from the two proxy names,
  // because a map keeps the first of two equal keys and would drop the list.
  const auto with = [](std::string noProxy, std::string name = "NO_PROXY") {
    return ProxyVariables{{"HTTP_PROXY", kProxy}, {"HTTPS_PROXY", kProxy}, {name, noProxy}};
  };
  // Most rules come as a pair, one row that bypasses the proxy and a close one that does not. With
  // 2001:db8::/32 the first four bytes are compared: 2001:db8:1::5 shares them, while 2001:db9::5
  // differs in the fourth. The port rows rely on the default port in Target, so "config.test:80"
  // matches the http URL without a port but not the https one, whose port is 443. In the last rows
  // a filled NO_PROXY hides no_proxy, and an empty one does not.
  expectCases({
      // "*" matches every host, but only as an entry of its own.
      {"http://config.test/", with("*"), ""},
      {"https://10.1.2.3/", with(" * "), ""},
      {"http://config.test/", with("*test"), kProxy},
      // A name matches itself and its subdomains, not other names ending alike.
      {"http://config.test/", with("config.test"), ""},
      {"http://a.b.config.test/", with("config.test"), ""},
      {"http://myconfig.test/", with("config.test"), kProxy},
      {"http://config.test.org/", with("config.test"), kProxy},
      {"http://Config.TEST/", with("config.test"), ""},
      {"http://config.test/", with("CONFIG.Test"), ""},
      // A leading "." (or "*.") matches subdomains only.
      {"http://config.test/", with(".test"), ""},
      {"http://test/", with(".test"), kProxy},
      {"http://a.config.test/", with(".config.test"), ""},
      {"http://config.test/", with(".config.test"), kProxy},
      {"http://a.config.test/", with("*.config.test"), ""},
      {"http://config.test/", with("*.config.test"), kProxy},
      // IP addresses, compared as addresses; a name entry never matches an address.
      {"http://10.1.2.3/", with("10.1.2.3"), ""},
      {"http://10.1.2.4/", with("10.1.2.3"), kProxy},
      {"http://10.1.2.3/", with("2.3"), kProxy},
      {"http://[2001:db8::1]/", with("2001:db8::1"), ""},
      {"http://[2001:db8::1]/", with("2001:DB8:0:0::1"), ""},
      {"http://[2001:db8::1]/", with("[2001:db8::1]"), ""},
      {"http://[2001:db8::2]/", with("2001:db8::1"), kProxy},
      {"http://[::ffff:10.1.2.3]/", with("10.1.2.3"), ""},
      // CIDR blocks.
      {"http://10.1.2.3/", with("10.0.0.0/8"), ""},
      {"http://11.1.2.3/", with("10.0.0.0/8"), kProxy},
      {"http://192.168.7.200/", with("192.168.7.128/25"), ""},
      {"http://192.168.7.127/", with("192.168.7.128/25"), kProxy},
      {"http://8.8.8.8/", with("0.0.0.0/0"), ""},
      {"http://[2001:db8:1::5]/", with("2001:db8::/32"), ""},
      {"http://[2001:db9::5]/", with("2001:db8::/32"), kProxy},
      {"http://10.1.2.3/", with("2001:db8::/32"), kProxy},
      {"http://config.test/", with("10.0.0.0/8"), kProxy},
      {"http://10.1.2.3/", with("10.0.0.0/33"), kProxy},
      {"http://10.1.2.3/", with("10.0.0.0/x"), kProxy},
      // An entry with a port matches that port only; the scheme gives the default port.
      {"http://config.test:8080/", with("config.test:8080"), ""},
      {"http://config.test:8081/", with("config.test:8080"), kProxy},
      {"http://config.test/", with("config.test:80"), ""},
      {"https://config.test/", with("config.test:443"), ""},
      {"https://config.test/", with("config.test:80"), kProxy},
      {"http://a.config.test:8080/", with(".config.test:8080"), ""},
      {"http://10.1.2.3:8080/", with("10.1.2.3:8080"), ""},
      {"http://10.1.2.3:9090/", with("10.1.2.3:8080"), kProxy},
      {"http://[2001:db8::1]:8080/", with("[2001:db8::1]:8080"), ""},
      {"http://[2001:db8::1]:9090/", with("[2001:db8::1]:8080"), kProxy},
      {"http://config.test:9090/", with("config.test:"), ""},
      {"http://config.test/", with("config.test:http"), kProxy},
      // A list: entries trimmed, empty ones ignored.
      {"http://config.test/", with("a.test, config.test ,b.test"), ""},
      {"http://config.test/", with(" ,, \tconfig.test\t,"), ""},
      {"http://config.test/", with(",,"), kProxy},
      {"http://config.test/", with("a.test,b.test"), kProxy},
      {"http://config.test/", with("config test"), kProxy},
      // Lower case too, and upper case first.
      {"http://config.test/", with("config.test", "no_proxy"), ""},
      {"http://config.test/",
       {{"HTTP_PROXY", kProxy}, {"NO_PROXY", "other.test"}, {"no_proxy", "config.test"}},
       kProxy},
      {"http://config.test/",
       {{"HTTP_PROXY", kProxy}, {"NO_PROXY", ""}, {"no_proxy", "config.test"}},
       ""},
  });
}

TEST(ProxyForUrl, UrlsWithoutAProxyDecision) {
  // With both proxies set, an empty result shows that the URL was turned down, not that a variable
  // was missing.
  const ProxyVariables all = {{"HTTP_PROXY", kProxy}, {"HTTPS_PROXY", kProxy}};
  // The port 99999 has five digits and so passes the length check in parseNumber, but exceeds
  // 65535. The ftp URL parses well and is dropped for its scheme.
  expectCases({
      {"ftp://config.test/cfg.ini", all, ""},
      {"not a url", all, ""},
      {"http://config.test:99999/", all, ""},
      {"", all, ""},
  });
}

}  // namespace
}  // namespace fernhollow::config::http
