// The reader and writers against an independent peer, Python's json module
// (tests/support/json_peer.py): the same texts are accepted or refused, accepted values are
// written byte for byte alike in both forms, and doubles get the same shortest digits.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/write.hpp"

namespace zelto::json {
namespace {

// Writes each byte as two lowercase hex digits. Bytes are read as unsigned char, so those from
// 0x80 up print as one pair with no sign extension. Hex keeps newlines, control bytes and invalid
// UTF-8 from breaking the one-request-per-line file.
std::string to_hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  // Reads two digits at a time. An odd final digit is dropped because the loop needs both
  // characters of a pair, and an empty field gives the empty string.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// One peer run over many requests; each answer is the decoded text, or none for "err".
std::vector<std::optional<std::string>> ask_peer(const std::vector<std::pair<std::string, std::string>>& requests) {
  // The directory name carries the process id, so test processes running at once do not share
  // request and answer files.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("zelto-json-peer-{}", ::getpid());
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in.txt");
    // Each request is one line: the mode word, a space, and the input in hex. The empty text
    // yields a line that ends right after the space.
    for (const auto& [mode, input] : requests) in << mode << ' ' << to_hex(input) << '\n';
  }
  // The script reads the request file on standard input and writes its answer lines to the output
  // file. Both paths are single-quoted for the shell.
  const std::string command = fmt::format("python3 '{}/tests/support/json_peer.py' < '{}' > '{}'", ZELTO_SOURCE_DIR,
                                          (dir / "in.txt").string(), (dir / "out.txt").string());
  // The exit status is checked only after the answers are read and the directory is removed, and
  // with EXPECT rather than ASSERT. A failing run therefore still cleans up and returns whatever
  // lines it wrote.
  const int rc = std::system(command.c_str());
  std::vector<std::optional<std::string>> answers;
  std::ifstream out(dir / "out.txt");
  for (std::string line; std::getline(out, line);) {
    // A prefix test: lines starting "ok " carry the peer's output in hex, and any other line
    // counts as a refusal. Answers are matched to requests only by their order.
    if (line.rfind("ok ", 0) == 0) {
      answers.emplace_back(from_hex(line.substr(3)));
    } else {
      answers.emplace_back(std::nullopt);
    }
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(rc, 0) << command;
  return answers;
}

// True when python3 runs and can import json. All output is discarded, so only the exit status
// matters.
bool have_python() { return std::system("python3 -c 'import json' >/dev/null 2>&1") == 0; }

// Example: nested(3) gives "[[[1]]]", a number inside three arrays.
std::string nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// Texts on which the two readers must agree.
const std::vector<std::string> kTexts = {
    // accepted
    R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
    " \t\n\r[ 1 , 2 ]\n",
    R"({"z":{"b":[],"a":{}},"a":[1,{"y":2,"x":3}]})",
    R"({"a":1,"a":2,"b":3})",
    R"("\u00e9\u20ac\ud83d\ude00\/\b\f\n\r\t\"\\")",
    "\"é€😀 raw\x7f\"",
    R"(["\u0000","\u001f","\u0020","\u007f","\u0080","\uffff"])",
    "[0,-1,1.0,1.5,-0.0,1e2,1E-2,2.5e-5,1e-5,1e-6,1e15,1e16,1e21,1e22,1e23,123.456e7]",
    "[0.1,0.2,0.30000000000000004,4.35,100.0,1e308,5e-324,2.2250738585072014e-308,1.7976931348623157e308]",
    "[18446744073709551615,-9223372036854775808,9007199254740993,12345678901234567890.5,8.41e21]",
    "[123456789012345678e-10,0.000001234,1234567890123456.7,99999999999999999999e-5,7e-10]",
    R"({"":"","  ":" "})",
    nested(100),
    "true",
    "\"\"",
    // refused
    "", " ", "[1,]", R"({"a":1,})", "01", "1.", ".5", "+1", "[1 2]", "{1:2}", R"({"a" 1})", R"("\x")",
    R"("\u12")", "\"a\x01\"", "tru", "nul", "[", "{", "\"abc", "'a'", "1 2", "\xff", "\"\xff\"", "[1]x", "-", "1e",
    "1e+", "--1", "0x10", "NaN", "[Infinity]", "-Infinity", "\xEF\xBB\xBF{}", "[1,,2]", "{\"a\":1 \"b\":2}", "[\"a\"\"b\"]",
};

TEST(Peer, ReaderAndWritersAgreeWithPython) {
  if (!have_python()) GTEST_SKIP() << "python3 not found";
  std::vector<std::pair<std::string, std::string>> requests;
  for (const auto& t : kTexts) {
    // Two requests per text, in this order, so answer 2i is the compact form and answer 2i+1 the
    // pretty form of text i.
    requests.emplace_back("compact", t);
    requests.emplace_back("pretty", t);
  }
  const auto answers = ask_peer(requests);
  // Asserted first so the 2i+1 indexing below stays in range.
  ASSERT_EQ(answers.size(), requests.size());
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    const auto& text = kTexts[i];
    auto ours = parse_value(text);
    const auto& compact = answers[2 * i];
    const auto& pretty = answers[2 * i + 1];
    // Both must accept or both must refuse. On a mismatch the message shows the text in hex with
    // our verdict or our error.
    ASSERT_EQ(ours.has_value(), compact.has_value())
        << "text " << to_hex(text) << ": " << (ours ? "we accept" : ours.error().to_string());
    // A text both sides refuse has nothing further to compare.
    if (!ours) continue;
    EXPECT_EQ(*to_compact(*ours), *compact) << to_hex(text);
    EXPECT_EQ(*to_pretty(*ours), *pretty) << to_hex(text);
  }
}

