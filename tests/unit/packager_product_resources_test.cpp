// The package's own icon, version information and execution level: built from options, merged
// into a stub in place of the stub's own, and read back.
#include <gtest/gtest.h>

#include <string>

#include "packager/pe_resources.h"
#include "packager/product_resources.h"
#include "tests/fixtures/icon_fixture.h"
#include "tests/fixtures/pe_fixture.h"

namespace {

// Builds stub images in memory, merges product options into them with productChanges and
// addResources, and reads the merged image back through readResources and readProductInfo to see
// what was replaced and what stayed. stubWithOwnResources supplies the starting image, applied
// does the merge and ofType picks one resource type out of the result. Other tests call single
// steps directly: the rewriting of a version record or a manifest, the icon reader and the version
// parsers. The versionNode helpers assemble version records byte by byte, so expected bytes do not
// come from the code under test. Resource data are views, so an image must outlive what is read
// from it.
constexpr std::uint16_t rtIcon = 3, rtGroupIcon = 14, rtVersion = 16, rtManifest = 24;

// Holds the word asInvoker once, so a test can build the expected rewrite by replacing those nine
// characters.
const std::string manifest =
    "<?xml version=\"1.0\"?>\n<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">\n"
    "<trustInfo><security><requestedPrivileges>\n"
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "</requestedPrivileges></security></trustInfo></assembly>\n";

// The stub's own version information in one language.
std::string stubVersion(const wchar_t* productName) {
  // Just two fields are given. The record's FileVersion is then taken from productVersion, which
  // is why a kept record is later expected to show 0.1 under both version names. The file name
  // stub.exe supplies the two names that a package has to overwrite.
  VersionFields fields;
  fields.productName = productName;
  fields.productVersion = L"0.1";
  return versionResource(fields, L"stub.exe");
}

// A stub with icons, an icon group, a manifest and version information in two languages.
std::string stubWithOwnResources() {
  // The IDs leave a gap (1 and 7) and the group has a string name, so a merge that overwrote
  // matching IDs one by one would leave old entries behind. The two version records share type and
  // ID and differ in language alone. Type 5 is touched by no product option and shows that
  // unrelated resources survive.
  return addResources(peFixture(), {{rtIcon, std::uint16_t{1}, "old icon 1", 1033},
                                    {rtIcon, std::uint16_t{7}, "old icon 7", 1033},
                                    {rtGroupIcon, std::wstring(L"MAINICON"), "old group", 1033},
                                    {rtVersion, std::uint16_t{1}, stubVersion(L"Stub"), 1033},
                                    {rtVersion, std::uint16_t{1}, stubVersion(L"Attrappe"), 1031},
                                    {rtManifest, std::uint16_t{1}, manifest, 1033},
                                    {std::uint16_t{5}, std::uint16_t{101}, "dialog", 1033}});
}

// The stub's own resources go into productChanges because some results are edits of what the stub
// has, such as its manifest. The types listed in replacedTypes must reach addResources together
// with the new resources; without them the stub's old icons and second language would stay beside
// the new ones. The package name My Setup.exe is where the expected InternalName "My Setup" and
// OriginalFilename come from.
std::string applied(const std::string& stub, const ProductOptions& options,
                    const std::string& icon = icon_fixture::iconFile()) {
  const ProductChanges changes =
      productChanges(readResources(stub), options, icon, L"My Setup.exe");
  return addResources(stub, changes.resources, false, changes.replacedTypes);
}

// Keeps the order in which readResources reports the entries. The returned data still point into
// image, so a caller must hold the image in a variable for as long as it uses the result.
std::vector<ImageResource> ofType(const std::string& image, std::uint16_t type) {
  std::vector<ImageResource> found;
  for (const ImageResource& r : readResources(image))
    if (r.type == ResourceKey(type)) found.push_back(r);
  return found;
}

}  // namespace

