/*
 * Turns product options into the icon, version and manifest resources of a Windows program, and
 * reads the same resources back. In productChanges, an icon file is checked and split into images
 * plus a group that lists them, version information is either built afresh or the stub's own is
 * renamed, and the stub's manifest text is edited in place. readProductInfo goes the other way and
 * fills a ProductInfo from the first resource of each kind. Version records are built from the
 * leaves up, because a parent's length and alignment depend on finished children, and only the
 * finished root is measured against the 16-bit limit. Reading works on views into the caller's
 * bytes, so those bytes must outlive the nodes taken from them. No state is kept between calls.
 */
#include "packager/product_resources.h"

#include <algorithm>

#include "packager/text.h"
#include "payload/little_endian.h"

namespace {

constexpr std::uint16_t iconType = 3;        // RT_ICON
constexpr std::uint16_t iconGroupType = 14;  // RT_GROUP_ICON
constexpr std::uint16_t versionType = 16;    // RT_VERSION
constexpr std::uint16_t manifestType = 24;   // RT_MANIFEST
constexpr std::uint16_t englishUs = 0x0409;
constexpr std::uint16_t unicodeCodePage = 1200;
constexpr std::uint32_t fixedInfoSignature = 0xFEEF04BD;
constexpr std::size_t fixedInfoSize = 52;
constexpr std::size_t iconDirectorySize = 6;
constexpr std::size_t iconEntrySize = 16;
// Two bytes shorter than an icon file's entry, because a group entry ends in a 2-byte resource id
// where the file has a 4-byte offset.
constexpr std::size_t groupEntrySize = 14;
constexpr std::size_t bitmapHeaderSize = 40;  // BITMAPINFOHEADER, the smallest an icon holds
constexpr std::string_view pngSignature("\x89PNG\r\n\x1a\n", 8);

// Little-endian reads that return nothing past the end, for data from any file.
std::optional<std::uint32_t> readLE(std::string_view bytes, std::size_t offset, int size) {
  const std::optional<std::uint64_t> value =
      littleEndianAt(bytes, offset, static_cast<std::size_t>(size));
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}
// Bytes past the end read as zero here, so a caller for whom zero has a meaning must check the
// size first or use readLE.
std::uint32_t at(std::string_view bytes, std::size_t offset, int size) {
  return readLE(bytes, offset, size).value_or(0);
}

void putLE(std::string& out, std::uint32_t value, int size) {
  appendLittleEndian(out, value, static_cast<std::size_t>(size));
}
// Overwrites bytes that must already exist: out has to reach at least offset + size, as nothing
// here grows it.
void setLE(std::string& out, std::size_t offset, std::uint32_t value, int size) {
  writeLittleEndian(&out[offset], value, static_cast<std::size_t>(size));
}

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// Wide strings hold UTF-16 code units on every platform here.
void putUtf16z(std::string& out, const std::wstring& text) {
  for (const wchar_t unit : text) putLE(out, static_cast<std::uint16_t>(unit), 2);
  putLE(out, 0, 2);
}

// Every node's length is a 16-bit field, and each node holds its children: the whole record
// is the largest, and at most this.
constexpr std::size_t maxVersionRecordSize = 0xFFFF;

// One VS_VERSIONINFO node: header, key, value, then its children, each 32-bit aligned. Its
// length covers everything but the padding after its last byte. A node past the record's bound
// is cut short here, so its record is refused by checkedRecord.
std::string versionNode(const std::wstring& key, std::uint16_t type, const std::string& value,
                        std::uint16_t valueLength, const std::vector<std::string>& children) {
  // Room for the three header fields, which are filled in last because the length is known only
  // once the children are in.
  std::string out(6, '\0');
  putUtf16z(out, key);
  if (!value.empty()) {
    // Padding is counted from the node's own start. That also holds inside a parent, since each
    // child is itself placed at a multiple of four. For "Translation", 6 header bytes and 24 key
    // bytes make 30, so its 4-byte value starts at 32 and the length is 36.
    out.resize(align4(out.size()), '\0');
    out += value;
  }
  for (const std::string& child : children) {
    out.resize(align4(out.size()), '\0');
    out += child;
  }
  setLE(out, 0, static_cast<std::uint32_t>(out.size()), 2);
  setLE(out, 2, valueLength, 2);
  setLE(out, 4, type, 2);
  return out;
}

// The whole record, refused before its lengths could wrap.
std::string checkedRecord(std::string record) {
  if (record.size() > maxVersionRecordSize)
    throw VersionTooLong("the version information would take " + std::to_string(record.size()) +
                         " bytes; its 16-bit lengths allow at most " +
                         std::to_string(maxVersionRecordSize));
  return record;
}

std::string stringNode(const std::wstring& key, const std::wstring& value) {
  std::string text;
  putUtf16z(text, value);
  // A text value's length counts UTF-16 units with the terminator, not bytes: "1.2" gives 4 for
  // its 8 bytes. A value too long for the cast also makes the record too long, so checkedRecord
  // refuses it.
  return versionNode(key, 1, text, static_cast<std::uint16_t>(value.size() + 1), {});
}

// A StringFileInfo block of one string table, for US English in UTF-16.
std::string stringFileInfo(const std::vector<std::string>& strings) {
  // The table's key is the hexadecimal text of 0x040904B0, language in the high half and code page
  // in the low. It must name the same pair as the Translation value that versionResource writes.
  const std::string tableKey = hexDigits(std::uint32_t{englishUs} << 16 | unicodeCodePage);
  return versionNode(
      L"StringFileInfo", 1, {}, 0,
      {versionNode(std::wstring(tableKey.begin(), tableKey.end()), 1, {}, 0, strings)});
}

void putVersion(std::string& out, const std::array<std::uint16_t, 4>& v) {
  putLE(out, std::uint32_t{v[0]} << 16 | v[1], 4);
  putLE(out, std::uint32_t{v[2]} << 16 | v[3], 4);
}

// White space as XML has it.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of an attribute of the tag between from and to, quotes excluded.
std::optional<std::pair<std::size_t, std::size_t>> attributeRange(std::string_view text,
                                                                  std::size_t from, std::size_t to,
                                                                  std::string_view attribute) {
  // The offsets returned count from the start of text, not of the tag, so callers can replace that
  // range directly. The attribute's name must not be found at offset 0, because the character
  // before each match is read.
  for (std::size_t i = text.find(attribute, from); i != std::string_view::npos && i < to;
       i = text.find(attribute, i + 1)) {
    // A match has to follow white space, otherwise the end of a longer attribute name would be
    // taken for this one.
    if (!blank(text[i - 1])) continue;
    std::size_t p = i + attribute.size();
    while (p < to && blank(text[p])) ++p;
    // Without an equals sign this is not the attribute, so the search goes on. After an equals
    // sign, a missing or unclosed quote ends it with nothing.
    if (p >= to || text[p] != '=') continue;
    ++p;
    while (p < to && blank(text[p])) ++p;
    if (p >= to || (text[p] != '"' && text[p] != '\'')) return std::nullopt;
    // The value ends at the same kind of quote that opened it, so the other kind may occur inside.
    const std::size_t close = text.find(text[p], p + 1);
    if (close == std::string_view::npos || close > to) return std::nullopt;
    return std::make_pair(p + 1, close);
  }
  return std::nullopt;
}

// The manifest's requestedExecutionLevel element: the range of its level attribute's value.
std::optional<std::pair<std::size_t, std::size_t>> levelValueRange(std::string_view manifest) {
  constexpr std::string_view element = "requestedExecutionLevel";
  const auto nameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  };
  // Every occurrence of the word is tried until one proves to be an opening tag. Closing tags fail
  // because a slash, not '<', comes before the name or its prefix.
  for (std::size_t found = manifest.find(element); found != std::string_view::npos;
       found = manifest.find(element, found + 1)) {
    // The element's name, with or without a namespace prefix.
    std::size_t start = found;
    // Steps back over the colon and the prefix, so that in "<v3:requestedExecutionLevel" start
    // lands on the "v", right after the '<'.
    if (start > 0 && manifest[start - 1] == ':') {
      --start;
      while (start > 0 && nameChar(manifest[start - 1])) --start;
    }
    if (start == 0 || manifest[start - 1] != '<') continue;
    const std::size_t nameEnd = found + element.size();
    // The name must end here, so a longer element name that merely begins with this one is passed
    // over.
    if (nameEnd >= manifest.size() ||
        !(blank(manifest[nameEnd]) || manifest[nameEnd] == '/' || manifest[nameEnd] == '>'))
      continue;
    const std::size_t tagEnd = manifest.find('>', nameEnd);
    if (tagEnd == std::string_view::npos) return std::nullopt;
    // The first real element decides: if it has no usable level attribute, later elements are not
    // tried.
    return attributeRange(manifest, nameEnd, tagEnd, "level");
  }
  return std::nullopt;
}

