// The basic URL parser. It runs the standard's state machine but writes the
// serialisation straight into the href as it goes: components come out in href
// order, so "shorten the path" is a truncation and resolving against a base is a
// copy of a prefix of the base's href. One allocation for a typical address.
#include "platform/url/url.h"

#include <optional>

#include "platform/text/ascii.h"
#include "platform/text/utf8.h"
#include "platform/url/url_internal.h"

namespace ws {

using namespace url_detail;
using text::is_ascii_alpha;
using text::is_ascii_digit;

namespace {

// Other marks a non-special scheme; every other value is a special scheme, and File is routed
// through its own states.
enum class Kind : uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };

Kind classify(std::string_view s) {
  if (s == "http") return Kind::Http;
  if (s == "https") return Kind::Https;
  if (s == "ws") return Kind::Ws;
  if (s == "wss") return Kind::Wss;
  if (s == "ftp") return Kind::Ftp;
  if (s == "file") return Kind::File;
  return Kind::Other;
}

// -1 means there is no default port, so an explicit port on a non-special scheme is always kept.
int default_port(Kind k) {
  switch (k) {
    case Kind::Http:
    case Kind::Ws:
      return 80;
    case Kind::Https:
    case Kind::Wss:
      return 443;
    case Kind::Ftp:
      return 21;
    default:
      return -1;
  }
}

// Bytes that end a path segment.
constexpr EncodeSet PATH_STOP = EncodeSet{}.with("/?#");
// Backslash separates path segments only in special URLs.
constexpr EncodeSet SPECIAL_PATH_STOP = PATH_STOP.with("\\");

// Bytes the input scan stops at: tab, newline and the start of multi-byte UTF-8.
constexpr EncodeSet make_needs_cleaning() {
  EncodeSet s = EncodeSet{}.with("\t\n\r");
  // Every non-ASCII byte stops the fast scan, so clean_input can check that its UTF-8 sequence is
  // well formed.
  for (int c = 0x80; c < 256; ++c) s.bits[c] = true;
  return s;
}
constexpr EncodeSet NEEDS_CLEANING = make_needs_cleaning();

bool is_scheme_char(unsigned char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// True for a drive letter such as "C:" or "c|", either alone or followed by '/', '\\', '?' or '#'.
// "C:x" is false.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_dot(std::string_view s) {
  // The (c | 0x20) test makes "%2e" and "%2E" both count as ".".
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

// Matches "..", ".%2e", "%2e." and "%2e%2e", with the hex letter in either case.
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4)
    return (s[0] == '.' && is_dot(s.substr(1))) || (is_dot(s.substr(0, 3)) && s[3] == '.');
  return s.size() == 6 && is_dot(s.substr(0, 3)) && is_dot(s.substr(3));
}

// Trims C0 controls and spaces at both ends, drops tabs and newlines, and
// replaces ill-formed UTF-8 with U+FFFD. Copies only when something changes.
std::string_view clean_input(std::string_view in, std::string& storage) {
  while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
  while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
  // The scan finds the first byte that forces a copy. When no byte does, the returned view points
  // into the caller's input rather than into storage.
  size_t i = 0;
  for (; i < in.size(); ++i) {
    unsigned char c = in[i];
    if (!NEEDS_CLEANING.has(c)) continue;
    if (c == '\t' || c == '\n' || c == '\r') break;
    const text::DecodedCodePoint decoded = text::decode_utf8(in, i);
    if (!decoded.well_formed) break;
    // Skips the rest of a well-formed multi-byte sequence.
    i += decoded.length - 1;
  }
  if (i == in.size()) return in;
  // The reserve leaves slack for a few three-byte replacement characters.
  storage.reserve(in.size() + 8);
  storage.assign(in.substr(0, i));
  while (i < in.size()) {
    unsigned char c = in[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c < 0x80) {
      storage += static_cast<char>(c);
      ++i;
    } else {
      // Ill-formed sequences become U+FFFD, as the web decodes them.
      const text::DecodedCodePoint decoded = text::decode_utf8(in, i);
      if (decoded.well_formed)
        storage.append(in.substr(i, decoded.length));
      else
        storage += text::REPLACEMENT_CHARACTER_UTF8;
      i += decoded.length;
    }
  }
  // The returned view points into storage, which must outlive it.
  return storage;
}

}  // namespace

