#pragma once
// Percent-encoding by the URL Standard: its percent-encode sets, encoding and decoding, the texts
// that survive a path setter or a parse unchanged, and application/x-www-form-urlencoded.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::uri {

// The percent-encode sets of the URL Standard, plus the form-urlencoded one.
enum class EncodeSet : std::uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
  // The path set plus "/", "%", "\" and "|": one path segment whose text must survive a parse
  // unchanged (special URLs read "\" as a separator, and "C|" as a drive letter in file URLs).
  PathSegment,
};

bool in_encode_set(unsigned char byte, EncodeSet set);
// `byte` as "%XY" when it is in `set`, else as it is.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
// Every byte of `text` in `set` written as "%" and two upper-case hex digits; others unchanged.
std::string percent_encode(std::string_view text, EncodeSet set);
// "%" with two hex digits becomes that byte; anything else (a lone "%" too) stays as it is.
std::string percent_decode(std::string_view text);

// The text to hand to a path setter so that percent-decoding the resulting path gives `text`
// back: "%" is written "%25", and tabs and line breaks (which setters drop) are escaped as well.
std::string literal_for_path_setter(std::string_view text);

// A text put into the path of a URL text before parsing it: "%", "?", "#", "\", blanks and
// controls are escaped, so that they neither end the path, nor read as escapes or separators, nor
// get trimmed or dropped by the parser. Everything else is left to the parser.
std::string literal_for_url_path_text(std::string_view text);

// A value put into a form-urlencoded URL fragment ("package=…", "namespace=…"), written so that
// the URL parser and the form decoding both give it back: the bytes that either would read
// differently ("%", "&", "#", "+", blanks and controls) are percent-encoded, everything else is
// written as it is held.
std::string form_value_literal(std::string_view text);

// application/x-www-form-urlencoded.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
// Pieces split at "&", empty pieces skipped, name and value split at the first "=", "+" read as a
// blank, percent-escapes decoded, then UTF-8 decoded with replacement.
FormPairs form_urlencoded_parse(std::string_view input);
// The non-empty "&"-separated pieces of form-urlencoded input, raw (for callers that read keys
// before they are decoded).
std::vector<std::string_view> form_urlencoded_pieces(std::string_view input);
// One name or value: ASCII alphanumerics and "*-._" as they are, a blank as "+", every other byte
// percent-encoded.
std::string form_urlencoded_byte_serialize(std::string_view text);
// Pairs as name=value joined with "&".
std::string form_urlencoded_serialize(const FormPairs& pairs);

}  // namespace zelto::uri