// A node of a VS_VERSIONINFO tree read from a file, its ranges checked against the data.
struct VersionNode {
  std::wstring key;
  std::uint16_t type = 0;         // 1 for text
  std::uint16_t valueLength = 0;  // as the header gives it: in UTF-16 units for text
  std::string_view value;
  std::string_view children;
  std::string_view whole;  // the node's bytes, as its length gives them
};

std::optional<VersionNode> readVersionNode(std::string_view data) {
  const std::uint32_t length = at(data, 0, 2);
  // A missing length reads as zero and is refused here along with any length that cannot hold the
  // header or runs past the data.
  if (length < 6 || length > data.size()) return std::nullopt;
  // From here on everything is confined to this node, so neither its key nor its value can run
  // into a sibling.
  data = data.substr(0, length);
  const std::uint32_t valueLength = at(data, 2, 2);
  const std::uint32_t type = at(data, 4, 2);
  VersionNode node;
  node.type = static_cast<std::uint16_t>(type);
  node.valueLength = static_cast<std::uint16_t>(valueLength);
  node.whole = data;
  std::size_t offset = 6;
  for (;; offset += 2) {
    const std::optional<std::uint32_t> unit = readLE(data, offset, 2);
    // The data ended before the key's terminator, so there is no telling where the value would
    // start.
    if (!unit) return std::nullopt;
    if (*unit == 0) break;
    node.key.push_back(static_cast<wchar_t>(*unit));
  }
  // Skips the terminator and the padding. The bound matters for a node that ends right after its
  // key, where aligning can point past the last byte and make the substr below throw.
  offset = std::min<std::size_t>(align4(offset + 2), data.size());
  // The header counts text in UTF-16 units and binary values in bytes, so 4 means 8 bytes for type
  // 1 and 4 bytes otherwise. A length beyond the node is cut to what is there.
  const std::size_t valueBytes = std::min<std::size_t>(
      type == 1 ? 2 * std::size_t{valueLength} : valueLength, data.size() - offset);
  node.value = data.substr(offset, valueBytes);
  node.children = data.substr(std::min<std::size_t>(align4(offset + valueBytes), data.size()));
  return node;
}

