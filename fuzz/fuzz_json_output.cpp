// Makes a package from a description drawn from the bytes (its files, each whole, missing,
// damaged or cut off; options, recorded sizes, version information, icons and manifest, each
// written well or given as raw bytes), lists and verifies it as JSON, and parses the documents
// back with a strict parser of its own: each must be one line of valid JSON (UTF-8 outside
// escapes, no key twice in an object) in the README's layout, naming every file with its own
// name and sizes and every option as the stub reads it. Only the readers' own refusals
// (PackagingError, InvalidConfiguration, InvalidStream) may end a run; any other exception is a
// finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "packager/compression.h"
#include "packager/configuration_writer.h"
#include "packager/file_sizes_writer.h"
#include "packager/package_reader.h"
#include "packager/packaging_error.h"
#include "packager/pe_resources.h"
#include "packager/product_resources.h"
#include "packager/read_commands.h"
#include "payload/file_sizes.h"
#include "payload/package_options.h"
#include "tests/fixtures/pe_fixture.h"

namespace {

// A finding: says what was wrong and ends the run, so that libFuzzer keeps the input.
[[noreturn]] void fault(const std::string& what, const std::string& document = {}) {
  std::fprintf(stderr, "fuzz_json_output: %s\n%s\n", what.c_str(), document.c_str());
  std::abort();
}

// One JSON value as parsed; strings as UTF-16 code units, as the package holds its texts.
struct Json {
  enum Kind { null, boolean, number, string, array, object } kind = null;
  bool truth = false;
  std::string digits;  // a number's text
  std::wstring text;
  std::vector<Json> items;
  std::vector<std::pair<std::wstring, Json>> members;