class UrlParser {
 public:
  // s_ may view storage_, and the href reserve covers the input plus a base href copied in full.
  UrlParser(std::string_view input, const Url* base) : base_(base) {
    s_ = clean_input(input, storage_);
    u_.href_.reserve(s_.size() + (base ? base->href_.size() : 0) + 8);
  }

  Result<Url> run();

 private:
  enum class State {
    SchemeStart,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
    Done,
    Failure,
  };

  // Returns -1 at the end of input, so character comparisons simply fail there.
  int c() const { return p_ < s_.size() ? static_cast<unsigned char>(s_[p_]) : -1; }
  std::string_view rest() const { return s_.substr(p_); }
  std::string& out() { return u_.href_; }
  bool special() const { return u_.special_; }
  // The current href length, which each offset field records when its component starts.
  uint32_t pos() const { return static_cast<uint32_t>(u_.href_.size()); }

  void set_kind(Kind k) {
    kind_ = k;
    u_.special_ = k != Kind::Other;
  }

  State scheme_start();
  State no_scheme();
  State relative();
  State relative_slash();
  State authority();
  State file();
  State file_slash();
  State file_host();
  State path_start();
  State path();
  State opaque_path();
  State query();
  State fragment();

  // A new authority starts with empty credentials and an empty host: the three offsets sit just
  // after "//" until authority() or the file states move them.
  void begin_authority() {
    out() += "//";
    u_.has_host_ = true;
    u_.user_end_ = u_.host_start_ = u_.host_end_ = pos();
  }
  void copy_base_scheme() {
    out().assign(base_->href_, 0, base_->scheme_end_ + 1);
    u_.scheme_end_ = base_->scheme_end_;
    set_kind(classify(base_->scheme()));
  }
  // Username, password, host and port of the base (the schemes are equal, so
  // the offsets carry over unchanged).
  void copy_base_authority() {
    if (!base_->has_host_) return;
    // Copies everything from after the scheme's ':' up to the base's path: "//", credentials, host
    // and port.
    out().append(base_->href_, base_->scheme_end_ + 1, base_->path_start_ - base_->scheme_end_ - 1);
    u_.has_host_ = true;
    u_.user_end_ = base_->user_end_;
    u_.host_start_ = base_->host_start_;
    u_.host_end_ = base_->host_end_;
    u_.port_ = base_->port_;
  }
  void copy_base_path() {
    u_.path_start_ = pos();
    out().append(base_->href_, base_->path_start_, base_->path_end() - base_->path_start_);
  }
  void copy_base_query() {
    if (base_->query_start_ == Url::NONE) return;
    uint32_t end =
        base_->fragment_start_ == Url::NONE ? base_->href_.size() : base_->fragment_start_;
    u_.query_start_ = pos();
    out().append(base_->href_, base_->query_start_, end - base_->query_start_);
  }
  // After the base's path was copied: the input's own query or fragment
  // follows, or it ends; otherwise (a path follows) the base's query is
  // dropped and the path is cut back to the base's, which the caller shortens.
  std::optional<State> after_base_path() {
    if (c() == '?') {
      ++p_;
      return State::Query;
    }
    copy_base_query();
    if (c() == '#') {
      ++p_;
      return State::Fragment;
    }
    // An empty input against a base therefore reproduces the base's href without its fragment.
    if (c() == -1) return State::Done;
    u_.query_start_ = Url::NONE;
    out().resize(u_.path_start_ + (base_->path_end() - base_->path_start_));
    return std::nullopt;
  }
  void shorten_path() {
    std::string& o = out();
    uint32_t start = u_.path_start_;
    if (o.size() == start) return;
    // A file path holding only a normalised drive letter, "/C:", is kept as it is.
    if (kind_ == Kind::File && o.size() - start == 3 &&
        is_normalized_drive_letter(std::string_view(o).substr(start + 1)))
      return;
    // Each path segment begins with '/' and nothing follows the path at this point, so the last
    // '/' starts the last segment: "/a/b" becomes "/a".
    o.resize(o.rfind('/'));
  }