// Stops quietly at the first node that cannot be read and returns those before it, which suits
// reading for display. For rewriting, allVersionChildren is the strict form.
std::vector<VersionNode> versionChildren(std::string_view children) {
  std::vector<VersionNode> nodes;
  for (std::size_t offset = 0; offset < children.size();) {
    const std::optional<VersionNode> node = readVersionNode(children.substr(offset));
    if (!node) break;
    nodes.push_back(*node);
    // A node that was read is at least 6 bytes long, so the offset always advances and the loop
    // ends. Aligning may carry it past the end, which the loop condition catches.
    offset = align4(offset + at(children, offset, 2));
  }
  return nodes;
}

// Every child node, or nothing when the children's bytes hold anything but nodes and the
// padding after them.
std::optional<std::vector<VersionNode>> allVersionChildren(std::string_view children) {
  std::vector<VersionNode> nodes = versionChildren(children);
  std::size_t end = 0;
  // Leaves end just after the last node. The pointer difference is valid because every node's view
  // lies in the same bytes as children. Without nodes it stays 0, so an empty or all-zero range
  // gives an empty list, not a failure.
  for (const VersionNode& node : nodes)
    end = static_cast<std::size_t>(node.whole.data() - children.data()) + node.whole.size();
  if (children.substr(end).find_first_not_of('\0') != std::string_view::npos) return std::nullopt;
  return nodes;
}

// Ends at the first zero unit or at the end of the bytes, so a value without a terminator is still
// read whole; an odd last byte is ignored.
std::wstring utf16zText(std::string_view bytes) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const std::uint32_t unit = at(bytes, i, 2);
    if (unit == 0) break;
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

std::array<std::uint16_t, 4> versionFrom(std::string_view fixed, std::size_t offset) {
  const std::uint32_t high = at(fixed, offset, 4);
  const std::uint32_t low = at(fixed, offset + 4, 4);
  return {static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high),
          static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)};
}

void readVersionInto(std::string_view data, ProductInfo& info) {
  const std::optional<VersionNode> root = readVersionNode(data);
  if (!root || root->key != L"VS_VERSION_INFO") return;
  // A fixed block that is too short or lacks its signature leaves both versions as they were,
  // while the strings are still read.
  if (root->value.size() >= fixedInfoSize && at(root->value, 0, 4) == fixedInfoSignature) {
    // Offsets 8 and 16 follow the layout versionResource writes: signature and structure version
    // take 4 bytes each, then come two versions of 8 bytes.
    info.fileVersion = versionFrom(root->value, 8);
    info.productVersion = versionFrom(root->value, 16);
  }
  for (const VersionNode& block : versionChildren(root->children)) {
    if (block.key != L"StringFileInfo") continue;
    const std::vector<VersionNode> tables = versionChildren(block.children);
    if (tables.empty()) return;
    // Only the first table of the first StringFileInfo block is reported, so other languages do
    // not add the same fields again.
    for (const VersionNode& field : versionChildren(tables.front().children))
      info.strings.emplace_back(field.key, utf16zText(field.value));
    return;
  }
}