  const Json& at(const wchar_t* key) const {
    if (kind != object) fault("not an object where a member is read");
    for (const auto& [name, value] : members)
      if (name == key) return value;
    std::string narrow(key, key + std::char_traits<wchar_t>::length(key));
    fault("no member " + narrow);
  }
  bool has(const wchar_t* key) const {
    for (const auto& member : members)
      if (member.first == key) return true;
    return false;
  }
};

// RFC 8259 JSON, strictly: any departure is a finding. A \u escape of a lone surrogate is kept
// as that code unit, as the writer means it.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  Json document() {
    Json value = parseValue();
    blanks();
    if (at_ != text_.size()) fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    fault(std::string("invalid JSON at byte ") + std::to_string(at_) + ": " + what, text_);
  }
  int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }
  int take() {
    if (at_ >= text_.size()) fail("the text ends early");
    return static_cast<unsigned char>(text_[at_++]);
  }
  void expect(char c) {
    if (take() != static_cast<unsigned char>(c)) fail("unexpected character");
  }
  void blanks() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
  }
  void word(const char* rest) {
    for (; *rest; ++rest) expect(*rest);
  }

  Json parseValue() {
    if (++depth_ > 64) fail("nested too deeply");
    blanks();
    Json value;
    const int c = peek();
    if (c == '{') {
      value.kind = Json::object;
      ++at_;
      blanks();
      if (peek() == '}') {
        ++at_;
      } else {
        std::set<std::wstring> keys;
        for (;;) {
          blanks();
          if (peek() != '"') fail("a key that is no string");
          std::wstring key = parseString();
          if (!keys.insert(key).second) fail("a key given twice");
          blanks();
          expect(':');
          Json member = parseValue();
          value.members.emplace_back(std::move(key), std::move(member));
          blanks();
          if (peek() == ',') {
            ++at_;
            continue;
          }
          expect('}');
          break;
        }
      }
    } else if (c == '[') {
      value.kind = Json::array;
      ++at_;
      blanks();
      if (peek() == ']') {
        ++at_;
      } else {
        for (;;) {
          value.items.push_back(parseValue());
          blanks();
          if (peek() == ',') {
            ++at_;
            continue;
          }
          expect(']');
          break;
        }
      }
    } else if (c == '"') {
      value.kind = Json::string;
      value.text = parseString();
    } else if (c == 't') {
      word("true");
      value.kind = Json::boolean;
      value.truth = true;
    } else if (c == 'f') {
      word("false");
      value.kind = Json::boolean;
    } else if (c == 'n') {
      word("null");
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      value.kind = Json::number;
      value.digits = parseNumber();
    } else {
      fail("no value");
    }
    --depth_;
    return value;
  }

  std::string parseNumber() {
    const std::size_t start = at_;
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++at_;
    } else {
      fail("a number without digits");
    }
    if (peek() == '.') {
      ++at_;
      if (!(peek() >= '0' && peek() <= '9')) fail("a fraction without digits");
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!(peek() >= '0' && peek() <= '9')) fail("an exponent without digits");
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    return text_.substr(start, at_ - start);
  }

  unsigned hex4() {
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = take();
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("a \\u escape without four hex digits");
      }
    }
    return unit;
  }

  void putCodePoint(std::wstring& out, std::uint32_t point) {
    if (point < 0x10000) {
      out.push_back(static_cast<wchar_t>(point));
    } else {
      point -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (point >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (point & 0x3FF)));
    }
  }

  std::wstring parseString() {
    expect('"');
    std::wstring out;
    for (;;) {
      const int c = take();
      if (c == '"') return out;
      if (c < 0x20) fail("a control character in a string");
      if (c == '\\') {
        const int e = take();
        switch (e) {
          case '"':
            out.push_back(L'"');
            break;
          case '\\':
            out.push_back(L'\\');
            break;
          case '/':
            out.push_back(L'/');
            break;
          case 'b':
            out.push_back(L'\b');
            break;
          case 'f':
            out.push_back(L'\f');
            break;
          case 'n':
            out.push_back(L'\n');
            break;
          case 'r':
            out.push_back(L'\r');
            break;
          case 't':
            out.push_back(L'\t');
            break;
          case 'u':
            out.push_back(static_cast<wchar_t>(hex4()));
            break;
          default:
            fail("an unknown escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<wchar_t>(c));
        continue;
      }
      // UTF-8, shortest form, no surrogate, at most U+10FFFF.
      int more;
      std::uint32_t point;
      if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
        point = c & 0x1F;
      } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        point = c & 0x0F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        point = c & 0x07;
      } else {
        fail("a byte that starts no UTF-8 sequence");
      }
      for (int i = 0; i < more; ++i) {
        const int next = take();
        if ((next & 0xC0) != 0x80) fail("a UTF-8 sequence cut short");
        point = (point << 6) | static_cast<std::uint32_t>(next & 0x3F);
      }
      if ((more == 2 && point < 0x800) || (more == 3 && point < 0x10000))
        fail("a UTF-8 sequence longer than needed");
      if (point >= 0xD800 && point <= 0xDFFF) fail("a surrogate encoded as UTF-8");
      if (point > 0x10FFFF) fail("a code point past U+10FFFF");
      putCodePoint(out, point);
    }
  }

  const std::string& text_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

