// Extraction of one payload file: an SFXFILE resource inflated into a file on disk.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>

#include "payload/resource_stream.h"

class MessageChannels;

/// Writes the inflated content of the SFXFILE resource with that ID (its low 16 bits select it)
/// to destination, replacing what stands there. False, with a debugger text and nothing touched,
/// when there is no such resource; any other failure throws.
bool extractFile(const ResourceFinder& resources, MessageChannels& channels,
                 std::uint32_t resourceId, const boost::filesystem::path& destination);