  std::string storage_;
  std::string_view s_;
  size_t p_ = 0;
  const Url* base_;
  Url u_;
  Kind kind_ = Kind::Other;
};

// A scheme is an ASCII letter followed by letters, digits, '+', '-' or '.', ending at ':'. Without
// that ':', p_ stays 0 and the whole input is reread as relative.
UrlParser::State UrlParser::scheme_start() {
  size_t i = 0;
  if (c() != -1 && is_ascii_alpha(c())) {
    while (i < s_.size() && is_scheme_char(s_[i])) ++i;
  }
  if (i == 0 || i == s_.size() || s_[i] != ':') return State::NoScheme;
  out().append(s_.substr(0, i));  // the scheme is the href's first text
  // The href holds only the scheme at this point, so lower-casing all of it touches nothing else.
  text::make_ascii_lower(out());
  u_.scheme_end_ = pos();
  out() += ':';
  set_kind(classify(u_.scheme()));
  p_ = i + 1;
  if (kind_ == Kind::File) return State::File;
  if (special()) {
    if (base_ && base_->scheme() == u_.scheme()) return State::SpecialRelativeOrAuthority;
    return State::SpecialAuthoritySlashes;
  }
  // After a non-special scheme, "x:/..." may carry an authority or a path; anything else, such as
  // "mailto:a", is an opaque path.
  if (c() == '/') {
    ++p_;
    return State::PathOrAuthority;
  }
  return State::OpaquePath;
}

UrlParser::State UrlParser::no_scheme() {
  // Without a base nothing can be resolved, and an opaque base accepts only input starting with
  // '#'.
  if (!base_ || (base_->opaque_path_ && c() != '#')) return State::Failure;
  if (base_->opaque_path_) {
    // Same opaque path and query, new fragment.
    uint32_t end =
        base_->fragment_start_ == Url::NONE ? base_->href_.size() : base_->fragment_start_;
    out().assign(base_->href_, 0, end);
    u_.scheme_end_ = base_->scheme_end_;
    set_kind(classify(base_->scheme()));
    u_.opaque_path_ = true;
    u_.path_start_ = base_->path_start_;
    u_.query_start_ = base_->query_start_;
    ++p_;
    return State::Fragment;
  }
  if (base_->scheme() != "file") {
    copy_base_scheme();
    return State::Relative;
  }
  // A file base is not copied here; file() takes the base's host and path itself.
  out() = "file:";
  u_.scheme_end_ = 4;
  set_kind(Kind::File);
  return State::File;
}

UrlParser::State UrlParser::relative() {
  if (c() == '/' || (special() && c() == '\\')) {
    ++p_;
    return State::RelativeSlash;
  }
  // Without a leading slash the input is relative to the base's directory, so the base's authority
  // and path come first.
  copy_base_authority();
  copy_base_path();
  if (auto next = after_base_path()) return *next;
  shorten_path();
  return State::Path;
}

UrlParser::State UrlParser::relative_slash() {
  if (c() == '/' || (special() && c() == '\\')) {
    ++p_;
    return special() ? State::SpecialAuthorityIgnoreSlashes : State::Authority;
  }
  copy_base_authority();
  // A single slash keeps the base's authority but starts a fresh absolute path; path() writes the
  // '/' itself.
  u_.path_start_ = pos();
  return State::Path;
}

