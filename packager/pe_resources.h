// Reads and adds resources of a Windows PE32+ image, keeping every resource it already has.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "packager/packaging_error.h"
#include "payload/resource_stream.h"

struct NewResource {
  ResourceKey type;
  ResourceKey name;
  std::string data;
  std::uint16_t language = 0;  // LANG_NEUTRAL
};

/// One resource found in an image; data views into the image's bytes.
struct ImageResource {
  ResourceKey type;
  ResourceKey name;
  std::uint16_t language;
  std::string_view data;
};

/// The largest image (file and SizeOfImage) addResources writes: 2 GiB less 16 MiB of headroom,
/// so every 32-bit field and signed offset of the format and of the loaders stays in range.
inline constexpr std::uint64_t maxImageSize = 0x7F000000;

/// Every resource of the image in directory order (named types before numbered, each sorted).
/// Throws PackagingError when the image or its resource tree is malformed.
std::vector<ImageResource> readResources(std::string_view image);

/// Resources whose data is given one by one after the rest of the image is written: count
/// resources of one type, named firstName, firstName + 1, ... in that order.
struct StreamedResources {
  ResourceKey type;
  std::uint16_t firstName = 1;
  std::size_t count = 0;
  std::uint16_t language = 0;  // LANG_NEUTRAL
};

/// Writes an image with resources merged into its resource tree (a new resource replaces one of
/// the same type, name and language) as its one resource section, the header checksum
/// recomputed and any Authenticode signature removed. The section, named .rsrc, takes the place
/// (RVA and file offset) of the image's first .rsrc section, and every other .rsrc section is
/// dropped; an image without one gets it before a .reloc that ends the image, or after its last
/// section. Only .reloc may follow it: moved behind it, its data unchanged, its header and the
/// data directories within it following. An image with any other section after its resource
/// section, resources outside a .rsrc section, or base relocations that patch the rewritten
/// part is refused. String keys are stored in upper case, as
/// resource compilers do and FindResourceW expects. An image that already carries a package
/// configuration is refused unless replacePackage, which drops its SFXCONFIGURATION, SFXFILE
/// and SFXOPTIONS resources first. Every resource of a type in replacedTypes is dropped before
/// the new ones are added.
///
/// The section holds the directory, the data entries and the names first, then the data of
/// the resources given whole, then the streamed resources' data in order; each datum is 8-byte
/// aligned. So the data of a streamed resource is written the moment it is given, and only the
/// headers and the resource directory are held until the end, when they are written again after
/// .reloc.
class ResourceImageWriter {
 public:
  /// Judges the image and lays out the new section; image must outlive the writer. Throws
  /// PackagingError for what it cannot handle.
  ResourceImageWriter(std::string_view image, std::vector<NewResource> resources,
                      StreamedResources streamed = {}, bool replacePackage = false,
                      const std::vector<ResourceKey>& replacedTypes = {});
  ResourceImageWriter(const ResourceImageWriter&) = delete;
  ResourceImageWriter& operator=(const ResourceImageWriter&) = delete;

  /// Writes everything before the streamed data to out, a seekable stream at its start.
  void begin(std::ostream& out);
  /// Writes the next streamed resource's data. Throws PackagingError, writing nothing, when it
  /// would take the image past maxImageSize.
  void add(std::string_view data);
  /// Writes the next part of the streamed resource's data, so that a resource need not be held
  /// whole; endResource closes it. Throws PackagingError, writing nothing of the part, when it
  /// would take the image past maxImageSize.
  void append(std::string_view part);
  /// Ends the streamed resource whose data append gave, as add does once its data is written.
  void endResource();
  /// Writes the section's end and, over the start, the final headers and resource directory.
  /// Throws PackagingError unless every streamed resource was given. The caller checks out.
  void finish();

 private:
  void requireFits(std::uint64_t sectionSize) const;
  // Starts head_ with the image's bytes before the section's data, zeros up to it, and the
  // section's resource tree, whose streamed data entries it then finds in head_.
  void writeHead(std::string_view content, const std::string& tree);

  std::vector<NewResource> resources_;
  StreamedResources streamed_;
  std::string head_;                          // the image's bytes up to the streamed data
  std::vector<std::size_t> streamedEntries_;  // offsets in head_ of their data entries
  std::size_t sectionHeader_ = 0;
  std::size_t checksumField_ = 0;
  std::size_t sizeOfImageField_ = 0;
  std::size_t resourceDirectoryField_ = 0;
  std::uint32_t sectionRva_ = 0;
  std::uint64_t rawPointer_ = 0;
  std::uint32_t fileAlignment_ = 0;
  std::uint32_t sectionAlignment_ = 0;
  std::uint64_t sectionSize_ = 0;  // bytes of the new section so far
  std::size_t given_ = 0;
  std::uint64_t partStart_ = 0;  // where the resource append writes starts in the section
  bool inResource_ = false;
  std::uint64_t streamedSum_ = 0;  // the checksum's sum over the streamed data
  std::ostream* out_ = nullptr;
  // The image's .reloc section, when it follows the resource section: its data is written after
  // the new section, and its header and the directories within it are moved with it.
  std::string_view relocation_;
  std::uint32_t relocationRva_ = 0;   // where it was
  std::uint32_t relocationSpan_ = 0;  // its size in memory, a multiple of the section alignment
  std::size_t relocationHeader_ = 0;  // its header's offset in head_; 0 when there is none
  std::vector<std::size_t> relocatedDirectories_;  // offsets in head_ of their RVA fields
};

/// The image with the resources added, as ResourceImageWriter writes it, held in memory.
std::string addResources(std::string_view image, const std::vector<NewResource>& resources,
                         bool replacePackage = false,
                         const std::vector<ResourceKey>& replacedTypes = {});

/// What kind of program an image is, from its headers.
struct ImageKind {
  bool dll;                 // IMAGE_FILE_DLL
  std::uint16_t subsystem;  // 2 is a Windows GUI program
};

/// Throws PackagingError when the image is not a PE32+ image.
ImageKind imageKind(std::string_view image);

/// Why the loader cannot map the image's sections where its headers place them, if it cannot:
/// SizeOfHeaders, a section's file offset or its raw size not a multiple of FileAlignment, or a
/// section's RVA or SizeOfImage not a multiple of SectionAlignment. A FileAlignment below the
/// page size is no fault: Windows loads such an image too, copying it rather than mapping it.
/// Throws PackagingError when the image is not a PE32+ image.
std::optional<std::string> alignmentFault(std::string_view image);

/// The header checksum of an image as Windows' CheckSumMappedFile computes it.
std::uint32_t peChecksum(std::string_view image);

/// A string key in upper case (ASCII letters only), the form resource lookups compare.
ResourceKey upperCaseKey(const ResourceKey& key);

/// A key as messages name it: the number, or the name in UTF-8.
std::string describe(const ResourceKey& key);
