// Extraction of one payload file: an SFXFILE resource inflated into a file on disk.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>

#include "payload/resource_stream.h"

class MessageChannels;

/// Removes whatever stands at path, a link itself rather than its target; nothing when nothing
/// is there. Throws filesystem_error when it cannot be removed (a file in use, a full directory).
void clearDestination(const boost::filesystem::path& path);

/// Writes the inflated content of the SFXFILE resource with that ID (its low 16 bits select it)
/// to destination, replacing what stands there. False, with a debugger text and nothing touched,
/// when there is no such resource; any other failure throws.
bool extractFile(const ResourceFinder& resources, MessageChannels& channels,
                 std::uint32_t resourceId, const boost::filesystem::path& destination);