void readIconGroupInto(std::string_view group, ProductInfo& info) {
  // The header must hold 0 and then 1, the type for icons, as productChanges writes it. An empty
  // group passes no further, since its type reads as 0.
  if (at(group, 0, 2) != 0 || at(group, 2, 2) != 1) return;
  const std::size_t count = at(group, 4, 2);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = iconDirectorySize + groupEntrySize * i;
    // Looks for the entry's last byte. Without this, a count larger than the data would add sizes
    // of 256 by 256, because missing bytes read as 0 and 0 stands for 256.
    if (!readLE(group, entry + groupEntrySize - 1, 1)) return;
    const unsigned width = at(group, entry, 1), height = at(group, entry + 1, 1);
    info.iconSizes.emplace_back(width == 0 ? 256 : width, height == 0 ? 256 : height);
  }
}

}  // namespace

// The match is exact, including case, so "asinvoker" gives nothing.
std::optional<ExecutionLevel> executionLevelNamed(std::string_view name) {
  for (const ExecutionLevel level : executionLevels)
    if (name == executionLevelName(level)) return level;
  return std::nullopt;
}

const char* executionLevelName(ExecutionLevel level) {
  switch (level) {
    case ExecutionLevel::asInvoker:
      return "asInvoker";
    case ExecutionLevel::highestAvailable:
      return "highestAvailable";
    case ExecutionLevel::requireAdministrator:
      return "requireAdministrator";
  }
  return "asInvoker";
}

// The whole text must be one to four decimal numbers joined by dots, with missing ones taken as
// zero: "1.2" gives 1.2.0.0. An empty text, "1.2.", "1..2" and a fifth number all give nothing.
std::optional<std::array<std::uint16_t, 4>> parseVersionNumbers(const std::wstring& text) {
  std::array<std::uint16_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t i = 0;
  while (true) {
    // Reached at the start and after each dot, so a digit must follow here. The count is tested
    // first, which keeps a fifth number from being stored past the array.
    if (count == numbers.size() || i >= text.size() || text[i] < L'0' || text[i] > L'9')
      return std::nullopt;
    std::uint32_t number = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
      number = number * 10 + static_cast<std::uint32_t>(text[i] - L'0');
      // Tested after every digit, so number never exceeds 65535 * 10 + 9 and cannot overflow 32
      // bits however long the text is.
      if (number > 0xFFFF) return std::nullopt;
    }
    numbers[count++] = static_cast<std::uint16_t>(number);
    if (i == text.size()) return numbers;
    if (text[i] != L'.') return std::nullopt;
    ++i;
  }
}

std::optional<std::array<std::uint16_t, 4>> leadingVersionNumbers(const std::wstring& text) {
  const auto digit = [&](std::size_t i) {
    return i < text.size() && text[i] >= L'0' && text[i] <= L'9';
  };
  std::array<std::uint16_t, 4> numbers{};
  std::size_t i = 0;
  for (std::size_t count = 0; count < numbers.size() && digit(i); ++count) {
    std::uint32_t number = 0;
    for (; digit(i); ++i) {
      number = number * 10 + static_cast<std::uint32_t>(text[i] - L'0');
      if (number > 0xFFFF) return std::nullopt;
    }
    numbers[count] = static_cast<std::uint16_t>(number);
    // A dot continues the numbers only when a digit follows it ("2." ends at 2).
    if (i < text.size() && text[i] == L'.' && digit(i + 1))
      ++i;
    else
      break;
  }
  // The position is still 0 only when the text does not begin with a digit.
  if (i == 0) return std::nullopt;
  return numbers;
}

