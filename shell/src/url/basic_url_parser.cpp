// The basic URL parser: the state machine of the URL Standard, run without a
// state override. Each case below is one state, in the standard's order.
#include <algorithm>

#include "url/url_internal.h"

namespace tovaren::url {

using namespace detail;

namespace {

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// A single-dot URL path segment.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || ascii_lowercase(s) == "%2e";
}

// A double-dot URL path segment.
bool is_double_dot_segment(std::string_view s) {
  const std::string lower = ascii_lowercase(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// "Starts with a Windows drive letter", on the code points from `at` on.
bool starts_with_windows_drive_letter(const std::u32string& input, std::size_t at) {
  if (at + 2 > input.size()) return false;
  if (!is_ascii_alpha(input[at]) || (input[at + 1] != ':' && input[at + 1] != '|')) return false;
  if (at + 2 == input.size()) return true;
  const char32_t third = input[at + 2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Shorten a URL's path.
void shorten_path(Url& url) {
  auto& path = url.path_segments_;
  if (url.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

void set_host(Url& url, Host host) {
  url.host_kind_ = host.kind;
  url.host_text_ = std::move(host.text);
  url.ipv4_ = host.ipv4;
  std::copy(std::begin(host.ipv6), std::end(host.ipv6), std::begin(url.ipv6_));
  if ((url.host_kind_ == Url::HostKind::Opaque || url.host_kind_ == Url::HostKind::Domain) &&
      url.host_text_.empty()) {
    url.host_kind_ = Url::HostKind::Empty;
  }
}

void set_empty_host(Url& url) {
  url.host_kind_ = Url::HostKind::Empty;
  url.host_text_.clear();
}

void copy_host(Url& url, const Url& from) {
  url.host_kind_ = from.host_kind_;
  url.host_text_ = from.host_text_;
  url.ipv4_ = from.ipv4_;
  std::copy(std::begin(from.ipv6_), std::end(from.ipv6_), std::begin(url.ipv6_));
}

// Code points of a UTF-8 buffer.
std::size_t code_point_length(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }));
}

}  // namespace

Result<Url> Url::parse(std::string_view raw_input, const Url* base) {
  const auto failure = [](const char* why) { return Result<Url>::failure(why); };
  Url url;

  // Remove leading and trailing C0 control or space, then every ASCII tab or
  // newline.
  std::u32string input = utf8_decode(raw_input);
  {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && is_c0_control_or_space(input[begin])) ++begin;
    while (end > begin && is_c0_control_or_space(input[end - 1])) --end;
    input = input.substr(begin, end - begin);
    std::erase_if(input, is_ascii_tab_or_newline);
  }

  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // The pointer may go one before the start ("decrease pointer by 1" at the
  // first code point), so it is signed.
  std::ptrdiff_t pointer = 0;
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  const auto remaining_starts_with = [&](std::u32string_view what) {
    const std::ptrdiff_t from = pointer + 1;
    if (from > size) return false;
    return std::u32string_view(input).substr(static_cast<std::size_t>(from)).starts_with(what);
  };

  for (;; ++pointer) {
    const char32_t c = (pointer >= 0 && pointer < size) ? input[static_cast<std::size_t>(pointer)] : kEof;
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(static_cast<char>(ascii_lower(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(static_cast<char>(ascii_lower(c)));
        } else if (c == ':') {
          url.scheme_ = buffer;
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (url.is_special() && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(U"/")) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path_ = std::string();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;  // start over from the first code point
        }
        break;

      case State::NoScheme:
        if (base == nullptr || (base->has_opaque_path() && c != '#')) {
          return failure("missing scheme");
        } else if (base->has_opaque_path() && c == '#') {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = base->opaque_path_;
          url.query_ = base->query_;
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --pointer;
        } else {
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(U"/")) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        url.scheme_ = base->scheme_;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (url.is_special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          copy_host(url, *base);
          url.port_ = base->port_;
          url.path_segments_ = base->path_segments_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path(url);
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          copy_host(url, *base);
          url.port_ = base->port_;
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with(U"/")) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char32_t code_point : utf8_decode(buffer)) {
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            utf8_percent_encode(password_token_seen ? url.password_ : url.username_, code_point,
                                EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return failure("missing host");
          pointer -= static_cast<std::ptrdiff_t>(code_point_length(buffer)) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          utf8_append(buffer, c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return failure("missing host");
          auto host = host_parse(buffer, !url.is_special());
          if (!host) return Result<Url>::failure(host.error());
          set_host(url, std::move(host).value());
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          --pointer;
          if (url.is_special() && buffer.empty()) return failure("missing host");
          auto host = host_parse(buffer, !url.is_special());
          if (!host) return Result<Url>::failure(host.error());
          set_host(url, std::move(host).value());
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          utf8_append(buffer, c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 65535) return failure("port out of range");
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme_) == value) {
              url.port_.reset();
            } else {
              url.port_ = value;
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return failure("invalid port");
        }
        break;

      case State::File:
        url.scheme_ = "file";
        set_empty_host(url);
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          copy_host(url, *base);
          url.path_segments_ = base->path_segments_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer))) {
              shorten_path(url);
            } else {
              url.path_segments_.clear();
            }
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            copy_host(url, *base);
            if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer)) &&
                !base->path_segments_.empty() && is_normalized_windows_drive_letter(base->path_segments_[0])) {
              url.path_segments_.push_back(base->path_segments_[0]);
            }
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept and becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            set_empty_host(url);
            state = State::PathStart;
          } else {
            auto host = host_parse(buffer, !url.is_special());
            if (!host) return Result<Url>::failure(host.error());
            if (host->kind == HostKind::Domain && host->text == "localhost") host->text.clear();
            set_host(url, std::move(host).value());
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          utf8_append(buffer, c);
        }
        break;

      case State::PathStart:
        if (url.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (url.is_special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.is_special() && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!slash) url.path_segments_.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash) {
            url.path_segments_.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            if (url.scheme_ == "file" && url.path_segments_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path_segments_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          }
          if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          utf8_percent_encode(buffer, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost to
          // trimming once they are removed, so it is kept encoded.
          if (remaining_starts_with(U"?") || remaining_starts_with(U"#")) {
            *url.opaque_path_ += "%20";
          } else {
            url.opaque_path_->push_back(' ');
          }
        } else if (c != kEof) {
          utf8_percent_encode(*url.opaque_path_, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          const EncodeSet set = url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          *url.query_ += utf8_percent_encode(buffer, set);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          utf8_append(buffer, c);
        }
        break;

      case State::Fragment:
        if (c != kEof) utf8_percent_encode(*url.fragment_, c, EncodeSet::Fragment);
        break;
    }
    if (pointer >= size) break;
  }
  return url;
}

}  // namespace tovaren::url

namespace tovaren::url::detail {

// A Windows drive letter: an ASCII alpha followed by ":" or "|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

}  // namespace tovaren::url::detail