// The stub starts with icons 1 and 7 and the group MAINICON. Two icons and one group afterwards
// mean that the old ones are gone whole, not merely overwritten where an ID happened to match.
TEST(ProductResources, IconReplacesTheStubsIconsAndGroupsWhole) {
  ProductOptions options;
  options.icon = "product.ico";
  const std::string image = applied(stubWithOwnResources(), options);

  const std::vector<ImageResource> icons = ofType(image, rtIcon);
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].data, icon_fixture::bitmapImage(32));
  EXPECT_EQ(icons[1].data, icon_fixture::pngImage(256));
  const std::vector<ImageResource> groups = ofType(image, rtGroupIcon);
  ASSERT_EQ(groups.size(), 1u);
  // Each group entry names its image's ID, with its size and byte count.
  const std::string_view group = groups[0].data;
  // A group resource has a 6-byte header and 14 bytes per image, two fewer than an entry of an
  // icon file, because it ends in a 16-bit resource ID instead of a 32-bit file offset. Two images
  // make 6 + 28 = 34 bytes.
  ASSERT_EQ(group.size(), 6u + 2 * 14);
  for (int i = 0; i < 2; ++i) {
    const std::string_view entry = group.substr(6 + 14 * i, 14);
    // The width is a single byte, so 256 does not fit and is stored as 0.
    EXPECT_EQ(static_cast<unsigned char>(entry[0]), i == 0 ? 32 : 0);
    // The byte count is little-endian from offset 8. Three of its four bytes are put together
    // here, enough for images below 16 MiB.
    const auto bytes = static_cast<std::size_t>(static_cast<unsigned char>(entry[8]) |
                                                static_cast<unsigned char>(entry[9]) << 8 |
                                                static_cast<unsigned char>(entry[10]) << 16);
    EXPECT_EQ(bytes, icons[i].data.size());
    // Compares the low byte of the ID at offset 12 with the icon's resource name, which ties the
    // entry to the image whose size was just checked. That is enough while the IDs stay below 256.
    EXPECT_EQ(static_cast<unsigned char>(entry[12]), std::get<std::uint16_t>(icons[i].name));
  }
  const ProductInfo info = readProductInfo(readResources(image));
  EXPECT_EQ(info.iconSizes, (std::vector<std::pair<unsigned, unsigned>>{{32, 32}, {256, 256}}));
  // Everything else the stub has stays as it was.
  EXPECT_EQ(ofType(image, rtVersion).size(), 2u);
  EXPECT_EQ(ofType(image, rtManifest)[0].data, manifest);
  EXPECT_EQ(ofType(image, 5).size(), 1u);
}

TEST(ProductResources, VersionInformationHoldsExactlyTheFieldsGiven) {
  ProductOptions options;
  options.version.productName = L"\u03a9mega Installer";
  options.version.productVersion = L"2.10.3";
  options.version.company = L"ACME";
  options.version.description = L"Sets up \u03a9mega";
  options.version.copyright = L"\u00a9 2026 ACME";
  const std::string image = applied(stubWithOwnResources(), options);
  const std::vector<ImageResource> versions = ofType(image, rtVersion);
  ASSERT_EQ(versions.size(), 1u);  // both languages of the stub's are gone
  // 0x0409 is 1033, US English. The new record has this one language although the stub also
  // carried 1031.
  EXPECT_EQ(versions[0].language, 0x0409);
  ProductInfo info = readProductInfo(readResources(image));
  // The comparison is of whole vectors, so the order counts too: the strings come back sorted by
  // key. InternalName is the package name without its extension.
  const std::vector<std::pair<std::wstring, std::wstring>> strings = {
      {L"CompanyName", L"ACME"},
      {L"FileDescription", L"Sets up \u03a9mega"},
      {L"FileVersion", L"2.10.3"},  // the product version, none given of its own
      {L"InternalName", L"My Setup"},
      {L"LegalCopyright", L"\u00a9 2026 ACME"},
      {L"OriginalFilename", L"My Setup.exe"},
      {L"ProductName", L"\u03a9mega Installer"},
      {L"ProductVersion", L"2.10.3"}};
  EXPECT_EQ(info.strings, strings);
  // Parts that the text does not give are zero, so 2.10.3 becomes 2, 10, 3, 0.
  const std::array<std::uint16_t, 4> v2103 = {2, 10, 3, 0};
  EXPECT_EQ(info.fileVersion, v2103);
  EXPECT_EQ(info.productVersion, v2103);

  // Only a file version: no product name or version is made up, the fixed product version is 0.
  ProductOptions fileOnly;
  // 65535 is the largest value one 16-bit part can hold.
  fileOnly.version.fileVersion = L"1.2.3.65535";
  info = readProductInfo(readResources(applied(stubWithOwnResources(), fileOnly)));
  EXPECT_EQ(info.strings, (std::vector<std::pair<std::wstring, std::wstring>>{
                              {L"FileVersion", L"1.2.3.65535"},
                              {L"InternalName", L"My Setup"},
                              {L"OriginalFilename", L"My Setup.exe"}}));
  EXPECT_EQ(info.fileVersion, (std::array<std::uint16_t, 4>{1, 2, 3, 65535}));
  EXPECT_EQ(info.productVersion, (std::array<std::uint16_t, 4>{}));

  // No version option: the stub's version information stays in both languages, named as the
  // package.
  ProductOptions none;
  // An execution level gives productChanges something to do while every version field stays unset.
  none.executionLevel = ExecutionLevel::asInvoker;
  // The resources point into the image, which must outlive them.
  const std::string keptImage = applied(stubWithOwnResources(), none);
  const std::vector<ImageResource> kept = ofType(keptImage, rtVersion);
  ASSERT_EQ(kept.size(), 2u);
  for (const ImageResource& version : kept) {
    SCOPED_TRACE(version.language);
    // Each record is read on its own, since the two differ in ProductName and a read of both at
    // once would not tell which language a string came from.
    info = readProductInfo({version});
    EXPECT_EQ(info.strings, (std::vector<std::pair<std::wstring, std::wstring>>{
                                {L"FileVersion", L"0.1"},
                                {L"InternalName", L"My Setup"},
                                {L"OriginalFilename", L"My Setup.exe"},
                                {L"ProductName", version.language == 1033 ? L"Stub" : L"Attrappe"},
                                {L"ProductVersion", L"0.1"}}));
  }
  // One that cannot be read is refused rather than kept under the stub's names; version options
  // replace it.
  const std::string unreadable =
      addResources(peFixture(), {{rtVersion, std::uint16_t{1}, "not a version record", 1033}});
  // Without version options the file names have to be set inside the existing record, which needs
  // a record that can be parsed.
  EXPECT_THROW(applied(unreadable, none), PackagingError);
  ProductOptions named;
  named.version.productName = L"Named";
  // Three strings are the product name given plus the InternalName and OriginalFilename taken from
  // the package name. Nothing of the unreadable record is needed, as the new one takes its place.
  EXPECT_EQ(readProductInfo(readResources(applied(unreadable, named))).strings.size(), 3u);
}