// Checks the directory and every image's range before anything is taken from it, and throws
// PackagingError at the first fault, so a returned list is complete and never empty.
std::vector<IconImage> readIconFile(std::string_view file) {
  if (file.size() < iconDirectorySize || at(file, 0, 2) != 0 || at(file, 2, 2) != 1)
    throw PackagingError("not an icon file (.ico)");
  const std::size_t count = at(file, 4, 2);
  if (count == 0) throw PackagingError("the icon file holds no image");
  const std::size_t directoryEnd = iconDirectorySize + iconEntrySize * count;
  if (directoryEnd > file.size())
    throw PackagingError("the icon file is shorter than its directory of " + std::to_string(count) +
                         " images");
  std::vector<IconImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = iconDirectorySize + iconEntrySize * i;
    const std::string which = "icon image " + std::to_string(i + 1) + ": ";
    const std::uint32_t size = at(file, entry + 8, 4);
    const std::uint32_t offset = at(file, entry + 12, 4);
    if (size == 0) throw PackagingError(which + "empty");
    // The order of the tests matters: the subtraction is reached only once offset is within the
    // file. Adding offset and size instead could wrap in 32 bits and let a bad range through. An
    // image may not overlap the directory either.
    if (offset < directoryEnd || offset > file.size() || file.size() - offset < size)
      throw PackagingError(which + "lies outside the file (offset " + std::to_string(offset) +
                           ", " + std::to_string(size) + " bytes, file " +
                           std::to_string(file.size()) + " bytes)");
    IconImage image;
    const unsigned width = at(file, entry, 1), height = at(file, entry + 1, 1);
    // The directory has one byte for each dimension, so 256 is stored as 0.
    image.width = width == 0 ? 256 : width;
    image.height = height == 0 ? 256 : height;
    image.colorCount = static_cast<std::uint8_t>(at(file, entry + 2, 1));
    image.planes = static_cast<std::uint16_t>(at(file, entry + 4, 2));
    image.bitCount = static_cast<std::uint16_t>(at(file, entry + 6, 2));
    image.data = file.substr(offset, size);
    image.png = image.data.substr(0, pngSignature.size()) == pngSignature;
    if (!image.png) {
      // An image that is not PNG must start with a bitmap header, whose first field is its own
      // size. That size must be at least 40 bytes and fit in the image.
      const std::uint32_t headerSize = at(image.data, 0, 4);
      if (image.data.size() < bitmapHeaderSize || headerSize < bitmapHeaderSize ||
          headerSize > image.data.size())
        throw PackagingError(which + "neither a PNG image nor a bitmap");
    }
    images.push_back(image);
  }
  return images;
}

std::string versionResource(const VersionFields& fields, const std::wstring& originalFileName) {
  // Without a file version of its own, the product version serves for both, in the fixed numbers
  // and in the strings.
  const std::optional<std::wstring>& fileVersion =
      fields.fileVersion ? fields.fileVersion : fields.productVersion;
  const std::array<std::uint16_t, 4> none{};
  std::string fixed;
  putLE(fixed, fixedInfoSignature, 4);
  putLE(fixed, 0x00010000, 4);  // structure version 1.0
  const auto fixedOf = [&](const std::optional<std::wstring>& text) {
    if (fields.fixedVersion) return *fields.fixedVersion;
    return text ? leadingVersionNumbers(*text).value_or(none) : none;
  };
  putVersion(fixed, fixedOf(fileVersion));
  putVersion(fixed, fixedOf(fields.productVersion));
  putLE(fixed, 0x3F, 4);     // VS_FFI_FILEFLAGSMASK
  putLE(fixed, 0, 4);        // no flags
  putLE(fixed, 0x40004, 4);  // VOS_NT_WINDOWS32
  putLE(fixed, 1, 4);        // VFT_APP
  putLE(fixed, 0, 4);        // no subtype
  putLE(fixed, 0, 4);        // no date
  // Second half of the date. The block is now 13 fields of 4 bytes, the 52 bytes that
  // readVersionInto asks for.
  putLE(fixed, 0, 4);

  std::vector<std::string> strings;
  // A field that was not given is left out entirely, while one given as empty is written as an
  // empty string.
  const auto add = [&](const wchar_t* key, const std::optional<std::wstring>& value) {
    if (value) strings.push_back(stringNode(key, *value));
  };
  add(L"CompanyName", fields.company);
  add(L"FileDescription", fields.description);
  add(L"FileVersion", fileVersion);
  add(L"InternalName", internalName(originalFileName));
  add(L"LegalCopyright", fields.copyright);
  add(L"OriginalFilename", originalFileName);
  add(L"ProductName", fields.productName);
  add(L"ProductVersion", fields.productVersion);

  std::string translationValue;
  putLE(translationValue, englishUs, 2);
  putLE(translationValue, unicodeCodePage, 2);

  const std::string stringInfo = stringFileInfo(strings);
  // Type 0 marks a binary value, so its length of 4 is in bytes: the language first, then the code
  // page.
  const std::string translationNode = versionNode(L"Translation", 0, translationValue, 4, {});
  const std::string varInfo = versionNode(L"VarFileInfo", 1, {}, 0, {translationNode});
  // Checking the root alone is enough, as it contains every other node and is therefore the
  // longest.
  return checkedRecord(versionNode(L"VS_VERSION_INFO", 0, fixed,
                                   static_cast<std::uint16_t>(fixed.size()),
                                   {stringInfo, varInfo}));
}

