// The basic URL parser: the state machine of the URL Standard, run without a
// state override (https://url.spec.whatwg.org/#concept-basic-url-parser).
// Each case below is one state, in the standard's order, headed by the
// standard's name and anchor; the numbers are the standard's step numbers
// within that state. Steps that only a state override or a validation error
// reaches are left out.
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

// A single-dot URL path segment: https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) {
  return s == "." || ascii_lowercase(s) == "%2e";
}

// A double-dot URL path segment: https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) {
  const std::string lower = ascii_lowercase(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A Windows drive letter: an ASCII alpha followed by ":" or "|".
// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// "Starts with a Windows drive letter", on the code points from `at` on:
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(const std::u32string& input, std::size_t at) {
  if (at + 2 > input.size()) return false;
  if (!is_ascii_alpha(input[at]) || (input[at + 1] != ':' && input[at + 1] != '|')) return false;
  if (at + 2 == input.size()) return true;
  const char32_t third = input[at + 2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Code points of a UTF-8 buffer.
std::size_t code_point_length(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }));
}

}  // namespace

void Url::shorten_path() {
  // 2. A "file" URL whose path is one normalized Windows drive letter keeps it.
  if (scheme_ == "file" && path_segments_.size() == 1 && is_normalized_windows_drive_letter(path_segments_[0])) {
    return;
  }
  // 3. Remove the path's last item, if any.
  if (!path_segments_.empty()) path_segments_.pop_back();
}