UrlParser::State UrlParser::authority() {
  begin_authority();
  const bool sp = special();
  size_t end = p_;
  while (end < s_.size()) {
    char ch = s_[end];
    if (ch == '/' || ch == '?' || ch == '#' || (sp && ch == '\\')) break;
    ++end;
  }
  std::string_view auth = s_.substr(p_, end - p_);
  // The last '@' splits credentials from host, so any earlier '@' belongs to the credentials.
  size_t at = auth.rfind('@');
  if (at != std::string_view::npos) {
    if (at + 1 == auth.size()) return State::Failure;  // credentials without a host
    std::string_view cred = auth.substr(0, at);
    size_t colon = cred.find(':');
    append_encoded(out(), cred.substr(0, colon), USERINFO_SET);
    u_.user_end_ = pos();
    // An empty password is left out together with its ':'.
    if (colon != std::string_view::npos && colon + 1 < cred.size()) {
      out() += ':';
      append_encoded(out(), cred.substr(colon + 1), USERINFO_SET);
    }
    if (pos() != u_.user_end_ || u_.user_end_ != u_.host_start_) out() += '@';
    auth.remove_prefix(at + 1);
  }

  // Host, then an optional port after a ':' outside brackets.
  bool in_brackets = false;
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < auth.size(); ++i) {
    if (auth[i] == '[') in_brackets = true;
    if (auth[i] == ']') in_brackets = false;
    if (auth[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host = auth.substr(0, colon);
  if (host.empty() && (sp || colon != std::string_view::npos)) return State::Failure;
  int port = -1;
  if (colon != std::string_view::npos) {
    std::string_view digits = auth.substr(colon + 1);
    long value = 0;
    for (char ch : digits) {
      if (!is_ascii_digit(ch)) return State::Failure;
      value = value * 10 + (ch - '0');
      if (value > 65535) return State::Failure;
    }
    if (!digits.empty() && value != default_port(kind_)) port = static_cast<int>(value);
  }
  // host_start_ is set again because credentials may have been written since begin_authority.
  u_.host_start_ = pos();
  if (parse_host(host, sp, out()) != HostResult::Ok) return State::Failure;
  u_.host_end_ = pos();
  if (port >= 0) {
    u_.port_ = port;
    out() += ':';
    out() += std::to_string(port);
  }
  p_ = end;
  return State::PathStart;
}

UrlParser::State UrlParser::file() {
  begin_authority();
  if (c() == '/' || c() == '\\') {
    ++p_;
    return State::FileSlash;
  }
  if (base_ && base_->scheme() == "file") {
    out().append(base_->hostname());
    u_.host_end_ = pos();
    copy_base_path();
    if (auto next = after_base_path()) return *next;
    // An input starting with a drive letter, like "C:/x", discards the base's whole path instead
    // of resolving against its directory.
    if (!starts_with_drive_letter(rest()))
      shorten_path();
    else
      out().resize(u_.path_start_);
    return State::Path;
  }
  u_.path_start_ = pos();
  return State::Path;
}

UrlParser::State UrlParser::file_slash() {
  if (c() == '/' || c() == '\\') {
    ++p_;
    return State::FileHost;
  }
  if (base_ && base_->scheme() == "file") {
    out().append(base_->hostname());
    u_.host_end_ = pos();
    u_.path_start_ = pos();
    std::string_view base_path = base_->view(base_->path_start_, base_->path_end());
    std::string_view first =
        base_path.empty() ? base_path : base_path.substr(1, base_path.find('/', 1) - 1);
    if (!starts_with_drive_letter(rest()) && is_normalized_drive_letter(first)) {
      out() += '/';
      out().append(first);
    }
    return State::Path;
  }
  u_.path_start_ = pos();
  return State::Path;
}

UrlParser::State UrlParser::file_host() {
  size_t end = p_;
  while (end < s_.size()) {
    char ch = s_[end];
    if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
    ++end;
  }
  std::string_view host = s_.substr(p_, end - p_);
  // p_ is left at the drive letter, so path() parses it as the first segment and turns '|' into
  // ':'.
  if (is_windows_drive_letter(host)) {
    // "file://C|/": the drive letter is the first path segment, not a host.
    u_.path_start_ = pos();
    return State::Path;
  }
  if (!host.empty()) {
    if (parse_host(host, true, out()) != HostResult::Ok) return State::Failure;
    if (std::string_view(out()).substr(u_.host_start_) == "localhost") out().resize(u_.host_start_);
    u_.host_end_ = pos();
  }
  p_ = end;
  return State::PathStart;
}

UrlParser::State UrlParser::path_start() {
  u_.path_start_ = pos();
  if (special()) {
    if (c() == '/' || c() == '\\') ++p_;
    return State::Path;
  }
  if (c() == '?') {
    ++p_;
    return State::Query;
  }
  if (c() == '#') {
    ++p_;
    return State::Fragment;
  }
  if (c() == -1) return State::Done;
  if (c() == '/') ++p_;
  return State::Path;
}

UrlParser::State UrlParser::path() {
  std::string& o = out();
  const bool sp = special();
  // seg is the offset of the '/' that begins the segment being built; the segment's text follows
  // it.
  size_t seg = o.size();
  o += '/';
  while (true) {
    int ch = c();
    bool slash = ch == '/' || (sp && ch == '\\');
    if (ch == -1 || slash || ch == '?' || ch == '#') {
      std::string_view segment(o.data() + seg + 1, o.size() - seg - 1);
      // For "/a/b/../c", the ".." segment and "b" are removed, leaving "/a" before "/c" is
      // appended. At the end of input, "/a/.." becomes "/" because a '/' is added when no slash
      // follows.
      if (is_double_dot(segment)) {
        o.resize(seg);
        shorten_path();
        if (!slash) o += '/';
      } else if (is_dot(segment)) {
        // A "." segment is dropped; a trailing one leaves its '/', so "/a/." becomes "/a/".
        o.resize(seg);
        if (!slash) o += '/';
      } else if (kind_ == Kind::File && seg == u_.path_start_ && is_windows_drive_letter(segment)) {
        o[seg + 2] = ':';
      }
      if (ch == -1) return State::Done;
      ++p_;
      if (slash) {
        seg = o.size();
        o += '/';
        continue;
      }
      return ch == '?' ? State::Query : State::Fragment;
    }
    // A run of ordinary characters up to the next delimiter, encoded in one go.
    const EncodeSet& stop = sp ? SPECIAL_PATH_STOP : PATH_STOP;
    size_t run = p_;
    while (run < s_.size() && !stop.has(static_cast<unsigned char>(s_[run]))) ++run;
    append_encoded(o, s_.substr(p_, run - p_), PATH_SET);
    p_ = run;
  }
}

UrlParser::State UrlParser::opaque_path() {
  u_.opaque_path_ = true;
  u_.path_start_ = pos();
  size_t end = p_;
  while (end < s_.size() && s_[end] != '?' && s_[end] != '#') ++end;
  append_encoded(out(), s_.substr(p_, end - p_), C0_SET);
  p_ = end;
  if (p_ == s_.size()) return State::Done;
  // A space before the query or fragment would be trimmed on reparsing.
  if (pos() > u_.path_start_ && out().back() == ' ') out().replace(out().size() - 1, 1, "%20");
  return s_[p_++] == '?' ? State::Query : State::Fragment;
}

UrlParser::State UrlParser::query() {
  u_.query_start_ = pos();
  out() += '?';
  // The query ends at the first '#'; any later '#' belongs to the fragment.
  size_t end = s_.find('#', p_);
  if (end == std::string_view::npos) end = s_.size();
  append_encoded(out(), s_.substr(p_, end - p_), special() ? SPECIAL_QUERY_SET : QUERY_SET);
  p_ = end;
  if (p_ == s_.size()) return State::Done;
  ++p_;
  return State::Fragment;
}

UrlParser::State UrlParser::fragment() {
  u_.fragment_start_ = pos();
  out() += '#';
  // The fragment takes the rest of the input, since no character ends it.
  append_encoded(out(), rest(), FRAGMENT_SET);
  p_ = s_.size();
  return State::Done;
}

Result<Url> UrlParser::run() {
  State st = State::SchemeStart;
  while (true) {
    switch (st) {
      case State::SchemeStart:
        st = scheme_start();
        break;
      case State::NoScheme:
        st = no_scheme();
        break;
      case State::SpecialRelativeOrAuthority:
        // "//" starts a new authority; otherwise input such as "http:foo" resolves against the
        // base.
        if (rest().substr(0, 2) == "//") {
          p_ += 2;
          st = State::SpecialAuthorityIgnoreSlashes;
        } else {
          st = State::Relative;
        }
        break;
      case State::PathOrAuthority:
        if (c() == '/') {
          ++p_;
          st = State::Authority;
        } else {
          u_.path_start_ = pos();
          st = State::Path;
        }
        break;
      case State::Relative:
        st = relative();
        break;
      case State::RelativeSlash:
        st = relative_slash();
        break;
      case State::SpecialAuthoritySlashes:
        if (rest().substr(0, 2) == "//") p_ += 2;
        st = State::SpecialAuthorityIgnoreSlashes;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        while (c() == '/' || c() == '\\') ++p_;
        st = State::Authority;
        break;
      case State::Authority:
        st = authority();
        break;
      case State::File:
        st = file();
        break;
      case State::FileSlash:
        st = file_slash();
        break;
      case State::FileHost:
        st = file_host();
        break;
      case State::PathStart:
        st = path_start();
        break;
      case State::Path:
        st = path();
        break;
      case State::OpaquePath:
        st = opaque_path();
        break;
      case State::Query:
        st = query();
        break;
      case State::Fragment:
        st = fragment();
        break;
      case State::Failure:
        return Error{"not a valid URL"};
      case State::Done: {
        // Input "x:/..//p" leaves the path "//p" with no host, and the insertion makes the href
        // "x:/.//p".
        if (!u_.opaque_path_ && u_.path_start_ < pos() && !u_.has_host_ &&
            std::string_view(out()).substr(u_.path_start_, 2) == "//") {
          // A path starting with an empty segment would read back as a host.
          out().insert(u_.path_start_, "/.");
          // Every later offset shifts by the two inserted bytes.
          u_.path_start_ += 2;
          if (u_.query_start_ != Url::NONE) u_.query_start_ += 2;
          if (u_.fragment_start_ != Url::NONE) u_.fragment_start_ += 2;
        }
        // Hostless URLs place all authority offsets just after the scheme's ':', so they stay
        // inside the href and delimit empty text.
        if (!u_.has_host_) u_.user_end_ = u_.host_start_ = u_.host_end_ = u_.scheme_end_ + 1;
        if (u_.path_start_ == 0) u_.path_start_ = pos();
        return std::move(u_);
      }
    }
  }
}

// ---- Url ----

uint32_t Url::path_end() const {
  if (query_start_ != NONE) return query_start_;
  if (fragment_start_ != NONE) return fragment_start_;
  return static_cast<uint32_t>(href_.size());
}

std::string_view Url::username() const {
  // +3 skips the scheme's ':' and the "//".
  return has_host_ ? view(scheme_end_ + 3, user_end_) : std::string_view();
}

std::string_view Url::password() const {
  // A password exists only when a ':' follows the username; ending at host_start_ - 1 leaves out
  // the '@'.
  if (!has_host_ || user_end_ >= host_start_ || href_[user_end_] != ':') return {};
  return view(user_end_ + 1, host_start_ - 1);
}

std::string_view Url::hostname() const {
  return has_host_ ? view(host_start_, host_end_) : std::string_view();
}

std::string_view Url::host_with_port() const {
  // With a port, the ':' and its digits lie between host_end_ and path_start_.
  return has_host_ ? view(host_start_, port_ >= 0 ? path_start_ : host_end_) : std::string_view();
}

std::string_view Url::port() const {
  return port_ >= 0 ? view(host_end_ + 1, path_start_) : std::string_view();
}

std::optional<uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<uint16_t>(port_);
}

std::string_view Url::pathname() const { return view(path_start_, path_end()); }

std::string_view Url::search() const {
  if (query_start_ == NONE) return {};
  uint32_t end = fragment_start_ == NONE ? href_.size() : fragment_start_;
  // A query of just "?" gives an empty search, as a lone "#" gives an empty hash.
  return end - query_start_ <= 1 ? std::string_view() : view(query_start_, end);
}

std::string_view Url::hash() const {
  if (fragment_start_ == NONE || href_.size() - fragment_start_ <= 1) return {};
  return view(fragment_start_, href_.size());
}

// Without a base, any relative input fails in no_scheme.
Result<Url> parse_url(std::string_view input) { return UrlParser(input, nullptr).run(); }

Result<Url> parse_url(std::string_view input, const Url& base) {
  return UrlParser(input, &base).run();
}

std::string_view url_scheme(const Url& url) { return url.scheme(); }

std::optional<std::string_view> url_host(const Url& url) {
  if (!url.has_host()) return std::nullopt;
  return url.hostname();
}

std::string_view url_path(const Url& url) { return url.pathname(); }

std::string_view url_text(const Url& url) { return url.href(); }

}  // namespace ws