// Drops a final ".exe" in any letter case and keeps the rest as spelled: "Setup.EXE" gives
// "Setup". A name that is only ".exe" stays whole, so the result is not emptied.
std::wstring internalName(const std::wstring& fileName) {
  constexpr std::size_t suffix = 4;
  if (fileName.size() <= suffix) return fileName;
  const std::wstring extension = asciiLowerCase(fileName.substr(fileName.size() - suffix));
  return extension == L".exe" ? fileName.substr(0, fileName.size() - suffix) : fileName;
}

// Rebuilds the record with new InternalName and OriginalFilename strings in every string table and
// keeps the other fields, blocks and the fixed numbers. Gives nothing if any part it must rebuild
// cannot be read in full, and throws VersionTooLong if the new names push the record past its
// limit.
std::optional<std::string> withFileNames(std::string_view record,
                                         const std::wstring& originalFileName) {
  const std::optional<VersionNode> root = readVersionNode(record);
  if (!root || root->key != L"VS_VERSION_INFO") return std::nullopt;
  const std::optional<std::vector<VersionNode>> blocks = allVersionChildren(root->children);
  if (!blocks) return std::nullopt;
  const std::wstring keys[] = {L"InternalName", L"OriginalFilename"};
  // Kept in the same order as keys, because the index found for a key below also picks its node.
  const std::string names[] = {stringNode(keys[0], internalName(originalFileName)),
                               stringNode(keys[1], originalFileName)};
  std::vector<std::string> rootChildren;
  bool named = false;
  for (const VersionNode& block : *blocks) {
    if (block.key != L"StringFileInfo") {
      // Copied byte for byte. The view leaves out the padding after the node, which versionNode
      // puts back as its new position requires.
      rootChildren.emplace_back(block.whole);
      continue;
    }
    const std::optional<std::vector<VersionNode>> tables = allVersionChildren(block.children);
    if (!tables) return std::nullopt;
    if (tables->empty()) continue;  // a table of the names alone comes in its place
    std::vector<std::string> tableNodes;
    for (const VersionNode& table : *tables) {
      const std::optional<std::vector<VersionNode>> fields = allVersionChildren(table.children);
      if (!fields) return std::nullopt;
      // Each name in place of the table's own, or after its other fields.
      std::vector<std::string> fieldNodes;
      // Fresh for each table, so that every language gets both names.
      bool set[std::size(keys)] = {};
      for (const VersionNode& field : *fields) {
        const std::size_t i = static_cast<std::size_t>(
            std::find(std::begin(keys), std::end(keys), field.key) - std::begin(keys));
        // The index equals the number of keys when the field is neither of the two names. A name
        // that occurs twice is replaced the first time and dropped after that.
        if (i == std::size(keys)) {
          fieldNodes.emplace_back(field.whole);
        } else if (!set[i]) {
          fieldNodes.push_back(names[i]);
          set[i] = true;
        }
      }
      for (std::size_t i = 0; i < std::size(keys); ++i)
        if (!set[i]) fieldNodes.push_back(names[i]);
      // Keeps the table's own key, and with it its language, while the lengths are worked out
      // again for the changed strings.
      tableNodes.push_back(versionNode(table.key, table.type, std::string(table.value),
                                       table.valueLength, fieldNodes));
    }
    rootChildren.push_back(versionNode(block.key, block.type, std::string(block.value),
                                       block.valueLength, tableNodes));
    named = true;
  }
  // Also reached when every StringFileInfo block was empty and so skipped above; the new one goes
  // in front of the remaining blocks.
  if (!named)
    rootChildren.insert(rootChildren.begin(), stringFileInfo(std::vector<std::string>(
                                                  std::begin(names), std::end(names))));
  return checkedRecord(versionNode(root->key, root->type, std::string(root->value),
                                   root->valueLength, rootChildren));
}

namespace {

// Works byte by byte on UTF-8, since the bytes of a multi-byte character are all 0x80 or above and
// cannot match these five.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Keeps only ASCII letters, digits, '-', '_' and '.', so the result needs no XML escaping and the
// cast to char loses nothing. Dots at either end go too, so that joining two parts with a dot does
// not double it: "My Tool 2." gives "MyTool2".
std::string assemblyNamePart(const std::optional<std::wstring>& text) {
  std::string part;
  if (!text) return part;
  for (const wchar_t c : *text)
    if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
        c == L'-' || c == L'_' || c == L'.')
      part += static_cast<char>(c);
  const std::size_t first = part.find_first_not_of('.');
  // Nothing but dots was left, or nothing at all.
  if (first == std::string::npos) return {};
  return part.substr(first, part.find_last_not_of('.') + 1 - first);
}

}  // namespace

