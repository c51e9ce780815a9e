// The resources that make a package look like the product it ships: its icon, its version
// information and the execution level its manifest requests; built for create, read for list.
#pragma once

#include <array>
#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packager/pe_resources.h"

/// The rights a package asks for when it starts, as its manifest's requestedExecutionLevel.
enum class ExecutionLevel { asInvoker, highestAvailable, requireAdministrator };
/// Every level, in the order the help names them.
inline constexpr ExecutionLevel executionLevels[] = {ExecutionLevel::asInvoker,
                                                     ExecutionLevel::highestAvailable,
                                                     ExecutionLevel::requireAdministrator};

/// The level of that name in a manifest, or nothing for any other text.
std::optional<ExecutionLevel> executionLevelNamed(std::string_view name);
const char* executionLevelName(ExecutionLevel level);

/// The version information a package carries; fields not given are left out.
struct VersionFields {
  std::optional<std::wstring> productName;
  std::optional<std::wstring> productVersion;  // any text; its leading numbers the fixed part
  std::optional<std::wstring> fileVersion;     // as productVersion, which it defaults to
  std::optional<std::wstring> company;
  std::optional<std::wstring> description;
  std::optional<std::wstring> copyright;
  /// The fixed (numeric) file and product versions, in place of the texts' leading numbers.
  std::optional<std::array<std::uint16_t, 4>> fixedVersion;
  bool any() const {
    return productName || productVersion || fileVersion || company || description || copyright ||
           fixedVersion;
  }
};

struct ProductOptions {
  boost::filesystem::path icon;  // empty: the stub's icon stays
  VersionFields version;
  std::optional<ExecutionLevel> executionLevel;
};

/// 1 to 4 dotted decimal numbers of 0..65535, missing ones 0; nothing for any other text.
std::optional<std::array<std::uint16_t, 4>> parseVersionNumbers(const std::wstring& text);

/// The fixed version of a version text as build systems make them: its leading 1 to 4 dotted
/// numbers, missing ones 0 ("2.1.0-rc1" is 2.1.0.0, "2024.12" 2024.12.0.0); nothing when it
/// starts with no number or one of those numbers exceeds 65535.
std::optional<std::array<std::uint16_t, 4>> leadingVersionNumbers(const std::wstring& text);

/// One image of an .ico file, as its directory entry describes it.
struct IconImage {
  unsigned width;   // pixels, 1..256
  unsigned height;  // pixels, 1..256
  std::uint8_t colorCount;
  std::uint16_t planes;
  std::uint16_t bitCount;
  bool png;
  std::string_view data;  // the image as the file holds it
};

/// The images of an .ico file, each checked to lie inside the file and to be a PNG or a
/// bitmap; throws PackagingError saying what is wrong.
std::vector<IconImage> readIconFile(std::string_view file);

/// Version texts that do not fit the version information's 16-bit lengths.
struct VersionTooLong : PackagingError {
  using PackagingError::PackagingError;
};

/// A VS_VERSIONINFO resource of the given fields, the original file name and the internal
/// name made of it, language 0x0409 and code page 1200. Throws VersionTooLong when the record
/// would pass 65,535 bytes, the most its lengths can say.
std::string versionResource(const VersionFields& fields, const std::wstring& originalFileName);

/// The internal name of a file of that name: the name without its .exe (in any case).
std::wstring internalName(const std::wstring& fileName);

/// The VS_VERSIONINFO record with OriginalFilename and InternalName set as versionResource sets
/// them in every string table, each in place of the record's own or after its other fields;
/// nothing else changes. Nothing when the record cannot be read as one; throws VersionTooLong
/// as versionResource does.
std::optional<std::string> withFileNames(std::string_view record,
                                         const std::wstring& originalFileName);

/// The manifest with its requestedExecutionLevel's level attribute set; throws PackagingError
/// when the manifest has no such element.
std::string withExecutionLevel(std::string_view manifest, ExecutionLevel level);

/// The assembly name a manifest gives a product: the company's and the product's names joined by
/// a dot, each kept to the characters an assembly name may hold (ASCII letters and digits, '-',
/// '_' and '.'; blanks and every other character left out): "My Company" and "My App" give
/// "MyCompany.MyApp". Empty when neither leaves a character.
std::string assemblyNameOf(const VersionFields& fields);

/// The manifest with the product's identity: the application's own assemblyIdentity (the first,
/// before any dependency) named by assemblyNameOf and versioned by the fixed product version,
/// and its description element the --description (added after the identity when the manifest
/// has none). What is not given keeps the stub's, and so does every dependency.
std::string withProductIdentity(std::string_view manifest, const VersionFields& fields);

/// What create changes in the stub's resources: every resource of a replaced type is dropped
/// before the new ones are added.
struct ProductChanges {
  std::vector<ResourceKey> replacedTypes;
  std::vector<NewResource> resources;
};

/// The changes that the options ask of a stub with these resources. iconFile holds the bytes of
/// options.icon (empty when none); originalFileName is the package's file name, which the
/// version information always carries: without version options the stub's is kept under the
/// package's names (or made of the names alone when the stub has none), and a stub's version
/// information that cannot be read is refused.
ProductChanges productChanges(const std::vector<ImageResource>& stubResources,
                              const ProductOptions& options, std::string_view iconFile,
                              const std::wstring& originalFileName);

/// What a package shows of itself, read back from its resources for list.
struct ProductInfo {
  std::optional<std::array<std::uint16_t, 4>> fileVersion;     // the fixed part
  std::optional<std::array<std::uint16_t, 4>> productVersion;  // the fixed part
  std::vector<std::pair<std::wstring, std::wstring>> strings;  // first string table, in order
  std::vector<std::pair<unsigned, unsigned>> iconSizes;        // the first icon group's
  std::optional<std::string> executionLevel;                   // as the manifest says it
};

/// Reads the version information, the first icon group and the manifest's execution level;
/// a part that is missing or malformed is left empty.
ProductInfo readProductInfo(const std::vector<ImageResource>& resources);
