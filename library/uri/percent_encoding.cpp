// The percent-encode sets, percent-encoding and decoding, and application/x-www-form-urlencoded.
#include "uri/percent_encoding.hpp"

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace zelto::uri {

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    append_percent_encoded(out, c);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Bytes at or below 0x1f and at or above 0x7f belong to every set, so each non-ASCII UTF-8 byte is
// always escaped.
bool in_encode_set(unsigned char c, EncodeSet set) {
  // Each set includes the ones before it, as in the URL Standard.
  if (c <= 0x1f || c >= 0x7f) return true;  // C0 control percent-encode set
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
    case EncodeSet::SpecialQuery:
    case EncodeSet::Path:
    case EncodeSet::PathSegment:
    case EncodeSet::Userinfo:
    case EncodeSet::Component:
    case EncodeSet::FormUrlencoded:
      break;
  }
  // Each later set is built from the result of the one before it; Userinfo extends Path, not
  // PathSegment.
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::Query) return query;
  if (set == EncodeSet::SpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::Path) return path;
  if (set == EncodeSet::PathSegment) return path || c == '/' || c == '%' || c == '\\' || c == '|';
  const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
                        c == '|';
  if (set == EncodeSet::Userinfo) return userinfo;
  const bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
  if (set == EncodeSet::Component) return component;
  // FormUrlencoded leaves only ASCII alphanumerics and "*-._" unescaped; a blank is in the set,
  // and form_urlencoded_byte_serialize handles it first.
  return component || c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) append_encoded(out, c, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The test i + 2 < size requires both hex digits to be present: "%41" becomes "A", while "%4"
    // at the end and "%zz" are copied as they are.
    if (c == '%' && i + 2 < text.size() && is_ascii_hex_digit(static_cast<unsigned char>(text[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(hex_digit_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hex_digit_value(static_cast<unsigned char>(text[i + 2]))));
      // Skips the two hex digits that were just consumed.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Only "%", tab, LF and CR are escaped; the setter's own Path-set encoding handles the rest, and
// because "%" is not in that set, "%25" stays as it is.
std::string literal_for_path_setter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\t': out += "%09"; break;
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string literal_for_url_path_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // c <= 0x20 covers blanks and controls; 0x7f and non-ASCII bytes are left for the parser's
    // path encoding.
    if (c == '%' || c == '?' || c == '#' || c == '\\' || c <= 0x20) {
      append_percent_encoded(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string form_value_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // "+" becomes "%2B" so that form decoding does not turn it into a blank; non-ASCII bytes pass
    // through, and the fragment state of the URL parser escapes them.
    if (c <= 0x20 || c == 0x7f || c == '%' || c == '&' || c == '#' || c == '+') {
      append_percent_encoded(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::vector<std::string_view> form_urlencoded_pieces(std::string_view input) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The loop runs while start <= size, so the text after the last "&" is taken too: "a&&b&" gives
  // "a" and "b".
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    if (amp > start) pieces.push_back(input.substr(start, amp - start));
    start = amp + 1;
  }
  return pieces;
}

FormPairs form_urlencoded_parse(std::string_view input) {
  FormPairs pairs;
  for (const std::string_view piece : form_urlencoded_pieces(input)) {
    const auto eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    // A piece without "=" is all name with an empty value, because substr(0, npos) takes the whole
    // piece.
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    // "+" is replaced before percent-decoding, so "%2B" still decodes to a literal "+".
    for (char& c : name) c = c == '+' ? ' ' : c;
    for (char& c : value) c = c == '+' ? ' ' : c;
    // Invalid UTF-8 left after decoding is replaced rather than refused.
    pairs.emplace_back(utf8_decode_lossy(percent_decode(name)), utf8_decode_lossy(percent_decode(value)));
  }
  return pairs;
}

std::string form_urlencoded_byte_serialize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // The blank is checked first because the FormUrlencoded set would otherwise write it as "%20".
    if (c == ' ') {
      out.push_back('+');
    } else {
      append_encoded(out, c, EncodeSet::FormUrlencoded);
    }
  }
  return out;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // "&" goes only between pairs; an empty list gives "".
    if (!out.empty()) out.push_back('&');
    out += form_urlencoded_byte_serialize(name);
    out.push_back('=');
    out += form_urlencoded_byte_serialize(value);
  }
  return out;
}

}  // namespace zelto::uri