// "Example Co" and "My Tool" give "ExampleCo.MyTool". If one part is empty the other stands alone
// without a dot, and if both are, the result is empty.
std::string assemblyNameOf(const VersionFields& fields) {
  const std::string company = assemblyNamePart(fields.company);
  const std::string product = assemblyNamePart(fields.productName);
  return company.empty() || product.empty() ? company + product : company + "." + product;
}

std::string withProductIdentity(std::string_view manifest, const VersionFields& fields) {
  std::string out(manifest);
  // The application's own identity comes before its dependencies' identities.
  const std::size_t identity = out.find("<assemblyIdentity");
  const std::size_t dependency = out.find("<dependentAssembly");
  // When there is no dependency its position is npos, the largest value, so any identity found
  // counts as the application's own.
  const bool own = identity != std::string::npos && identity < dependency;
  const std::size_t identityEnd = own ? out.find('>', identity) : std::string::npos;
  if (own && identityEnd != std::string::npos) {
    // Later attributes first, so that the earlier offsets stay.
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> changes;
    // Both ranges are measured in the unchanged text and applied together below. An empty name is
    // not applied, which keeps the manifest's present one.
    const std::string name = assemblyNameOf(fields);
    if (!name.empty())
      if (const auto range = attributeRange(out, identity, identityEnd, "name"))
        changes.push_back({*range, name});
    if (fields.productVersion || fields.fixedVersion) {
      const std::array<std::uint16_t, 4> fixed =
          fields.fixedVersion ? *fields.fixedVersion
                              : leadingVersionNumbers(*fields.productVersion)
                                    .value_or(std::array<std::uint16_t, 4>{});
      if (const auto range = attributeRange(out, identity, identityEnd, "version"))
        changes.push_back({*range, std::to_string(fixed[0]) + "." + std::to_string(fixed[1]) + "." +
                                       std::to_string(fixed[2]) + "." + std::to_string(fixed[3])});
    }
    // Replacing the range furthest back first means a longer or shorter value shifts only text
    // that has already been dealt with.
    std::sort(changes.begin(), changes.end(),
              [](const auto& a, const auto& b) { return a.first.first > b.first.first; });
    for (const auto& [range, value] : changes)
      out.replace(range.first, range.second - range.first, value);
  }
  if (fields.description) {
    const std::string text = xmlEscaped(utf8FromUtf16(*fields.description));
    const std::size_t open = out.find("<description>");
    const std::size_t close = out.find("</description>");
    if (open != std::string::npos && close != std::string::npos && open < close) {
      // 13 is the length of "<description>", so the tags stay and only the text between them
      // changes.
      out.replace(open + 13, close - open - 13, text);
    } else if (own) {
      // Looked up again because the replacements above may have moved the tag's end. Its start is
      // still right, as they all lie after it.
      const std::size_t after = out.find('>', identity);
      if (after != std::string::npos)
        out.insert(after + 1, "\n  <description>" + text + "</description>");
    }
  }
  return out;
}

// Replaces only the characters between the quotes, leaving the rest of the manifest as it is, and
// throws when there is no such attribute to change.
std::string withExecutionLevel(std::string_view manifest, ExecutionLevel level) {
  const auto range = levelValueRange(manifest);
  if (!range)
    throw PackagingError(
        "the stub's manifest has no requestedExecutionLevel element with a level attribute");
  std::string out(manifest);
  out.replace(range->first, range->second - range->first, executionLevelName(level));
  return out;
}