// The description's bytes, taken in turn; zeros once they run out.
class Source {
 public:
  Source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string bytes(std::size_t most) {
    const std::size_t count = std::min<std::size_t>(most, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return out;
  }
  // Mostly ASCII (control characters, quotes and backslashes among them), else any code unit,
  // lone surrogates too.
  std::wstring text(std::size_t most) {
    std::wstring out;
    for (std::size_t length = byte() % (most + 1); out.size() < length;) {
      const unsigned b = byte();
      if (b < 0xC0) {
        out.push_back(static_cast<wchar_t>(b & 0x7F));
      } else {
        out.push_back(static_cast<wchar_t>((byte() << 8) | byte()));
      }
    }
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string utf16le(const std::wstring& text) {
  std::string out;
  for (const wchar_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  return out;
}

enum class FileFault { none, missing, damaged, cut };

struct Described {
  std::string image;
  std::map<std::uint32_t, FileFault> faults;
  std::map<std::uint32_t, std::string> contents;
  std::map<std::uint32_t, std::size_t> streamSizes;
};

Described describe(Source& in) {
  Described out;
  SfxConfiguration configuration;
  configuration.targetDirectory = in.text(12);
  configuration.launchFile = in.text(12);
  std::vector<NewResource> resources;
  for (unsigned count = in.byte() % 7, i = 0; i < count; ++i) {
    const std::uint32_t id = 1 + in.byte() % 12;
    const std::wstring name = in.text(10);
    const unsigned kind = in.byte();
    std::string content = in.bytes(kind >> 2);
    if (kind & 0x80) content += std::string(5000 + in.byte() * 100, static_cast<char>(kind));
    if (!configuration.files.emplace(id, name).second) continue;  // the ID's first file stays
    const FileFault fileFault = static_cast<FileFault>(kind & 3);
    out.faults[id] = fileFault;
    out.contents[id] = content;
    if (fileFault == FileFault::missing) continue;
    std::string stream = compressZlib(content, 1);
    if (fileFault == FileFault::damaged) stream.back() ^= 0x01;  // the Adler-32 trailer
    if (fileFault == FileFault::cut) stream.resize(stream.size() / 2);
    out.streamSizes[id] = stream.size();
    resources.push_back({payloadResourceType, static_cast<std::uint16_t>(id), stream});
  }
  resources.push_back({configurationResourceType, configurationResourceName,
                       compressZlib(writeConfiguration(configuration), 1)});

  const unsigned choices = in.byte();
  if (choices & 0x03) {
    // Lines of names the stub knows and one it does not, with any values.
    static const char* const names[] = {"unattended", "setup-args", "title",          "log",
                                        "threads",    "wait",       "quiet-switches", "other"};
    std::wstring text;
    for (unsigned lines = in.byte() % 6, i = 0; i < lines; ++i) {
      const char* name = names[in.byte() % 8];
      text += std::wstring(name, name + std::char_traits<char>::length(name));
      text += in.byte() & 1 ? L" = " : L"=";
      text += in.text(10);
      text += in.byte() & 1 ? L"\n" : L"\r\n";
    }
    resources.push_back({optionsResourceType, optionsResourceName,
                         (choices & 0x03) == 3 ? in.bytes(64) : utf16le(text)});
  }
  if (choices & 0x0C) {
    FileSizes sizes;
    for (const auto& [id, content] : out.contents) sizes[id] = content.size() + (choices >> 7);
    resources.push_back({sizesResourceType, sizesResourceName,
                         (choices & 0x0C) == 0x0C ? in.bytes(48) : writeFileSizes(sizes)});
  }
  if (choices & 0x10) {
    VersionFields fields;
    if (in.byte() & 1) fields.productName = in.text(8);
    if (in.byte() & 1) fields.productVersion = in.text(8);
    if (in.byte() & 1) fields.company = in.text(8);
    if (in.byte() & 1) fields.copyright = in.text(8);
    resources.push_back({std::uint16_t{16}, std::uint16_t{1},
                         in.byte() & 1 ? in.bytes(128) : versionResource(fields, in.text(8)),
                         1033});
  }
  if (choices & 0x20)
    resources.push_back({std::uint16_t{14}, std::uint16_t{1}, in.bytes(48), 1033});
  if (choices & 0x40)
    resources.push_back({std::uint16_t{24}, std::uint16_t{1}, in.bytes(96), 1033});
  out.image = addResources(peFixture(), resources);
  return out;
}

// What list or verify prints, as one call with std::cout captured.
template <typename Command>
std::string printed(Command command) {
  std::ostringstream out;
  std::streambuf* const was = std::cout.rdbuf(out.rdbuf());
  struct Restore {
    std::streambuf* was;
    ~Restore() { std::cout.rdbuf(was); }
  } restore{was};
  command();
  return out.str();
}

Json parsedDocument(const std::string& text) {
  if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1)
    fault("the document is not one line", text);
  Json document = Parser(text).document();
  if (document.at(L"schema").digits != "2") fault("schema is not 2", text);
  const Json& packages = document.at(L"packages");
  if (packages.kind != Json::array || packages.items.size() != 1)
    fault("packages is not an array of one", text);
  return document;
}

std::optional<std::uint64_t> sizeOf(const Json& value, const std::string& text) {
  if (value.kind == Json::null) return std::nullopt;
  if (value.kind != Json::number ||
      value.digits.find_first_not_of("0123456789") != std::string::npos)
    fault("a size that is no whole number", text);
  return std::stoull(value.digits);
}

void expectText(const Json& value, const std::wstring& expected, const char* what,
                const std::string& text) {
  // An empty text is no setting, shown as null.
  if (expected.empty() ? value.kind != Json::null
                       : value.kind != Json::string || value.text != expected)
    fault(std::string(what) + " is not the package's", text);
}

void checkList(const Described& described, const PackageResources& package,
               const std::string& text) {
  const Json document = parsedDocument(text);
  const Json& entry = document.at(L"packages").items[0];
  if (entry.at(L"path").kind != Json::string) fault("the path is no string", text);
  if (entry.has(L"error")) {
    const Json& error = entry.at(L"error");
    if (error.at(L"code").kind != Json::string || error.at(L"message").kind != Json::string)
      fault("an error without its code and message", text);
    return;
  }
  const SfxConfiguration configuration = packageConfiguration(package);
  const PackageOptions options = loadPackageOptions(package);
  if (entry.at(L"targetDirectory").text != configuration.targetDirectory)
    fault("the target directory is not the package's", text);
  if (entry.at(L"launchFile").text != configuration.launchFile)
    fault("the launch file is not the package's", text);

  const Json& listed = entry.at(L"options");
  const std::set<std::wstring> keys = {L"unattended", L"setupArguments", L"title",          L"log",
                                       L"threads",    L"quietSwitches",  L"waitForChildren"};
  std::set<std::wstring> given;
  for (const auto& member : listed.members) given.insert(member.first);
  if (given != keys) fault("the options are not the seven settings", text);
  if (listed.at(L"unattended").kind != Json::boolean ||
      listed.at(L"unattended").truth != options.unattended ||
      entry.at(L"unattended").truth != options.unattended)
    fault("unattended is not the package's", text);
  if (listed.at(L"waitForChildren").kind != Json::boolean ||
      listed.at(L"waitForChildren").truth != options.waitForChildren)
    fault("waitForChildren is not the package's", text);
  expectText(listed.at(L"setupArguments"), options.setupArguments, "setupArguments", text);
  expectText(listed.at(L"title"), options.title, "title", text);
  expectText(listed.at(L"log"), options.logPath, "log", text);
  const std::optional<std::uint64_t> threads = sizeOf(listed.at(L"threads"), text);
  if (threads.value_or(0) != options.threads || (threads && *threads == 0))
    fault("threads is not the package's", text);
  const Json& switches = listed.at(L"quietSwitches");
  if (switches.kind != Json::array || switches.items.size() != options.quietSwitches.size())
    fault("the quiet switches are not the package's", text);
  for (std::size_t i = 0; i < switches.items.size(); ++i)
    if (switches.items[i].text != options.quietSwitches[i])
      fault("a quiet switch is not the package's", text);

  const Json& version = entry.at(L"version");
  if (version.kind == Json::object) {
    for (const wchar_t* key : {L"fileVersion", L"productVersion"}) {
      const Json& number = version.at(key);
      if (number.kind != Json::null && number.kind != Json::string)
        fault("a version that is no text", text);
    }
    for (const auto& member : version.at(L"strings").members)
      if (member.second.kind != Json::string) fault("a version string that is no text", text);
  } else if (version.kind != Json::null) {
    fault("version is neither null nor an object", text);
  }
  for (const Json& icon : entry.at(L"icons").items)
    if (!sizeOf(icon.at(L"width"), text) || !sizeOf(icon.at(L"height"), text))
      fault("an icon without its size", text);
  const Json& level = entry.at(L"executionLevel");
  if (level.kind != Json::null && level.kind != Json::string)
    fault("the execution level is neither null nor text", text);

  const Json& files = entry.at(L"files");
  if (files.kind != Json::array || files.items.size() != configuration.files.size())
    fault("the files are not the package's", text);
  std::size_t i = 0;
  for (const auto& [id, name] : configuration.files) {
    const Json& file = files.items[i++];
    if (sizeOf(file.at(L"id"), text) != id) fault("a file's ID is not the package's", text);
    if (file.at(L"name").text != name) fault("a file's name is not the package's", text);
    const auto described_ = described.faults.find(id);
    if (described_ == described.faults.end()) continue;
    const FileFault made = described_->second;
    const std::wstring stream = file.at(L"stream").text;
    const wchar_t* expected = made == FileFault::none      ? L"ok"
                              : made == FileFault::missing ? L"missing"
                                                           : L"damaged";
    if (stream != expected) fault("a file's stream is not what was made", text);
    const std::optional<std::uint64_t> compressed = sizeOf(file.at(L"compressedSize"), text);
    const std::optional<std::uint64_t> original = sizeOf(file.at(L"originalSize"), text);
    if (made == FileFault::missing ? compressed.has_value()
                                   : compressed != described.streamSizes.at(id))
      fault("a file's compressed size is not its stream's", text);
    if (made == FileFault::none ? original != described.contents.at(id).size()
                                : original.has_value())
      fault("a file's original size is not its content's", text);
    sizeOf(file.at(L"recordedSize"), text);
  }
  if (entry.at(L"recordedSizes").kind != Json::string) fault("recordedSizes is no text", text);
  if (sizeOf(entry.at(L"totals").at(L"files"), text) != configuration.files.size())
    fault("the total of files is not the package's", text);
}

void checkVerify(const Described& described, const std::string& text) {
  const Json document = parsedDocument(text);
  const Json& entry = document.at(L"packages").items[0];
  const std::wstring verdict = entry.at(L"verdict").text;
  if (verdict != L"ok" && verdict != L"faulty" && verdict != L"unreadable")
    fault("an unknown verdict", text);
  bool broken = false;
  for (const auto& [id, made] : described.faults) broken = broken || made != FileFault::none;
  if (broken && verdict == L"ok") fault("a package with a broken stream verified ok", text);
  if (entry.has(L"faults"))
    for (const Json& one : entry.at(L"faults").items)
      if (one.at(L"code").kind != Json::string || one.at(L"message").kind != Json::string)
        fault("a fault without its code and message", text);
}

// The package's file, in a folder of its own made once.
const std::string& packagePath() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/sfx-fuzz-json.XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) fault("no scratch folder");
    static const std::string removed = folder;
    std::atexit([] {
      std::remove((removed + "/package.exe").c_str());
      rmdir(removed.c_str());
    });
    return folder + "/package.exe";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const SeedCorpus corpus;
  if (!corpus.wanted()) return 0;
  // A package of three files (whole, missing, damaged; one name with a lone surrogate), options
  // given as text, sizes recorded, version information, an icon group and a manifest.
  using namespace std::string_literals;
  const std::string seed = "\x04%Tmp"s + "\x05s.exe"s + "\x03"s +               // 3 files
                           "\x01\x05s.exe"s + "\x10MZ\x90\x00"s +               // whole
                           "\x02\x03"s + "a\\b"s + "\x09xy"s +                  // missing
                           "\x03\x02\xC0\xD8\x00"s + "c"s + "\x0E"s + "abc"s +  // damaged
                           "\x75"s +                                            // choices
                           "\x02"s + "\x02\x00\x03Hi\xC0\xDC\x00\x01"s +        // title
                           "\x06\x01\x02/S\x00"s +                              // switches
                           "\x01\x03"s + "App"s + "\x01\x03"s + "1.2"s +        // version
                           "\x00\x00\x00\x05s.exe"s + std::string(48, '\x01') +
                           "<requestedExecutionLevel level='asInvoker'/>"s;
  corpus.write("package", seed);
  corpus.write("empty", std::string(1, '\0'));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Source in(data, size);
  try {
    const Described described = describe(in);
    std::ofstream(packagePath(), std::ios::binary | std::ios::trunc) << described.image;
    const PackageResources package(described.image);
    const std::vector<NativeString> paths = {packagePath()};
    checkList(described, package, printed([&] { list(paths, true); }));
    checkVerify(described, printed([&] { verify(paths, true); }));
  } catch (const PackagingError&) {
  } catch (const InvalidConfiguration&) {
  } catch (const InvalidStream&) {
  }
  return 0;
}