Result<Url> Url::parse(std::string_view raw_input, const Url* base) {
  const auto failure = [](const char* why) { return Result<Url>::failure(why); };
  Url url;

  // 1.3 Remove leading and trailing C0 control or space; 3. remove every
  // ASCII tab or newline.
  std::u32string input = utf8_decode(raw_input);
  {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && is_c0_control_or_space(input[begin])) ++begin;
    while (end > begin && is_c0_control_or_space(input[end - 1])) --end;
    input = input.substr(begin, end - begin);
    std::erase_if(input, is_ascii_tab_or_newline);
  }

  // 4. The state starts as the scheme start state; 6.-8. buffer, flags, pointer.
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

  // 9. Run the state machine; after a run at EOF go to 10., else pointer on by 1.
  for (;; ++pointer) {
    const char32_t c = (pointer >= 0 && pointer < size) ? input[static_cast<std::size_t>(pointer)] : kEof;
    switch (state) {
      // Scheme start state: https://url.spec.whatwg.org/#scheme-start-state
      case State::SchemeStart:
        // 1. c is an ASCII alpha: append it, lowercased; go to the scheme state.
        if (is_ascii_alpha(c)) {
          buffer.push_back(static_cast<char>(ascii_lower(c)));
          state = State::Scheme;
        } else {
          // 2. Otherwise (no state override): no scheme state, pointer back by 1.
          //    (3., failure, is only reached with a state override.)
          state = State::NoScheme;
          --pointer;
        }
        break;

      // Scheme state: https://url.spec.whatwg.org/#scheme-state
      case State::Scheme:
        // 1. ASCII alphanumeric, "+", "-" or ".": append it, lowercased.
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(static_cast<char>(ascii_lower(c)));
        } else if (c == ':') {
          // 2. c is ":" (2.1 and 2.3 concern a state override, which this parser never has).
          // 2.2 Set url's scheme to buffer; 2.4 empty the buffer.
          url.scheme_ = buffer;
          buffer.clear();
          // 2.5 "file": file state.
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (url.is_special() && base != nullptr && base->scheme_ == url.scheme_) {
            // 2.6 Special, with a base of the same scheme: special relative or authority state.
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            // 2.7 Special: special authority slashes state.
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(U"/")) {
            // 2.8 Remaining starts with "/": path or authority state, pointer on by 1.
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            // 2.9 Otherwise: an empty opaque path, opaque path state.
            url.opaque_path_ = std::string();
            state = State::OpaquePath;
          }
        } else {
          // 3. Otherwise: empty the buffer, no scheme state, start over from the first code point.
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;  // start over from the first code point
        }
        break;

      // No scheme state: https://url.spec.whatwg.org/#no-scheme-state
      case State::NoScheme:
        // 1. No base, or a base with an opaque path and c is not "#": failure.
        if (base == nullptr || (base->has_opaque_path() && c != '#')) {
          return failure("missing scheme");
        } else if (base->has_opaque_path() && c == '#') {
          // 2. A base with an opaque path and c is "#": take its scheme, path and query; fragment state.
          url.scheme_ = base->scheme_;
          url.opaque_path_ = base->opaque_path_;
          url.query_ = base->query_;
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          // 3. A base whose scheme is not "file": relative state, pointer back by 1.
          state = State::Relative;
          --pointer;
        } else {
          // 4. Otherwise: file state, pointer back by 1.
          state = State::File;
          --pointer;
        }
        break;

      // Special relative or authority state: https://url.spec.whatwg.org/#special-relative-or-authority-state
      case State::SpecialRelativeOrAuthority:
        // 1. "//": special authority ignore slashes state, pointer on by 1.
        if (c == '/' && remaining_starts_with(U"/")) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          // 2. Otherwise: relative state, pointer back by 1.
          state = State::Relative;
          --pointer;
        }
        break;

      // Path or authority state: https://url.spec.whatwg.org/#path-or-authority-state
      case State::PathOrAuthority:
        // 1. "/": authority state.
        if (c == '/') {
          state = State::Authority;
        } else {
          // 2. Otherwise: path state, pointer back by 1.
          state = State::Path;
          --pointer;
        }
        break;

      // Relative state: https://url.spec.whatwg.org/#relative-state
      case State::Relative:
        // 2. Set url's scheme to base's scheme (1. asserts base is not "file").
        url.scheme_ = base->scheme_;
        // 3. "/": relative slash state.
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (url.is_special() && c == '\\') {
          // 4. Special and "\": relative slash state.
          state = State::RelativeSlash;
        } else {
          // 5. Otherwise: 5.1 take base's credentials, host, port, path and query;
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_segments_ = base->path_segments_;
          url.query_ = base->query_;
          // 5.2 "?": an empty query, query state.
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            // 5.3 "#": an empty fragment, fragment state.
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            // 5.4 Anything but EOF: no query, shorten the path, path state, pointer back by 1.
            url.query_.reset();
            url.shorten_path();
            state = State::Path;
            --pointer;
          }
        }
        break;

      // Relative slash state: https://url.spec.whatwg.org/#relative-slash-state
      case State::RelativeSlash:
        // 1. Special and "/" or "\": special authority ignore slashes state.
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          // 2. "/": authority state.
          state = State::Authority;
        } else {
          // 3. Otherwise: take base's credentials, host and port; path state, pointer back by 1.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::Path;
          --pointer;
        }
        break;

      // Special authority slashes state: https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::SpecialAuthoritySlashes:
        // 1. "//": special authority ignore slashes state, pointer on by 1.
        if (c == '/' && remaining_starts_with(U"/")) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          // 2. Otherwise: special authority ignore slashes state, pointer back by 1.
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      // Special authority ignore slashes state: https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
      case State::SpecialAuthorityIgnoreSlashes:
        // 1. Neither "/" nor "\": authority state, pointer back by 1. (2. Otherwise the slash is skipped.)
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      // Authority state: https://url.spec.whatwg.org/#authority-state
      case State::Authority:
        // 1. "@": 1.2 a second "@" puts "%40" before the buffer; 1.3 atSignSeen;
        //    1.4 each code point of the buffer goes, userinfo-encoded, to the username
        //    until the first ":", then to the password; 1.5 empty the buffer.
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
          // 2. EOF, "/", "?", "#", or "\" when special: 2.1 credentials without a host fail;
          //    2.2 pointer back by the buffer's code point length + 1, empty the buffer, host state.
          if (at_sign_seen && buffer.empty()) return failure("missing host");
          pointer -= static_cast<std::ptrdiff_t>(code_point_length(buffer)) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          // 3. Otherwise: append c to the buffer.
          utf8_append(buffer, c);
        }
        break;

      // Host state: https://url.spec.whatwg.org/#host-state
      case State::Host:
        // 2. ":" outside brackets (1. and 2.2 concern a state override): 2.1 an empty buffer fails;
        //    2.3-2.4 host-parse the buffer; 2.5 set the host, empty the buffer, port state.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return failure("missing host");
          auto host = Host::parse(buffer, !url.is_special());
          if (!host) return Result<Url>::failure(host.error());
          url.host_ = std::move(host).value();
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          // 3. EOF, "/", "?", "#", or "\" when special: pointer back by 1; 3.1 special with an
          //    empty buffer fails; 3.3-3.4 host-parse the buffer; 3.5 set the host, path start state.
          --pointer;
          if (url.is_special() && buffer.empty()) return failure("missing host");
          auto host = Host::parse(buffer, !url.is_special());
          if (!host) return Result<Url>::failure(host.error());
          url.host_ = std::move(host).value();
          buffer.clear();
          state = State::PathStart;
        } else {
          // 4. Otherwise: 4.1 "[" and 4.2 "]" track brackets; 4.3 append c to the buffer.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          utf8_append(buffer, c);
        }
        break;

      // Port state: https://url.spec.whatwg.org/#port-state
      case State::Port:
        // 1. An ASCII digit: append it to the buffer.
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          // 2. EOF, "/", "?", "#", or "\" when special: 2.1 a non-empty buffer is the port:
          //    2.1.2 above 65535 fails; 2.1.3 the scheme's default port becomes null; 2.1.4 empty the buffer.
          //    2.3 Path start state, pointer back by 1.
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
          // 3. Otherwise: failure.
          return failure("invalid port");
        }
        break;

      // File state: https://url.spec.whatwg.org/#file-state
      case State::File:
        // 1. Scheme "file"; 2. host the empty string.
        url.scheme_ = "file";
        url.host_ = Host();
        // 3. "/" or "\": file slash state.
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          // 4. A base whose scheme is "file": 4.1 take its host, path and query;
          url.host_ = base->host_;
          url.path_segments_ = base->path_segments_;
          url.query_ = base->query_;
          // 4.2 "?": an empty query, query state.
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            // 4.3 "#": an empty fragment, fragment state.
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            // 4.4 Anything but EOF: 4.4.1 no query; 4.4.2 shorten the path unless the rest
            //    starts with a Windows drive letter, 4.4.3 else an empty path; 4.4.4 path state.
            url.query_.reset();
            if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer))) {
              url.shorten_path();
            } else {
              url.path_segments_.clear();
            }
            state = State::Path;
            --pointer;
          }
        } else {
          // 5. Otherwise: path state, pointer back by 1.
          state = State::Path;
          --pointer;
        }
        break;

      // File slash state: https://url.spec.whatwg.org/#file-slash-state
      case State::FileSlash:
        // 1. "/" or "\": file host state.
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          // 2. Otherwise: 2.1 with a "file" base, take its host (2.1.1) and, unless the rest starts
          //    with a Windows drive letter, its normalized drive letter (2.1.2); 2.2 path state.
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer)) &&
                !base->path_segments_.empty() && is_normalized_windows_drive_letter(base->path_segments_[0])) {
              url.path_segments_.push_back(base->path_segments_[0]);
            }
          }
          state = State::Path;
          --pointer;
        }
        break;

      // File host state: https://url.spec.whatwg.org/#file-host-state
      case State::FileHost:
        // 1. EOF, "/", "\", "?" or "#": pointer back by 1, then
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          // 1.1 a Windows drive letter in the buffer: path state;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept and becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            // 1.2 an empty buffer: the empty host, path start state;
            url.host_ = Host();
            state = State::PathStart;
          } else {
            // 1.3 otherwise: host-parse the buffer (1.3.1-1.3.2), "localhost" becomes the empty
            //     host (1.3.3), set it (1.3.4), empty the buffer, path start state (1.3.6).
            auto host = Host::parse(buffer, !url.is_special());
            if (!host) return Result<Url>::failure(host.error());
            if (host->serialize() == "localhost") host = Host();
            url.host_ = std::move(host).value();
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          // 2. Otherwise: append c to the buffer.
          utf8_append(buffer, c);
        }
        break;

      // Path start state: https://url.spec.whatwg.org/#path-start-state
      case State::PathStart:
        // 1. Special: path state; pointer back by 1 unless c is "/" or "\".
        if (url.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          // 2. "?": an empty query, query state.
          url.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          // 3. "#": an empty fragment, fragment state.
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          // 4. Anything but EOF: path state; pointer back by 1 unless c is "/".
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      // Path state: https://url.spec.whatwg.org/#path-state
      case State::Path:
        // 1. EOF, "/", "\" when special, "?" or "#":
        if (c == kEof || c == '/' || (url.is_special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.is_special() && c == '\\');
          // 1.2 A double-dot segment: shorten the path; without a slash, append an empty segment.
          if (is_double_dot_segment(buffer)) {
            url.shorten_path();
            if (!slash) url.path_segments_.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash) {
            // 1.3 A single-dot segment without a slash: append an empty segment.
            url.path_segments_.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            // 1.4 Any other segment: 1.4.1 a first "file" segment that is a Windows drive letter
            //     gets ":"; 1.4.2 append the buffer to the path.
            if (url.scheme_ == "file" && url.path_segments_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path_segments_.push_back(buffer);
          }
          // 1.5 Empty the buffer; 1.6 "?": query state; 1.7 "#": fragment state.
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
          // 2. Otherwise: 2.3 UTF-8 percent-encode c with the path set into the buffer.
          utf8_percent_encode(buffer, c, EncodeSet::Path);
        }
        break;

      // Opaque path state: https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
      case State::OpaquePath:
        // 1. "?": an empty query, query state.
        if (c == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          // 2. "#": an empty fragment, fragment state.
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // 3. A space: 3.2 "%20" when the rest starts with "?" or "#", 3.3 else the space itself.
          // A space right before the query or fragment would be lost to
          // trimming once they are removed, so it is kept encoded.
          if (remaining_starts_with(U"?") || remaining_starts_with(U"#")) {
            *url.opaque_path_ += "%20";
          } else {
            url.opaque_path_->push_back(' ');
          }
        } else if (c != kEof) {
          // 4. Anything but EOF: 4.3 UTF-8 percent-encode c with the C0 control set into the path.
          utf8_percent_encode(*url.opaque_path_, c, EncodeSet::C0Control);
        }
        break;

      // Query state: https://url.spec.whatwg.org/#query-state
      case State::Query:
        // 2. "#" or EOF: 2.1-2.2 percent-encode the buffer with the special-query set when
        //    special, else the query set, onto the query; 2.3 empty the buffer; 2.4 "#": fragment state.
        //    (1., the encoding override, does not arise: the encoding is always UTF-8.)
        if (c == '#' || c == kEof) {
          const EncodeSet set = url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          *url.query_ += utf8_percent_encode(buffer, set);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          // 3. Anything else: 3.3 append c to the buffer.
          utf8_append(buffer, c);
        }
        break;

      // Fragment state: https://url.spec.whatwg.org/#fragment-state
      case State::Fragment:
        // 1. Anything but EOF: 1.3 UTF-8 percent-encode c with the fragment set onto the fragment.
        if (c != kEof) utf8_percent_encode(*url.fragment_, c, EncodeSet::Fragment);
        break;
    }
    if (pointer >= size) break;
  }
  // 10. Return url.
  return url;
}

}  // namespace tovaren::url