namespace {

// A VS_VERSIONINFO node as resource compilers write it: header, key, value, children, each
// 32-bit aligned.
std::string versionNode(const std::u16string& key, std::uint16_t type, const std::string& value,
                        std::uint16_t valueLength, const std::vector<std::string>& children) {
  // Six bytes are held back for the three 16-bit header fields. They are filled in at the end,
  // because the total length is known only once the key, value and children are in place.
  std::string out(6, '\0');
  // Rounds the size up to the next multiple of 4: a header and key of 38 bytes give (38 + 3) & ~3
  // = 40.
  const auto align = [&] { out.resize((out.size() + 3) & ~std::size_t{3}, '\0'); };
  for (const char16_t unit : key + u'\0') {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  align();
  out += value;
  for (const std::string& child : children) {
    // Padding goes before a child and not after it, so a node's length leaves out whatever padding
    // its parent adds behind it. Padding after the last child would change the lengths and break
    // the byte comparisons.
    align();
    out += child;
  }
  putLE(out, 0, out.size(), 2);
  // The caller passes the value length because its unit depends on the type: UTF-16 units for text
  // (type 1), bytes for binary data (type 0).
  putLE(out, 2, valueLength, 2);
  putLE(out, 4, type, 2);
  return out;
}

std::string textNode(const std::u16string& key, const std::u16string& text) {
  // The terminator is part of the value and counted in its length, so "Stub" is 5 units and 10
  // bytes.
  std::string value;
  for (const char16_t unit : text + u'\0') {
    value.push_back(static_cast<char>(unit & 0xFF));
    value.push_back(static_cast<char>(unit >> 8));
  }
  return versionNode(key, 1, value, static_cast<std::uint16_t>(text.size() + 1), {});
}

std::string varInfo() {
  // The value is two little-endian words, 0x0409 and 0x04B0, the same language and code page that
  // the table key 040904B0 spells out. It is binary, hence type 0 and a length of 4 bytes.
  return versionNode(u"VarFileInfo", 1, "", 0,
                     {versionNode(u"Translation", 0, "\x09\x04\xB0\x04", 4, {})});
}

std::string versionRecord(const std::vector<std::string>& tables,
                          const std::string& afterTables = "") {
  // The 52 filler bytes stand where the fixed part goes; a rewrite that touched them would fail
  // the comparison. afterTables is appended once the StringFileInfo node has its length, so such
  // bytes lie outside that node, where the next child is expected.
  return versionNode(u"VS_VERSION_INFO", 0, std::string(52, '\x11'), 52,
                     {versionNode(u"StringFileInfo", 1, "", 0, tables) + afterTables, varInfo()});
}

}  // namespace

// The stub's own version information keeps every field, table and byte but the two names.
TEST(ProductResources, FileNamesAreSetInTheStubsVersionInformation) {
  const std::string company = textNode(u"CompanyName", u"Stub Co");
  const std::string product = textNode(u"ProductName", u"Stub");
  // A record without a string table gets this one, holding nothing but the two names. "Setup" is
  // Setup.EXE without its extension, whatever the extension's case.
  const std::string namesAlone = versionNode(
      u"040904B0", 1, "", 0,
      {textNode(u"InternalName", u"Setup"), textNode(u"OriginalFilename", u"Setup.EXE")});
  // The rows fix where each name goes. One that exists is replaced in place, missing ones are
  // appended to the end of each table, InternalName first, and a second copy of a name is dropped.
  // Records that do not parse completely give no result, since rewriting them could lose bytes.
  const struct {
    const char* what;
    std::string record;
    std::optional<std::string> expected;  // none: refused
  } cases[] = {
      {"names in place",
       versionRecord({versionNode(u"040904B0", 1, "", 0,
                                  {company, textNode(u"InternalName", u"stub"),
                                   textNode(u"OriginalFilename", u"stub.exe"), product})}),
       versionRecord({versionNode(u"040904B0", 1, "", 0,
                                  {company, textNode(u"InternalName", u"Setup"),
                                   textNode(u"OriginalFilename", u"Setup.EXE"), product})})},
      {"names missing, in two tables",
       versionRecord({versionNode(u"040904B0", 1, "", 0, {company}),
                      versionNode(u"040704B0", 1, "", 0, {product})}),
       versionRecord({versionNode(u"040904B0", 1, "", 0,
                                  {company, textNode(u"InternalName", u"Setup"),
                                   textNode(u"OriginalFilename", u"Setup.EXE")}),
                      versionNode(u"040704B0", 1, "", 0,
                                  {product, textNode(u"InternalName", u"Setup"),
                                   textNode(u"OriginalFilename", u"Setup.EXE")})})},
      {"a name given twice is set once",
       versionRecord({versionNode(u"040904B0", 1, "", 0,
                                  {textNode(u"OriginalFilename", u"a.exe"), company,
                                   textNode(u"OriginalFilename", u"b.exe")})}),
       versionRecord({versionNode(u"040904B0", 1, "", 0,
                                  {textNode(u"OriginalFilename", u"Setup.EXE"), company,
                                   textNode(u"InternalName", u"Setup")})})},
      {"no string table",
       versionNode(u"VS_VERSION_INFO", 0, std::string(52, '\x11'), 52,
                   {versionNode(u"StringFileInfo", 1, "", 0, {}), varInfo()}),
       versionRecord({namesAlone})},
      {"no string information",
       versionNode(u"VS_VERSION_INFO", 0, std::string(52, '\x11'), 52, {varInfo()}),
       versionRecord({namesAlone})},
      {"not a version record", "not a version record", std::nullopt},
      {"another root", versionNode(u"VS_VERSION_INFX", 0, "", 0, {}), std::nullopt},
      {"bytes after the tables",
       versionRecord({versionNode(u"040904B0", 1, "", 0, {company})}, "junk"), std::nullopt},
      {"a table's fields cut short",
       versionRecord({versionNode(u"040904B0", 1, "", 0, {company.substr(0, 10)})}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole records are compared, so a stale length field or wrong padding in any enclosing node
    // shows up, not just a wrong string.
    EXPECT_EQ(withFileNames(c.record, L"Setup.EXE"), c.expected);
  }
}

TEST(ProductResources, VersionNodesAreAlignedAndSized) {
  VersionFields fields;
  fields.productName = L"odd";  // 4 UTF-16 units with the terminator: padding follows
  const std::string data = versionResource(fields, L"a.exe");
  const auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(data[at]) |
                                 static_cast<unsigned char>(data[at + 1]) << 8);
  };
  // The root's length field covers the whole record, children and padding included.
  EXPECT_EQ(word(0), data.size());
  EXPECT_EQ(word(2), 52u);  // the fixed part
  // The key starts after the 6-byte header. Its zero high bytes would end a plain literal, so the
  // length of 30 is given.
  EXPECT_EQ(data.substr(6, 30), std::string("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0", 30));
  EXPECT_EQ(data.substr(40, 4), "\xBD\x04\xEF\xFE");  // 6 + 32 bytes of key, padded to 40
  // Every node starts 32-bit aligned: the StringFileInfo block right after the fixed part.
  EXPECT_EQ(data.substr(92 + 6, 28), std::string("S\0t\0r\0i\0n\0g\0F\0i\0l\0e\0I\0n\0f\0o\0", 28));
}

TEST(ProductResources, ExecutionLevelIsRewrittenInTheManifest) {
  const struct {
    const char* what;
    std::string manifest;
    std::string expected;  // empty: refused
  } cases[] = {
      {"plain", manifest, ""},
      {"prefixed, single quotes, level after another attribute",
       "<a><ms_asmv3:requestedExecutionLevel uiAccess='false' level = 'asInvoker' />",
       "<a><ms_asmv3:requestedExecutionLevel uiAccess='false' level = 'requireAdministrator' />"},
      {"an attribute ending in level is not it",
       "<requestedExecutionLevel xlevel=\"x\" level=\"highestAvailable\">",
       "<requestedExecutionLevel xlevel=\"x\" level=\"requireAdministrator\">"},
      {"no element", "<assembly><trustInfo/></assembly>", ""},
      {"element without level", "<requestedExecutionLevel uiAccess=\"false\"/>", ""},
      {"a longer element name", "<requestedExecutionLevels level=\"asInvoker\"/>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty expected text means refusal in this table, so the one row whose result is computed
    // must be told apart before that test.
    if (c.what == std::string("plain")) {
      std::string expected = manifest;
      expected.replace(expected.find("asInvoker"), 9, "requireAdministrator");
      EXPECT_EQ(withExecutionLevel(c.manifest, ExecutionLevel::requireAdministrator), expected);
    } else if (c.expected.empty()) {
      EXPECT_THROW(withExecutionLevel(c.manifest, ExecutionLevel::requireAdministrator),
                   PackagingError);
    } else {
      EXPECT_EQ(withExecutionLevel(c.manifest, ExecutionLevel::requireAdministrator), c.expected);
    }
  }
  // The same rewrite through the whole merge: the manifest must stay a single resource in the
  // stub's language, as a second one would leave two execution levels in the image.
  ProductOptions options;
  options.executionLevel = ExecutionLevel::highestAvailable;
  const std::string image = applied(stubWithOwnResources(), options);
  const std::vector<ImageResource> manifests = ofType(image, rtManifest);
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0].language, 1033);
  EXPECT_EQ(readProductInfo(readResources(image)).executionLevel, "highestAvailable");
  // A stub without a manifest cannot ask for rights.
  EXPECT_THROW(productChanges({}, options, "", L"a.exe"), PackagingError);
}

