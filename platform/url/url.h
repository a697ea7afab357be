// Absolute URLs as web pages see them: the basic URL parser and serializer of the
// WHATWG URL Standard (special and non-special schemes, relative resolution, IDNA
// through UTS #46, IPv4/IPv6 and opaque hosts, file URLs, opaque paths).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace ws {

// A parsed absolute URL. It keeps its serialisation (the href, always ASCII) and
// the offsets of its components in it, so copies are one string and a few numbers
// and every getter is a view into the href.
class Url {
 public:
  // The getters mirror the web's URL object: protocol ends in ":", search starts
  // with "?" and hash with "#" unless they are empty.
  std::string_view href() const { return href_; }
  std::string_view protocol() const { return view(0, scheme_end_ + 1); }
  std::string_view scheme() const { return view(0, scheme_end_); }
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host_with_port() const;  // hostname and ":port" (the web's URL.host)
  std::string_view hostname() const;        // IPv6 in brackets; empty when the host is null
  std::string_view port() const;            // decimal text; empty when null or the default
  std::string_view pathname() const;        // serialised path (opaque: text after the colon)
  std::string_view search() const;
  std::string_view hash() const;

  bool has_host() const { return has_host_; }
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return special_; }
  std::optional<uint16_t> port_number() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  static constexpr uint32_t NONE = UINT32_MAX;

  std::string_view view(uint32_t from, uint32_t to) const {
    return std::string_view(href_).substr(from, to - from);
  }
  uint32_t path_end() const;

  // href_ = scheme ":" ["//" [user [":" pass] "@"] host [":" port]] ["/."] path
  //         ["?" query] ["#" fragment]
  std::string href_;
  uint32_t scheme_end_ = 0;         // index of the ':' after the scheme
  uint32_t user_end_ = 0;           // username is [scheme_end_ + 3, user_end_)
  uint32_t host_start_ = 0;         // first byte of the host (after '@')
  uint32_t host_end_ = 0;           // one past the host; a ':' and the port may follow
  uint32_t path_start_ = 0;         // first byte of the path (after any "/.")
  uint32_t query_start_ = NONE;     // index of '?'
  uint32_t fragment_start_ = NONE;  // index of '#'
  int32_t port_ = -1;
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Parses an absolute URL; anything else (relative text, bad hosts, bad ports) is an error.
Result<Url> parse_url(std::string_view input);
// Parses input against base, so relative references resolve.
Result<Url> parse_url(std::string_view input, const Url& base);

// Views into the URL, valid while it lives.
std::string_view url_scheme(const Url& url);               // lower case, without ":"
std::optional<std::string_view> url_host(const Url& url);  // serialised host; none when null
std::string_view url_path(const Url& url);  // serialised path; opaque: text after the colon
std::string_view url_text(const Url& url);  // the href

}  // namespace ws
