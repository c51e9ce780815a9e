// The stub's own resources as the platform finds them, and the inflating input stream over the
// one zlib stream that every payload and configuration resource holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

/// A resource type or name: a string, or an integer identifier of 16 bits.
using ResourceKey = std::variant<std::wstring, std::uint16_t>;

inline const ResourceKey configurationResourceType{std::wstring(L"SFXCONFIGURATION")};
inline const ResourceKey configurationResourceName{std::wstring(L"SFXCONFIGURATION")};
inline const ResourceKey payloadResourceType{std::wstring(L"SFXFILE")};

/// The name of the SFXFILE resource that holds the file of a table's ID: a resource's integer
/// name has 16 bits, so the stub takes the low 16 bits of the ID.
inline std::uint16_t payloadResourceName(std::uint32_t id) {
  return static_cast<std::uint16_t>(id & 0xFFFFu);
}

/// A resource's bytes in place in the loaded module; valid for the life of the process.
struct ResourceBytes {
  const char* data;
  std::size_t size;
};

/// Looks up resources of the stub's own executable.
class ResourceFinder {
 public:
  virtual ~ResourceFinder() = default;
  /// The bytes of the resource of that type and name, or none when there is no such resource.
  virtual std::optional<ResourceBytes> find(const ResourceKey& type,
                                            const ResourceKey& name) const = 0;
};

/// Bytes the inflater hands zlib at a time, and the inflating stream buffers on its output. A
/// read that meets damaged data throws, so up to this many bytes inflated before the fault are
/// not delivered.
inline constexpr std::streamsize inflateBufferSize = 64 * 1024;

/// The inflated content of one zlib stream over bytes held by the caller, who keeps them alive,
/// read straight through zlib's inflate: what the stub reads its resources with. With consumed,
/// the count of compressed bytes handed to zlib so far is kept there (up to inflateBufferSize
/// at a time).
class Inflater {
 public:
  Inflater(const char* data, std::size_t size, std::uint64_t* consumed = nullptr);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// Inflates up to size bytes into out: fewer only where the stream ends, none once it has.
  /// Throws InvalidStream (payload/invalid_input.h) on damaged or cut-off data, std::bad_alloc
  /// on no memory; what this read inflated before the fault is not delivered.
  std::size_t read(char* out, std::size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// An inflater over one resource, or null when it does not exist.
std::unique_ptr<Inflater> openInflatedResource(const ResourceFinder& resources,
                                               const ResourceKey& type, const ResourceKey& name,
                                               std::uint64_t* consumed = nullptr);

/// An input stream over the inflated content of one resource, or null when it does not exist.
/// Reads throw InvalidStream (payload/invalid_input.h) on damaged or cut-off data, std::bad_alloc
/// on no memory.
std::unique_ptr<std::istream> openCompressedResource(const ResourceFinder& resources,
                                                     const ResourceKey& type,
                                                     const ResourceKey& name,
                                                     std::uint64_t* consumed = nullptr);

/// The same inflating stream over bytes held by the caller, who keeps them alive; consumed as
/// the Inflater's.
std::unique_ptr<std::istream> openCompressedBytes(const char* data, std::size_t size,
                                                  std::uint64_t* consumed = nullptr);