// Gathers the resources to write and, in replacedTypes, the types replaced as a whole. The icon
// file's bytes are looked at only when an icon option is set. Unusable input throws, so no partial
// set of changes is returned.
ProductChanges productChanges(const std::vector<ImageResource>& stubResources,
                              const ProductOptions& options, std::string_view iconFile,
                              const std::wstring& originalFileName) {
  ProductChanges changes;
  if (!options.icon.empty()) {
    const std::vector<IconImage> images = readIconFile(iconFile);
    changes.replacedTypes.push_back(ResourceKey(iconType));
    changes.replacedTypes.push_back(ResourceKey(iconGroupType));
    std::string group;
    // Group header: a zero, the type 1 for icons and the number of images, as readIconGroupInto
    // expects.
    putLE(group, 0, 2);
    putLE(group, 1, 2);
    putLE(group, static_cast<std::uint32_t>(images.size()), 2);
    for (std::size_t i = 0; i < images.size(); ++i) {
      const IconImage& image = images[i];
      // Ids run from 1 and link each group entry to its image resource. The file's count is a
      // 16-bit number, so the last id, 65535 at most, still fits.
      const auto id = static_cast<std::uint16_t>(i + 1);
      putLE(group, image.width & 0xFF, 1);  // 256 is written as 0
      putLE(group, image.height & 0xFF, 1);
      putLE(group, image.colorCount, 1);
      putLE(group, 0, 1);
      putLE(group, image.planes, 2);
      putLE(group, image.bitCount, 2);
      putLE(group, static_cast<std::uint32_t>(image.data.size()), 4);
      // Ends the 14-byte entry with the id of the icon resource added just below; the two must
      // agree for the image to be found.
      putLE(group, id, 2);
      changes.resources.push_back({iconType, id, std::string(image.data), englishUs});
    }
    // The only group, so the first: the one Explorer and the taskbar show.
    changes.resources.push_back({iconGroupType, std::uint16_t{1}, group, englishUs});
  }
  // Any version option means a completely new record: fields that were not given are not carried
  // over from the stub's.
  if (options.version.any()) {
    changes.replacedTypes.push_back(versionType);
    changes.resources.push_back({versionType, std::uint16_t{1},
                                 versionResource(options.version, originalFileName), englishUs});
  } else {
    // The stub's own version information stays, named as the package: in every language, and
    // in a package made again from an earlier one, whose names it would otherwise keep.
    bool stubHasVersion = false;
    for (const ImageResource& r : stubResources) {
      if (r.type != ResourceKey(versionType)) continue;
      stubHasVersion = true;
      const std::optional<std::string> renamed = withFileNames(r.data, originalFileName);
      if (!renamed)
        throw PackagingError("the stub's version information " + describe(r.name) + " (language " +
                             std::to_string(r.language) +
                             ") cannot be read; give version options to replace it");
      // Keeps the type, name and language, so the renamed record takes the place of the one it was
      // made from.
      changes.resources.push_back({r.type, r.name, *renamed, r.language});
    }
    // A stub without version information gets a record with just the two file names and zero
    // version numbers.
    if (!stubHasVersion)
      changes.resources.push_back(
          {versionType, std::uint16_t{1}, versionResource({}, originalFileName), englishUs});
  }
  // The manifest follows the product, as the version information does: its identity and
  // description, and the execution level asked for.
  const bool identityGiven = options.version.company || options.version.productName ||
                             options.version.productVersion || options.version.fixedVersion ||
                             options.version.description;
  if (options.executionLevel || identityGiven) {
    const auto manifest =
        std::find_if(stubResources.begin(), stubResources.end(),
                     [](const ImageResource& r) { return r.type == ResourceKey(manifestType); });
    // Only a requested execution level makes a missing manifest an error; identity fields are then
    // left out of it without complaint.
    if (manifest == stubResources.end() && options.executionLevel)
      throw PackagingError("the stub has no manifest whose execution level could be set");
    if (manifest != stubResources.end()) {
      std::string text(manifest->data);
      // Both edits go through the same text, so one resource carries them together. Each finds its
      // own place in the text it receives, so the first cannot upset the second's offsets.
      if (identityGiven) text = withProductIdentity(text, options.version);
      if (options.executionLevel) text = withExecutionLevel(text, *options.executionLevel);
      changes.resources.push_back({manifest->type, manifest->name, text, manifest->language});
    }
  }
  return changes;
}

// Takes the first version, icon group and manifest resource in the order given. What is absent or
// unreadable is left as ProductInfo starts out, and nothing is reported as an error.
ProductInfo readProductInfo(const std::vector<ImageResource>& resources) {
  ProductInfo info;
  bool haveVersion = false, haveGroup = false, haveManifest = false;
  for (const ImageResource& r : resources) {
    if (!haveVersion && r.type == ResourceKey(versionType)) {
      // Set before reading, so a first record that cannot be read is not made up for by a later
      // one.
      haveVersion = true;
      readVersionInto(r.data, info);
    } else if (!haveGroup && r.type == ResourceKey(iconGroupType)) {
      haveGroup = true;
      readIconGroupInto(r.data, info);
    } else if (!haveManifest && r.type == ResourceKey(manifestType)) {
      haveManifest = true;
      // The level is passed on as the manifest spells it, without checking that it is one of the
      // known names.
      if (const auto range = levelValueRange(r.data))
        info.executionLevel =
            std::string(r.data.substr(range->first, range->second - range->first));
    }
  }
  return info;
}