// The manifest follows the product: the application's own identity named from the company and
// the product and versioned by the fixed product version, the description the product's;
// dependencies and whatever is not given stay the stub's.
TEST(ProductResources, TheManifestNamesTheProduct) {
  const std::string stub =
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
      "  <assemblyIdentity type=\"win32\" name=\"SfxStub.SelfExtractor\" version=\"0.1.0.0\"\n"
      "                    processorArchitecture=\"amd64\"/>\n"
      "  <description>Self-extractor</description>\n"
      "  <dependency><dependentAssembly><assemblyIdentity type=\"win32\" "
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"/></dependentAssembly>"
      "</dependency>\n"
      "  <trustInfo><security><requestedPrivileges><requestedExecutionLevel level=\"asInvoker\"/>"
      "</requestedPrivileges></security></trustInfo>\n</assembly>\n";
  const auto identity = [&](const std::string& name, const std::string& version,
                            const std::string& description) {
    std::string text = stub;
    text.replace(text.find("SfxStub.SelfExtractor"), 21, name);
    text.replace(text.find("0.1.0.0"), 7, version);
    text.replace(text.find("Self-extractor"), 14, description);
    return text;
  };
  const struct {
    const char* what;
    VersionFields fields;
    std::string expected;
  } cases[] = {
      {"company, product, version, description",
       {L"My App", L"2.1.0-rc1", std::nullopt, L"My Company", L"My App setup", std::nullopt,
        std::nullopt},
       identity("MyCompany.MyApp", "2.1.0.0", "My App setup")},
      {"the product alone",
       {L"Tool", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt},
       identity("Tool", "0.1.0.0", "Self-extractor")},
      {"characters an assembly name cannot hold",
       {L"\u03a9mega Suite (x64) 2026", L"nightly", std::nullopt, L"A&B, Inc.",
        L"<fast> & \"safe\"", std::nullopt, std::array<std::uint16_t, 4>{3, 0, 0, 7}},
       identity("ABInc.megaSuitex642026", "3.0.0.7", "&lt;fast&gt; &amp; &quot;safe&quot;")},
      {"the company alone, nothing left of the product",
       {L"\u03a9", std::nullopt, std::nullopt, L"ACME", std::nullopt, std::nullopt, std::nullopt},
       identity("ACME", "0.1.0.0", "Self-extractor")},
      {"the version alone",
       {std::nullopt, L"2024.12", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt},
       identity("SfxStub.SelfExtractor", "2024.12.0.0", "Self-extractor")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(withProductIdentity(stub, c.fields), c.expected);
  }
  // A manifest without a description gets one after the identity.
  std::string bare = stub;
  // Takes out the whole line with its indentation and line end, so the expected text below shows
  // that the inserted line brings its own.
  bare.erase(bare.find("  <description>"),
             std::string("  <description>Self-extractor</description>\n").size());
  VersionFields described;
  described.description = L"Setup";
  const std::string added = withProductIdentity(bare, described);
  EXPECT_NE(added.find("processorArchitecture=\"amd64\"/>\n  <description>Setup</description>\n"),
            std::string::npos)
      << added;

  // Through the changes create makes, beside the execution level.
  ProductOptions options;
  options.version.productName = L"My App";
  options.version.company = L"My Company";
  options.executionLevel = ExecutionLevel::requireAdministrator;
  // An ImageResource is written type, name, language, data, whereas a NewResource has its data
  // before the language.
  const ProductChanges changes =
      productChanges({{ResourceKey(std::uint16_t{24}), ResourceKey(std::uint16_t{1}), 1033, stub}},
                     options, "", L"a.exe");
  // This local iterator hides the manifest text declared at the top of the file.
  const auto manifest =
      std::find_if(changes.resources.begin(), changes.resources.end(),
                   [](const NewResource& r) { return r.type == ResourceKey(std::uint16_t{24}); });
  ASSERT_NE(manifest, changes.resources.end());
  EXPECT_NE(manifest->data.find("name=\"MyCompany.MyApp\""), std::string::npos);
  EXPECT_NE(manifest->data.find("level=\"requireAdministrator\""), std::string::npos);
}

TEST(ProductResources, MalformedIconFilesAreRefused) {
  const std::string good = icon_fixture::iconFile();
  // Overwrites bytes in place, so the file keeps its length and a case changes one field alone.
  // Values containing zeros are passed with an explicit length, because a plain literal ends at
  // its first zero byte.
  const auto patched = [&](std::size_t at, std::string bytes) {
    std::string file = good;
    file.replace(at, bytes.size(), bytes);
    return file;
  };
  // The file has a 6-byte header and two 16-byte entries, so the images start at 38; within an
  // entry the size is at 8 and the offset at 12. In the wrapping case a size of 0xFFFFFFFF plus
  // the offset 0x26 is 0x100000025, which 32-bit arithmetic would cut to 0x25 and so accept.
  const struct {
    const char* what;
    std::string file;
    const char* message;
  } cases[] = {
      {"empty", "", "not an icon file"},
      {"a cursor file", patched(2, std::string("\2\0", 2)), "not an icon file"},
      {"no images", patched(4, std::string("\0\0", 2)), "no image"},
      {"directory longer than the file", patched(4, std::string("\xFF\x0F", 2)), "shorter"},
      {"image past the end", patched(6 + 16 + 8, "\xFF\xFF\xFF\x00"), "outside the file"},
      {"offset past the end", patched(6 + 16 + 12, "\xFF\xFF\xFF\xFF"), "outside the file"},
      {"offset and size wrapping", patched(6 + 8, std::string("\xFF\xFF\xFF\xFF\x26\0\0\0", 8)),
       "outside the file"},
      {"image inside the directory", patched(6 + 12, std::string("\x06\0\0\0", 4)),
       "outside the file"},
      {"empty image", patched(6 + 8, std::string(4, '\0')), "empty"},
      {"neither PNG nor bitmap", patched(38, "GIF89a"), "neither a PNG image nor a bitmap"},
      {"truncated directory", good.substr(0, 20), "shorter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      readIconFile(c.file);
      // Reached only when readIconFile returns without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const PackagingError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  const std::vector<IconImage> images = readIconFile(good);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_FALSE(images[0].png);
  EXPECT_TRUE(images[1].png);
  EXPECT_EQ(images[1].width, 256u);
}

TEST(ProductResources, VersionNumbers) {
  using V = std::array<std::uint16_t, 4>;
  // The whole text must be one to four dotted decimal numbers, each at most 65535. Leading zeros
  // are allowed and missing parts are 0. The last row is too large even for 64 bits, so it must
  // not wrap into an acceptable value.
  const struct {
    const wchar_t* text;
    std::optional<V> numbers;
  } cases[] = {
      {L"1", V{1, 0, 0, 0}},
      {L"1.2.3.4", V{1, 2, 3, 4}},
      {L"65535.0.007", V{65535, 0, 7, 0}},
      {L"65536", std::nullopt},
      {L"1.2.3.4.5", std::nullopt},
      {L"", std::nullopt},
      {L"1..2", std::nullopt},
      {L"1.", std::nullopt},
      {L".1", std::nullopt},
      {L"1.2-beta", std::nullopt},
      {L" 1", std::nullopt},
      {L"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
    EXPECT_EQ(parseVersionNumbers(c.text), c.numbers);
  }
}

// The fixed version of the texts build systems make: the leading dotted numbers, the rest
// (a pre-release, a build tag) left to the text.
TEST(ProductResources, LeadingVersionNumbersOfAVersionText) {
  using V = std::array<std::uint16_t, 4>;
  // Reading stops at the first character that does not continue the dotted numbers, and a fifth
  // number is ignored. A number above 65535 spoils the whole result: 1.65536-rc1 gives nothing,
  // not 1.0.0.0.
  const struct {
    const wchar_t* text;
    std::optional<V> numbers;
  } cases[] = {
      {L"2.1.0-rc1", V{2, 1, 0, 0}},
      {L"2024.12", V{2024, 12, 0, 0}},
      {L"1.2.3.4", V{1, 2, 3, 4}},
      {L"1.2.3.4.5", V{1, 2, 3, 4}},
      {L"1.2b", V{1, 2, 0, 0}},
      {L"3.0+build.7", V{3, 0, 0, 0}},
      {L"2.", V{2, 0, 0, 0}},
      {L"1..2", V{1, 0, 0, 0}},
      {L"65535.0.007", V{65535, 0, 7, 0}},
      {L"65536", std::nullopt},
      {L"1.65536-rc1", std::nullopt},
      {L"v2.1", std::nullopt},
      {L"nightly", std::nullopt},
      {L" 1", std::nullopt},
      {L"", std::nullopt},
      {L"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
    EXPECT_EQ(leadingVersionNumbers(c.text), c.numbers);
  }
}

TEST(ProductResources, ReadingDamagedResourcesLeavesThePartEmpty) {
  const std::string garbage[] = {"", std::string(5, '\xFF'), std::string("\x06\0\0\0\0\0", 6),
                                 std::string("\xFF\xFF\0\0\0\0V\0S\0", 10),
                                 std::string("\0\0\1\0\xFF\xFF", 6)};
  for (const std::string& bytes : garbage) {
    // Each byte string is tried as version record, icon group and manifest at once. Reading must
    // neither throw nor run past the end, and must leave the matching part of the result empty.
    const std::vector<ImageResource> resources = {{rtVersion, std::uint16_t{1}, 1033, bytes},
                                                  {rtGroupIcon, std::uint16_t{1}, 1033, bytes},
                                                  {rtManifest, std::uint16_t{1}, 1033, bytes}};
    const ProductInfo info = readProductInfo(resources);
    EXPECT_TRUE(info.strings.empty());
    EXPECT_FALSE(info.fileVersion);
    EXPECT_TRUE(info.iconSizes.empty());
    EXPECT_FALSE(info.executionLevel);
  }
}