// Where the two deliberately differ (Python is not the reader whose rules we keep).
TEST(Peer, DocumentedDifferences) {
  EXPECT_EQ(*to_compact(*parse_value("-0")), "-0.0");                    // Python: the integer 0
  EXPECT_FALSE(parse_value(R"("\ud800")"));                               // Python keeps a lone surrogate
  EXPECT_FALSE(parse_value("1e400"));                                     // Python: inf
  // Paired with nested(100) in kTexts, which both accept, this places the reader's depth limit
  // between 100 and 128.
  EXPECT_FALSE(parse_value(nested(128)));                                 // Python nests deeper
  // This is one past the largest u64, which kTexts shows is still read as an integer. This value
  // becomes a double and prints in exponent form.
  EXPECT_EQ(*to_compact(*parse_value("18446744073709551616")), "1.8446744073709552e19");  // Python: an integer
}

// Each call advances state by a fixed step and mixes the result. A fixed seed therefore gives the
// same sequence on every run, so failures reproduce.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

TEST(Peer, ShortestDoubleFormsAgreeWithPython) {
  if (!have_python()) GTEST_SKIP() << "python3 not found";
  std::vector<double> values = {0.0, -0.0, 1.0, 0.1, 1e16, 1e-5, 1e-6, 5e-324, 1.7976931348623157e308, 123456.789};
  std::uint64_t state = 20250411;
  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t bits = splitmix(state);
    double x;
    // Reinterprets the 64 random bits as a double, reaching every exponent. NaN and the infinities
    // are skipped because JSON has no text for them.
    std::memcpy(&x, &bits, sizeof x);
    if (std::isfinite(x)) values.push_back(x);
    // Magnitudes near the layout boundaries, with short and long digit strings.
    values.push_back(std::ldexp(static_cast<double>(bits % 100000), static_cast<int>(bits % 120) - 60));
    // Up to three decimal digits times a power of ten from 1e-25 to 1e24. For example, bits%1000 =
    // 7 and bits%50 = 0 give 7e-25.
    values.push_back(static_cast<double>(bits % 1000) * std::pow(10.0, static_cast<int>(bits % 50) - 25));
  }
  std::vector<std::pair<std::string, std::string>> requests;
  // Seventeen significant digits let any double round-trip, so the text sent to the peer names
  // exactly x, including "-0" for negative zero.
  for (double x : values) requests.emplace_back("float", fmt::format("{:.17g}", x));
  const auto answers = ask_peer(requests);
  ASSERT_EQ(answers.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    double x = 0;
    const std::string& text = requests[i].second;
    // The value is read back from the very text the peer received, so both sides format the same
    // double.
    std::from_chars(text.data(), text.data() + text.size(), x);
    ASSERT_TRUE(answers[i]) << text;
    // format_f64 must produce the peer's digits and layout byte for byte.
    ASSERT_EQ(format_f64(x), *answers[i]) << text;
  }
}

}  // namespace
}  // namespace zelto::json
